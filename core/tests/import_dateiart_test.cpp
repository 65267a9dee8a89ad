#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "gemeinsam/text.h"
#include "import/dateiart.h"
#include "import/lesen.h"
#include "import_hilfe.h"

namespace {

using namespace std::string_literals;
using kh_import_test::Hinweise;
using kh_import_test::kHeute;

// Bytes as the page hands them on when they are no UTF-8: each read as Windows-1252.
std::string als_windows_1252(const std::string& bytes) {
  static constexpr char32_t kC1[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string text;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    kh_core::text::utf8_anhaengen(text, b >= 0x80 && b < 0xA0 ? kC1[b - 0x80] : char32_t{b});
  }
  return text;
}

// UTF-16 is read from its raw bytes and from the page's Windows-1252 reading of them, in both
// byte orders; a surrogate pair gives one character, an unpaired one U+FFFD, an odd last byte
// is dropped. Text without the mark is left to the readers.
TEST(ImportDateiart, Utf16) {
  struct Fall {
    const char* name;
    std::string bytes;
    std::optional<std::string> utf8;
  };
  const Fall faelle[] = {
      {"le", "\xFF\xFE" "A\0\xE4\0\x1F\x20\n\0"s, "Aä\u201F\n"},
      {"be", "\xFE\xFF" "\0A\0\xE4\x20\x1F\0\n"s, "Aä\u201F\n"},
      {"paar", "\xFF\xFE" "\x3D\xD8\x00\xDE"s, "\U0001F600"},
      {"einzeln", "\xFF\xFE" "\x3D\xD8" "a\0"s, "\uFFFDa"},
      {"ungerade", "\xFF\xFE" "a\0b"s, "a"},
      {"nur_marke", "\xFF\xFE"s, ""},
      {"utf8", "\xEF\xBB\xBF" "Aufgabe\n"s, std::nullopt},
      {"text", "\xC3\xBF\xC3\xBE\xE2\x9C\x93"s, std::nullopt},  // "ÿþ✓": ✓ is no byte
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(kh_core::import::utf16_als_utf8(f.bytes), f.utf8) << f.name;
    if (f.bytes.starts_with("\xFF\xFE") || f.bytes.starts_with("\xFE\xFF")) {
      EXPECT_EQ(kh_core::import::utf16_als_utf8(als_windows_1252(f.bytes)), f.utf8) << f.name;
    }
  }
}

// A first cell in brackets is no JSON, whatever follows the bracket; an ICS, an Evernote export
// or a CSV is never taken for another kind.
TEST(ImportDateiart, TextIstKeinFremdesFormat) {
  for (const char* text :
       {"[Haus] Dach;01.10.2027\n", "{Titel}\nA\n", "BEGIN:VCALENDAR\n",
        "Aufgabe;Fällig\nPDF-Ablage;\n", "PKW waschen\n", "",
        "[1] Heizung entlüften;Haus;jährlich\n[2] Dachrinne reinigen;Haus;\n",
        "[\"Dach\"] reinigen\n", "[-] offen\n", "[]\nDach\n", "[ ] Dach\n[x] Keller\n",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE en-export SYSTEM \"x.dtd\">\n<en-export>",
        "<Dach> reinigen;Haus\n", "<html-Kurs besuchen;Büro\n"}) {
    EXPECT_EQ(kh_core::import::fremdes_format(text, "liste.csv"), std::nullopt) << text;
  }
}

// Documents of their own kind are named, whatever the file is called (web exports often call a
// web page or an XML spreadsheet ".xls").
TEST(ImportDateiart, FremdeFormateWerdenBenannt) {
  const std::string html =
      "Die Datei ist eine Webseite (HTML). Bitte in der Tabellenkalkulation öffnen, als CSV "
      "speichern und diese Datei importieren.";
  const std::string xml =
      "Die Datei ist eine Tabelle (XML-Tabelle). Bitte in der Tabellenkalkulation als CSV "
      "speichern und diese Datei importieren.";
  const std::string json =
      "Die Datei ist ein JSON-Export. Bitte die Aufgaben im Programm, aus dem sie stammen, als "
      "CSV speichern und diese Datei importieren.";
  const std::pair<const char*, std::string> faelle[] = {
      {"<table><tr><td>Dach</td></tr></table>", html},
      {"\r\n<!DOCTYPE html>\n<html><body><table>", html},
      {"<HTML xmlns:o=\"urn:schemas-microsoft-com:office:office\">\n<head>", html},
      {"<?xml version=\"1.0\"?>\n<!-- export -->\n<html>", html},
      {"<?xml version=\"1.0\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n<Workbook "
       "xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\">",
       xml},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><ss:Workbook xmlns:ss=\"urn:x\">", xml},
      {"[\n  {\"title\": \"Dachrinne\"}\n]\n", json},
      {"[1, 2]", json},
      {"{\"a\": 1}", json},
  };
  for (const auto& [text, hinweis] : faelle) {
    EXPECT_EQ(kh_core::import::fremdes_format(text, "export.xls"), hinweis) << text;
  }
}

// End marks (NUL, Ctrl+Z) after the last line go with the line breaks around them; line breaks
// alone and marks inside the text stay.
TEST(ImportDateiart, Dateiende) {
  const std::pair<std::string, std::string> faelle[] = {
      {"a\nb\n", "a\nb\n"},
      {"a\nb\n\x1a", "a\nb"},
      {"a\nb\r\n\x1a\r\n", "a\nb"},
      {"a\nb\n\x1a\n\x1a\n\n", "a\nb"},
      {"a\n\x1a\nb\n", "a\n\x1a\nb\n"},
      {std::string("a\n\0\n", 4), "a"},
      {"\x1a\n", ""},
  };
  for (const auto& [text, erwartet] : faelle) {
    EXPECT_EQ(kh_core::import::ohne_dateiende(text), erwartet) << text;
  }
}

// A large file is judged by samples spread over all of it: text with a binary stretch in its
// middle as large as a tenth of it is still refused; the same text alone is read.
TEST(ImportDateiart, GrosseDateiWirdUeberAllesGeprueft) {
  std::string text = "Aufgabe;Notiz\n";
  while (text.size() < 4u * 1024 * 1024) text += "Dachrinne reinigen;im Herbst\n";
  EXPECT_FALSE(kh_core::import::ist_kein_text(text));
  std::string mitte = text;
  for (std::size_t i = mitte.size() / 2; i < mitte.size() / 2 + mitte.size() / 5; ++i)
    mitte[i] = static_cast<char>(0x01 + i % 7);
  EXPECT_TRUE(kh_core::import::ist_kein_text(mitte));
  EXPECT_EQ(kh_core::import::lesen(mitte, "liste.csv", kHeute).hinweise,
            Hinweise{"Die Datei ist keine Textdatei."});
}

}  // namespace
