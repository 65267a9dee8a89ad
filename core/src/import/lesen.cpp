#include "import/lesen.h"

#include "gemeinsam/text.h"
#include "import/csv.h"
#include "import/enex.h"
#include "import/ics.h"
#include "import/zeichen.h"

namespace kh_core::import {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool ist_todoist(std::string_view kopf) {
  std::string_view zeile = kopf.substr(0, kopf.find('\n'));
  if (zeile.size() < kopf.size() && !zeile.empty() && zeile.back() == '\r') zeile.remove_suffix(1);
  // Only the beginning matters, and upper-casing never shortens a character.
  std::string gross = zeichen::gross(text::zeichen_kuerzen(zeile, 16));
  return zeichen::beginnt(gross, "TYPE,CONTENT") || zeichen::beginnt(gross, "\"TYPE\",\"CONTENT\"");
}

// Characters that stand in no text: controls other than tab, line feed, form feed and carriage
// return, C1 controls, and U+FFFD for bytes that were no UTF-8.
bool ist_fremdzeichen(char32_t c) {
  if (c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r') return false;
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xfffd;
}

// A file that is no text (an image, an archive, random bytes) as the page's decoding hands it
// on: it holds a NUL, or more than one character in ten stands in no text (random bytes read as
// Windows-1252 give about one in eight; a text file, next to none).
bool ist_kein_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return true;
  std::size_t zeichen = 0, fremd = 0;
  for (std::size_t pos = 0; pos < text.size(); ++zeichen) {
    if (ist_fremdzeichen(zeichen::naechstes(text, pos))) ++fremd;
  }
  return fremd * 10 > zeichen;
}

}  // namespace

Leseergebnis lesen(std::string_view text, std::string_view dateiname, Datum heute,
                   std::size_t hoechstens) {
  while (zeichen::beginnt(text, kBom)) text.remove_prefix(kBom.size());
  if (ist_kein_text(text)) {
    Leseergebnis ergebnis;
    ergebnis.hinweise.emplace_back("Die Datei ist keine Textdatei.");
    return ergebnis;
  }
  std::string name = zeichen::klein(dateiname);
  std::string_view kopf = text::trimmen_links(text);
  if (zeichen::endet(name, ".ics") || zeichen::beginnt(kopf, "BEGIN:VCALENDAR")) {
    return ics_lesen(text, heute, hoechstens);
  }
  if (zeichen::endet(name, ".enex") || zeichen::enthaelt(kopf, "<en-export")) {
    return enex_lesen(text, heute, hoechstens);
  }
  if (!kopf.empty() && ist_todoist(kopf)) return todoist_lesen(text, heute, hoechstens);
  return csv_lesen(text, heute, hoechstens);
}

}  // namespace kh_core::import
