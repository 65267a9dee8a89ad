#include "import/dateiart.h"

#include <unicode/ustring.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#include "gemeinsam/json_pruefen.h"
#include "gemeinsam/text.h"
#include "import/zeichen.h"

namespace kh_core::import {

namespace {

using namespace std::string_view_literals;
using zeichen::beginnt;
using zeichen::endet;
using zeichen::enthaelt;

constexpr std::string_view kKeinText = "Die Datei ist keine Textdatei.";

// Windows-1252 for the bytes 0x80 to 0x9F; the five it leaves free stand for themselves.
constexpr std::array<char32_t, 32> kC1 = {
    0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

// The byte that Windows-1252 reads as `c`; none for a character it never gives.
std::optional<char> als_byte(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (std::size_t i = 0; i < kC1.size(); ++i) {
    if (kC1[i] == c) return static_cast<char>(0x80 + i);
  }
  return std::nullopt;
}

// The bytes behind a text the page read as Windows-1252, at most `hoechstens` of them; none when
// the text holds a character that reading never gives.
std::optional<std::string> seitenbytes(std::string_view text, std::size_t hoechstens = SIZE_MAX) {
  std::string bytes;
  for (std::size_t pos = 0; pos < text.size() && bytes.size() < hoechstens;) {
    const auto schritt = text::utf8_schritt(text, pos);
    const auto b = schritt.gueltig ? als_byte(schritt.wert) : std::nullopt;
    if (!b) return std::nullopt;
    bytes.push_back(*b);
    pos += schritt.laenge;
  }
  return bytes;
}

// Whether the file's bytes begin with `zeichenfolge`, the text being the bytes themselves or
// the page's Windows-1252 reading of them.
bool beginnt_mit_bytes(std::string_view text, std::string_view zeichenfolge) {
  if (beginnt(text, zeichenfolge)) return true;
  const auto anfang = seitenbytes(text.substr(0, zeichenfolge.size() * 3), zeichenfolge.size());
  return anfang && beginnt(*anfang, zeichenfolge);
}

std::string tabelle(std::string_view art) {
  return "Die Datei ist eine Tabelle (" + std::string(art) +
         "). Bitte in der Tabellenkalkulation als CSV speichern und diese Datei importieren.";
}

// A ZIP archive: the spreadsheets by the names of their parts (ASCII in either reading), other
// archives (Word documents among them) are no text.
std::string zip_art(std::string_view text, std::string_view name) {
  if (endet(name, ".ods") || enthaelt(text.substr(0, 200), "opendocument.spreadsheet"))
    return tabelle("ods");
  if (endet(name, ".numbers") || enthaelt(text, "Index/Document.iwa"))
    return "Die Datei ist eine Tabelle (Numbers). Bitte in Numbers als CSV exportieren und diese "
           "Datei importieren.";
  if (endet(name, ".xlsx") || endet(name, ".xlsm") || enthaelt(text, "xl/workbook"))
    return tabelle("xlsx");
  return std::string(kKeinText);
}

// The old Office format: a spreadsheet names its stream "Workbook" or "Book" in UTF-16.
std::string ole_art(std::string_view text, std::string_view name) {
  if (endet(name, ".xls") || enthaelt(text, "W\0o\0r\0k\0b\0o\0o\0k\0"sv) ||
      enthaelt(text, "B\0o\0o\0k\0"sv))
    return tabelle("xls");
  return std::string(kKeinText);
}

bool ist_leerraum(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A JSON export: "{" followed by a member name or "}", or a text that begins with "[" and reads
// as JSON; a text list whose lines begin with brackets ("[1] Heizung", "[Haus] Dach") is none.
bool ist_json(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && ist_leerraum(text[i])) ++i;
  if (i == text.size()) return false;
  if (text[i] == '[') return json::wohlgeformt(text);
  if (text[i] != '{') return false;
  ++i;
  while (i < text.size() && ist_leerraum(text[i])) ++i;
  return i < text.size() && (text[i] == '"' || text[i] == '}');
}

// The beginning of a markup document in lower case, without the XML declaration, processing
// instructions, comments and white space before its first element or doctype.
std::string markup_anfang(std::string_view text) {
  std::string kopf = zeichen::klein(text.substr(0, 4096));
  std::string_view rest = kopf;
  for (;;) {
    rest = text::trimmen_links(rest);
    const std::string_view ende = beginnt(rest, "<?") ? "?>" : beginnt(rest, "<!--") ? "-->" : "";
    if (ende.empty()) break;
    const std::size_t pos = rest.find(ende);
    if (pos == std::string_view::npos) return {};
    rest.remove_prefix(pos + ende.size());
  }
  return std::string(rest);
}

// A web page holding a table, or an Excel XML spreadsheet: what many web exports save as ".xls".
std::optional<std::string> markup_tabelle(std::string_view text) {
  const std::string anfang = markup_anfang(text);
  const auto element = [&](std::string_view name) {
    if (!beginnt(anfang, name) || anfang.size() == name.size()) return false;
    const char c = anfang[name.size()];
    return c == '>' || ist_leerraum(c);
  };
  if (element("<!doctype html") || element("<html") || element("<table")) {
    return "Die Datei ist eine Webseite (HTML). Bitte in der Tabellenkalkulation öffnen, als CSV "
           "speichern und diese Datei importieren.";
  }
  if (element("<workbook") || element("<ss:workbook") ||
      enthaelt(zeichen::klein(text.substr(0, 512)), "progid=\"excel.sheet\"")) {
    return tabelle("XML-Tabelle");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> utf16_als_utf8(std::string_view text) {
  std::optional<std::string> gelesen;
  std::string_view bytes;
  if (beginnt(text, "\xFF\xFE") || beginnt(text, "\xFE\xFF")) {
    bytes = text;
  } else if (beginnt(text, "\xC3\xBF\xC3\xBE") || beginnt(text, "\xC3\xBE\xC3\xBF")) {
    gelesen = seitenbytes(text);
    if (!gelesen) return std::nullopt;
    bytes = *gelesen;
  } else {
    return std::nullopt;
  }
  const bool klein_zuerst = bytes[0] == '\xFF';
  std::u16string einheiten;
  einheiten.reserve(bytes.size() / 2);
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    einheiten.push_back(static_cast<char16_t>(klein_zuerst ? a | b << 8 : a << 8 | b));
  }
  // Each unit gives at most three bytes of UTF-8, which must fit ICU's 32-bit lengths.
  if (einheiten.size() > INT32_MAX / 3) return std::nullopt;
  std::string aus(einheiten.size() * 3, '\0');
  int32_t laenge = 0;
  UErrorCode fehler = U_ZERO_ERROR;
  u_strToUTF8WithSub(aus.data(), static_cast<int32_t>(aus.size()), &laenge, einheiten.data(),
                     static_cast<int32_t>(einheiten.size()), 0xFFFD, nullptr, &fehler);
  if (U_FAILURE(fehler)) return std::nullopt;
  aus.resize(static_cast<std::size_t>(laenge));
  return aus;
}

std::string_view ohne_dateiende(std::string_view text) {
  // The end marks with the line breaks between and after them, which some programs write too.
  std::size_t ende = text.size();
  bool marke = false;
  while (ende > 0 && (text[ende - 1] == '\0' || text[ende - 1] == '\x1A' ||
                      text[ende - 1] == '\n' || text[ende - 1] == '\r')) {
    marke = marke || text[ende - 1] == '\0' || text[ende - 1] == '\x1A';
    --ende;
  }
  return marke ? text.substr(0, ende) : text;
}

std::optional<std::string> fremdes_format(std::string_view text, std::string_view dateiname) {
  const std::string name = zeichen::klein(dateiname);
  if (beginnt(text, "PK\x03\x04")) return zip_art(text, name);
  if (beginnt_mit_bytes(text, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return ole_art(text, name);
  if (beginnt(text, "%PDF-"))
    return "Die Datei ist ein PDF-Dokument. Bitte die Liste im Programm, aus dem sie stammt, als "
           "CSV speichern und diese Datei importieren.";
  if (auto markup = markup_tabelle(text)) return markup;
  if (ist_json(text))
    return "Die Datei ist ein JSON-Export. Bitte die Aufgaben im Programm, aus dem sie stammen, "
           "als CSV speichern und diese Datei importieren.";
  return std::nullopt;
}

namespace {

struct Zaehlung {
  std::size_t zeichen = 0;
  std::size_t fremd = 0;
};

// Counts the characters of `n` bytes and those that stand in no text: controls other than tab,
// line feed, form feed and carriage return, C1 controls, U+FFFD for bytes that were no UTF-8,
// and bytes never found in UTF-8 (0xC0, 0xC1, 0xF5 to 0xFF; for raw bytes handed in). A character
// begins at every byte that continues none; the blocks' byte-wide counters let the compiler count
// many bytes at once. A C1 control is C2 80..9F and U+FFFD is EF BF BD, both rare in text, so
// they are found with memchr.
void zaehlen(const unsigned char* b, std::size_t n, Zaehlung& z) {
  constexpr std::size_t kBlock = 255;
  for (std::size_t anfang = 0; anfang < n; anfang += kBlock) {
    const std::size_t ende = std::min(n, anfang + kBlock);
    uint8_t folge = 0, steuer = 0, erlaubt = 0;
    for (std::size_t i = anfang; i < ende; ++i) {
      const unsigned char c = b[i];
      folge += (c & 0xC0) == 0x80;
      steuer += (c < 0x20) | (c == 0x7F) | (c >= 0xF5) | ((c & 0xFE) == 0xC0);
      erlaubt += (c == '\t') | (c == '\n') | (c == '\f') | (c == '\r');
    }
    z.zeichen += (ende - anfang) - folge;
    z.fremd += static_cast<std::size_t>(steuer - erlaubt);
  }
  for (const void* p = std::memchr(b, 0xC2, n); p != nullptr;) {
    const auto i = static_cast<std::size_t>(static_cast<const unsigned char*>(p) - b);
    if (i + 1 < n && b[i + 1] >= 0x80 && b[i + 1] <= 0x9F) ++z.fremd;
    p = i + 1 < n ? std::memchr(b + i + 1, 0xC2, n - i - 1) : nullptr;
  }
  for (const void* p = std::memchr(b, 0xEF, n); p != nullptr;) {
    const auto i = static_cast<std::size_t>(static_cast<const unsigned char*>(p) - b);
    if (i + 2 < n && b[i + 1] == 0xBF && b[i + 2] == 0xBD) ++z.fremd;
    p = i + 1 < n ? std::memchr(b + i + 1, 0xEF, n - i - 1) : nullptr;
  }
}

}  // namespace

// More than one character in ten that stands in no text marks a file that is no text (random
// bytes read as Windows-1252 give about one in eight; a text file, next to none). A large file is
// judged by 64 samples spread evenly over it, which keeps the check a small part of reading it.
bool ist_kein_text(std::string_view text) {
  if (text.empty()) return false;
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) return true;
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  constexpr std::size_t kProben = 64, kProbe = 16 * 1024;
  Zaehlung z;
  if (n <= kProben * kProbe) {
    zaehlen(b, n, z);
  } else {
    for (std::size_t k = 0; k < kProben; ++k)
      zaehlen(b + k * (n - kProbe) / (kProben - 1), kProbe, z);
  }
  return z.fremd * 10 > z.zeichen;
}

}  // namespace kh_core::import
