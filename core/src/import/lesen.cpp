#include "import/lesen.h"

#include "gemeinsam/text.h"
#include "import/csv.h"
#include "import/dateiart.h"
#include "import/enex.h"
#include "import/ics.h"
#include "import/zeichen.h"

namespace kh_core::import {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool ist_todoist(std::string_view kopf) {
  // Only the first line is tested, and a trailing CR is dropped only when a newline ended that
  // line. Sixteen characters are enough because "\"TYPE\",\"CONTENT\"" is exactly that long.
  std::string_view zeile = kopf.substr(0, kopf.find('\n'));
  if (zeile.size() < kopf.size() && !zeile.empty() && zeile.back() == '\r') zeile.remove_suffix(1);
  // Only the beginning matters, and upper-casing never shortens a character.
  std::string gross = zeichen::gross(text::zeichen_kuerzen(zeile, 16));
  return zeichen::beginnt(gross, "TYPE,CONTENT") || zeichen::beginnt(gross, "\"TYPE\",\"CONTENT\"");
}

Leseergebnis nur_hinweis(std::string hinweis) {
  Leseergebnis ergebnis;
  ergebnis.hinweise.push_back(std::move(hinweis));
  return ergebnis;
}

Leseergebnis text_lesen(std::string_view text, std::string_view dateiname, Datum heute,
                        std::size_t hoechstens) {
  while (zeichen::beginnt(text, kBom)) text.remove_prefix(kBom.size());
  text = ohne_dateiende(text);
  if (auto art = fremdes_format(text, dateiname)) return nur_hinweis(std::move(*art));
  if (ist_kein_text(text)) return nur_hinweis("Die Datei ist keine Textdatei.");
  std::string name = zeichen::klein(dateiname);
  std::string_view kopf = text::trimmen_links(text);
  // The lower-cased name lets ".ICS" match, and the left-trimmed head lets leading whitespace
  // before BEGIN:VCALENDAR pass; CSV takes whatever no earlier test claims.
  if (zeichen::endet(name, ".ics") || zeichen::beginnt(kopf, "BEGIN:VCALENDAR")) {
    return ics_lesen(text, heute, hoechstens);
  }
  if (zeichen::endet(name, ".enex") || zeichen::enthaelt(kopf, "<en-export")) {
    return enex_lesen(text, heute, hoechstens);
  }
  if (!kopf.empty() && ist_todoist(kopf)) return todoist_lesen(text, heute, hoechstens);
  return csv_lesen(text, heute, hoechstens);
}

}  // namespace

Leseergebnis lesen(std::string_view text, std::string_view dateiname, Datum heute,
                   std::size_t hoechstens) {
  if (auto utf8 = utf16_als_utf8(text)) return text_lesen(*utf8, dateiname, heute, hoechstens);
  return text_lesen(text, dateiname, heute, hoechstens);
}

}  // namespace kh_core::import
