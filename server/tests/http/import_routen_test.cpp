/*
 * Tests the import routes over HTTP. The preview route turns an uploaded file's text into proposed
 * rows, column pairings and hints, and writes nothing. The import route stores the rows the page
 * sends back. ImportRoutenTest wraps both POST routes and counts stored entries over a separate
 * connection, so every check sees only what was committed. The cases cover status codes for bad
 * bodies, the preview-then-import round trip with duplicate marking, the 5000-entry limit, long
 * texts in any member order, and files that are not plain text. wie_die_seite and utf16 turn raw
 * file bytes into the text the page would send.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gemeinsam/text.h"
#include "http_hilfe.h"

namespace {

using kh_test::http::verb;

class ImportRoutenTest : public kh_test::HttpTest {
 protected:
  // The body is sent exactly as given, so tests can post broken JSON, duplicate keys or bodies
  // built by hand.
  kh_test::HttpAntwort vorschau(const std::string& koerper) {
    return senden(verb::post, "/api/import/vorschau", koerper);
  }
  kh_test::HttpAntwort importieren(const std::string& koerper) {
    return senden(verb::post, "/api/import", koerper);
  }
  // Entries in the database, read over a connection of its own.
  std::string anzahl_eintraege() {
    // ASSERT_* can only be used in functions returning void, so this helper records failures with
    // EXPECT_* instead and still reads on.
    auto v = kh_test::neue_datenbank(db_pfad);
    auto a = v.anweisung("SELECT count(*) FROM eintraege");
    EXPECT_TRUE(a.ok());
    EXPECT_TRUE(a->schritt().ok());
    return std::to_string(a->spalte<int64_t>(0).wert());
  }
};

// Broken JSON gives 400 and a non-JSON content type gives 415. Well-formed JSON of the wrong shape
// gives 422: a missing dateiname, a text that is a number, a duplicated key, an unknown format, or
// an entry without titel.
TEST_F(ImportRoutenTest, AbgewieseneKoerper) {
  EXPECT_EQ(vorschau(R"({"text": "Titel\nx"})").status, 422u);
  EXPECT_EQ(vorschau(R"({"dateiname": "a.csv", "text": 5})").status, 422u);
  // A duplicated member is refused rather than letting one of its values win.
  EXPECT_EQ(vorschau(R"({"dateiname": "a", "dateiname": "b", "text": ""})").status, 422u);
  EXPECT_EQ(vorschau("{").status, 400u);
  auto text = senden(verb::post, "/api/import/vorschau", R"({"dateiname":"a","text":"x"})",
                     {{"content-type", "text/plain"}});
  EXPECT_EQ(text.status, 415u);
  EXPECT_EQ(importieren(R"({"format": "xls", "eintraege": []})").status, 422u);
  EXPECT_EQ(importieren(R"({"format": "csv", "eintraege": [{"beschreibung": "x"}]})").status,
            422u);
  EXPECT_EQ(senden(verb::get, "/api/import").status, 405u);
}

TEST_F(ImportRoutenTest, VorschauUndImport) {
  // Row 3 has an empty interval and an unreadable date; it is still proposed, and only a hint is
  // added.
  const std::string datei =
      "Aufgabe;Kategorie;Intervall;Fällig\n"
      "Dachrinne;Haus;jährlich;01.10.2027\n"
      "Rasen;Garten;;kaputt\n";
  nlohmann::json anfrage = {{"dateiname", "Wartung.csv"}, {"text", datei}};
  auto v = vorschau(anfrage.dump());
  ASSERT_EQ(v.status, 200u) << v.koerper;
  auto j = v.json();
  EXPECT_EQ(j["format"], "csv");
  ASSERT_EQ(j["eintraege"].size(), 2u);
  EXPECT_EQ(j["eintraege"][0]["doppelt"], false);
  EXPECT_EQ(j["eintraege"][1]["hinweise"][0], "Zeile 3: Datum „kaputt“ nicht lesbar");
  // Each spalten item pairs a header from the file with the field it was mapped to.
  EXPECT_EQ(j["spalten"][0], nlohmann::ordered_json::array({"Aufgabe", "Titel"}));
  // The preview has stored nothing.
  EXPECT_EQ(anzahl_eintraege(), "0");

  // The preview's rows go back as they are, "doppelt" included.
  nlohmann::ordered_json koerper = {{"format", j["format"]}, {"eintraege", j["eintraege"]}};
  // The import body reuses the preview's format and rows without change.
  auto r = importieren(koerper.dump());
  ASSERT_EQ(r.status, 200u) << r.koerper;
  // The exact serialisation is checked, member order included; this file names no new categories
  // or people.
  EXPECT_EQ(r.koerper, R"({"angelegt":2,"kategorien_neu":[],"personen_neu":[]})");

  // The same preview again now marks both rows as doppelt, because they match the entries just
  // stored.
  auto wieder = vorschau(anfrage.dump());
  ASSERT_EQ(wieder.status, 200u);
  const auto wieder_json = wieder.json();
  ASSERT_EQ(wieder_json["eintraege"].size(), 2u);
  for (const auto& e : wieder_json["eintraege"]) EXPECT_EQ(e["doppelt"], true);
  EXPECT_EQ(anzahl_eintraege(), "2");
}

// The body may also be an array of dateiname and text. Here the single line is not taken as a
// header; it becomes the first row.
TEST_F(ImportRoutenTest, AnfrageAlsFeld) {
  auto v = vorschau(R"(["liste.csv", "Rasen mähen"])");
  ASSERT_EQ(v.status, 200u) << v.koerper;
  EXPECT_EQ(v.json()["eintraege"][0]["titel"], "Rasen mähen");
}

TEST_F(ImportRoutenTest, Fehlerantworten) {
  // An empty selection is a 400 with a readable message, not a 422.
  auto leer = importieren(R"({"format": "csv", "eintraege": []})");
  EXPECT_EQ(leer.status, 400u);
  EXPECT_EQ(leer.koerper, R"({"fehler":"Keine Einträge ausgewählt."})");

  // A and B are valid but C's interval of 0 is not. The whole import is refused, the message names
  // C, and the count below shows that A and B were not stored either.
  auto abgelehnt = importieren(
      R"({"format": "ics", "eintraege": [{"titel": "A", "kategorie": "Neu"}, {"titel": "B"},)"
      R"( {"titel": "C", "intervall_anzahl": 0, "intervall_einheit": "tage", "faellig": "2027-01-01"}]})");
  EXPECT_EQ(abgelehnt.status, 400u);
  EXPECT_EQ(abgelehnt.json()["fehler"], "„C“: Das Intervall muss mindestens 1 sein.");
  EXPECT_EQ(anzahl_eintraege(), "0");

  // One header plus 5001 data rows: one over the limit. The message gives the counted total. An
  // empty dateiname is not refused for this reason.
  std::string viele = "Titel\n";
  for (int i = 0; i < 5001; ++i) viele.append("z").append(std::to_string(i)).append("\n");
  auto zu_viele = vorschau(nlohmann::json{{"dateiname", ""}, {"text", viele}}.dump());
  EXPECT_EQ(zu_viele.status, 400u);
  EXPECT_EQ(zu_viele.json()["fehler"],
            "Die Datei enthält 5001 Einträge – höchstens 5000 auf einmal.");
}

// A text of 64 KiB or more is decoded where it stands in the body; the members around it must
// keep their own values whatever their order (the member list grows after the long text).
TEST_F(ImportRoutenTest, LangerTextVorUndNachAnderenGliedern) {
  // 71 KiB is above the 64 KiB mark named in the comment above, so every case below uses the
  // long-text path.
  const std::string notiz(71 * 1024, 'y');
  // Two rows; the first row's long Notiz becomes its beschreibung, as the checks below show.
  const std::string datei = "Titel;Notiz\nHeizung warten;" + notiz + "\nRasen;kurz\n";
  using J = nlohmann::ordered_json;
  struct Fall {
    const char* name;
    J koerper;
  };
  // The long text comes first, comes last, or is preceded by a long unknown member; the array form
  // is also tried. Each must give the same two rows.
  const Fall vorschauen[] = {
      {"text zuerst", J{{"text", datei}, {"dateiname", "x.csv"}}},
      {"text zuletzt", J{{"dateiname", "x.csv"}, {"text", datei}}},
      {"langes Unbekanntes davor", J{{"x", notiz}, {"text", datei}, {"a", 1}, {"dateiname", "x.csv"}}},
      {"als Feld", J::array({"x.csv", datei})},
  };
  for (const auto& f : vorschauen) {
    auto v = vorschau(f.koerper.dump());
    ASSERT_EQ(v.status, 200u) << f.name << ": " << v.koerper.substr(0, 200);
    const auto j = v.json();
    ASSERT_EQ(j["eintraege"].size(), 2u) << f.name;
    EXPECT_EQ(j["eintraege"][0]["titel"], "Heizung warten") << f.name;
    EXPECT_EQ(j["eintraege"][0]["beschreibung"], notiz) << f.name;
    EXPECT_EQ(j["eintraege"][1]["titel"], "Rasen") << f.name;
  }

  const J heizung = {{"titel", "Heizung warten"}, {"beschreibung", notiz}, {"kategorie", "Haus"}};
  const J heizung_lang_zuerst = {{"beschreibung", notiz}, {"titel", "Heizung warten"}, {"kategorie", "Haus"}};
  const J rasen = {{"titel", "Rasen"}, {"beschreibung", "kurz"}};
  // The long beschreibung comes before or after titel, eintraege comes before or after format, and
  // a long unknown member comes first. In the last case the rows are also swapped.
  const Fall importe[] = {
      {"Format zuerst", J{{"format", "csv"}, {"eintraege", J::array({heizung, rasen})}}},
      {"Einträge zuerst", J{{"eintraege", J::array({heizung, rasen})}, {"format", "csv"}}},
      {"langer Text vor dem Titel", J{{"eintraege", J::array({heizung_lang_zuerst, rasen})}, {"format", "csv"}}},
      {"langes Unbekanntes vor allem", J{{"x", notiz}, {"eintraege", J::array({rasen, heizung_lang_zuerst})}, {"format", "csv"}}},
  };
  for (const auto& f : importe) {
    auto r = importieren(f.koerper.dump());
    ASSERT_EQ(r.status, 200u) << f.name << ": " << r.koerper.substr(0, 200);
    EXPECT_EQ(r.json()["angelegt"], 2) << f.name;
    // Each case adds two rows, so the two highest ids are exactly this case's rows.
    auto v = kh_test::neue_datenbank(db_pfad);
    auto a = v.anweisung(
        "SELECT titel, length(beschreibung) FROM eintraege ORDER BY id DESC LIMIT 2");
    ASSERT_TRUE(a.ok());
    std::vector<std::pair<std::string, int64_t>> zeilen;
    while (*a->schritt()) zeilen.emplace_back(*a->spalte<std::string>(0), *a->spalte<int64_t>(1));
    // Rows are sorted by title because one case imports Rasen before Heizung.
    std::sort(zeilen.begin(), zeilen.end());
    EXPECT_EQ(zeilen, (std::vector<std::pair<std::string, int64_t>>{
                          {"Heizung warten", static_cast<int64_t>(notiz.size())}, {"Rasen", 4}}))
        << f.name;
  }
}

// Rows past the limit are counted, not built: millions of tiny rows are refused with the usual
// answer.
TEST_F(ImportRoutenTest, ZuVieleZeilenWerdenNurGezaehlt) {
  // 5001 is just over the limit. One million rows of 13 bytes each make a body of roughly 14 MB,
  // and it must give the same answer.
  const struct {
    const char* name;
    std::size_t zeilen;
  } faelle[] = {{"knapp darüber", 5001}, {"eine Million", 1000 * 1000}};
  for (const auto& f : faelle) {
    std::string koerper = R"({"eintraege":[)";
    // Every object after the first is prefixed with a comma, so the array stays valid JSON.
    for (std::size_t i = 0; i < f.zeilen; ++i) koerper += i ? R"(,{"titel":"a"})" : R"({"titel":"a"})";
    // format comes last, after all the rows.
    koerper += R"(],"format":"csv"})";
    auto r = importieren(koerper);
    EXPECT_EQ(r.status, 400u) << f.name;
    EXPECT_EQ(r.koerper, R"({"fehler":"Höchstens 5000 Einträge auf einmal."})") << f.name;
  }
  // With format after eintraege, an unknown format is still found and refused with 422.
  EXPECT_EQ(importieren(R"({"eintraege":[{"titel":"a"}],"format":"xls"})").status, 422u);
  // None of the refused bodies stored anything.
  EXPECT_EQ(anzahl_eintraege(), "0");
}

// Bodies far larger than everyday requests take the reader's long-text path: the answer is the
// same as for any other body.
TEST_F(ImportRoutenTest, GrosseDatei) {
  // Titles are quoted with doubled quotes, so row i reads as Prüfung "i". Every seventh row (i % 7
  // == 6) is done. Each Notiz is a quoted cell holding a line break.
  auto datei = [](int zeilen) {
    std::string t = "Titel;Status;Notiz\n";
    for (int i = 0; i < zeilen; ++i)
      t += "\"Prüfung \"\"" + std::to_string(i) + "\"\"\";" + (i % 7 == 6 ? "erledigt" : "offen") +
           ";\"Zeile eins\nZeile zwei\"\n";
    return t;
  };
  // The done rows are i = 6, 13, …, 4494, which is 642 rows, leaving 4500 − 642 = 3858 open.
  const std::string klein = datei(4500);  // 4500 rows, 3858 of them open
  // The file must exceed 128 KiB for the large-body path to be used.
  ASSERT_GT(klein.size(), 128u * 1024u);
  auto v = vorschau(nlohmann::json{{"dateiname", "gross.csv"}, {"text", klein}}.dump());
  ASSERT_EQ(v.status, 200u) << v.koerper.substr(0, 200);
  const auto j = v.json();
  // Done rows are not proposed, so only the 3858 open rows come back.
  ASSERT_EQ(j["eintraege"].size(), 3858u);
  EXPECT_EQ(j["eintraege"][0]["titel"], "Prüfung \"0\"");
  // The last open row is i = 4499, since 4499 % 7 = 5. The quoted line break survives in its
  // beschreibung.
  EXPECT_EQ(j["eintraege"][3857]["titel"], "Prüfung \"4499\"");
  EXPECT_EQ(j["eintraege"][3857]["beschreibung"], "Zeile eins\nZeile zwei");

  // Past the limit the rows are only counted, and done rows still do not count.
  auto zu_viele = vorschau(nlohmann::json{{"dateiname", "gross.csv"}, {"text", datei(7000)}}.dump());
  EXPECT_EQ(zu_viele.status, 400u);
  EXPECT_EQ(zu_viele.json()["fehler"],
            "Die Datei enthält 6000 Einträge – höchstens 5000 auf einmal.");
}

// The file's bytes as the page hands them on: UTF-8 when they are valid UTF-8, else read as
// Windows-1252 (bytes 0x80 to 0x9F by its table, the rest as Latin-1).
std::string wie_die_seite(const std::string& bytes) {
  // Valid UTF-8 is passed on unchanged.
  if (kh_core::text::ist_gueltiges_utf8(bytes)) return bytes;
  static constexpr char32_t kC1[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string text;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes 0x80–0x9F are looked up in kC1 at index b − 0x80. Every other byte becomes the code
    // point of the same value: 0xE4 becomes U+00E4, appended as two UTF-8 bytes.
    kh_core::text::utf8_anhaengen(text, b >= 0x80 && b < 0xA0 ? kC1[b - 0x80] : char32_t{b});
  }
  return text;
}

// A file that is no text gets no rows and one hint, as an empty file does; text files in UTF-8
// or Windows-1252 with tabs and line ends of either kind are read as before.
TEST_F(ImportRoutenTest, DateiOhneTextWirdAbgewiesen) {
  // A fixed seed makes the random bytes the same on every run.
  std::mt19937 zufall(20240610);
  std::string zufaellig(3000, '\0');
  for (char& c : zufaellig) c = static_cast<char>(zufall() & 0xff);
  // This copy has no NUL, so its refusal cannot come from NUL detection alone.
  std::string ohne_null = zufaellig;
  for (char& c : ohne_null)
    if (c == '\0') c = 'a';
  using namespace std::string_literals;
  // The s suffix builds a std::string of the full length, so the embedded NULs are kept.
  const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0\0\0\x01\0\x08\x06\0\0\0"s;
  struct Fall {
    const char* name;
    std::string bytes;
    std::vector<std::string> titel;  // none: refused
  };
  // The NUL cases are refused even though their text is otherwise plain. In latin1.csv the literal
  // is split after \xdf because a hex escape would also consume the following hex digit e.
  // utf8.csv carries a byte order mark and a form feed inside a cell.
  const Fall faelle[] = {
      {"kaputt.csv", zufaellig, {}},
      {"ohne_null.csv", ohne_null, {}},
      {"bild.csv", png, {}},
      {"null.csv", "Titel\nMilch\0kaufen\nBrot\n"s, {}},
      {"null.ics", "BEGIN:VCALENDAR\nBEGIN:VTODO\nSUMMARY:a\0\nEND:VTODO\n"s, {}},
      {"latin1.csv", "Aufgabe;F\xe4llig\r\n\xd6lwechsel;01.10.2027\r\nGr\xfc\xdf" "e schicken;\r\n",
       {"Ölwechsel", "Grüße schicken"}},
      {"utf8.csv", "\xEF\xBB\xBFTitel\tNotiz\nÖlwechsel\tim Herbst\fvor dem Frost\nRasen\t\n",
       {"Ölwechsel", "Rasen"}},
  };
  for (const Fall& f : faelle) {
    // Raw bytes go through wie_die_seite, so the server receives what the page would send.
    auto v = vorschau(nlohmann::json{{"dateiname", f.name}, {"text", wie_die_seite(f.bytes)}}.dump());
    ASSERT_EQ(v.status, 200u) << f.name << ": " << v.koerper.substr(0, 200);
    const auto j = v.json();
    std::vector<std::string> titel;
    for (const auto& e : j["eintraege"]) titel.push_back(e["titel"]);
    EXPECT_EQ(titel, f.titel) << f.name;
    // A refused file must carry exactly this one hint.
    if (f.titel.empty()) {
      EXPECT_EQ(j["hinweise"], nlohmann::ordered_json::array({"Die Datei ist keine Textdatei."}))
          << f.name;
    }
  }
}

// UTF-16 bytes of a UTF-8 text (characters of the basic plane), behind the byte-order mark.
std::string utf16(std::string_view utf8, bool klein_zuerst) {
  // The byte order mark comes first, in the requested byte order.
  std::string bytes = klein_zuerst ? "\xFF\xFE" : "\xFE\xFF";
  for (std::size_t pos = 0; pos < utf8.size();) {
    // utf8_schritt decodes one code point and reports how many bytes it used.
    const auto schritt = kh_core::text::utf8_schritt(utf8, pos);
    pos += schritt.laenge;
    const char hoch = static_cast<char>(schritt.wert >> 8), tief = static_cast<char>(schritt.wert);
    bytes += klein_zuerst ? std::string{tief, hoch} : std::string{hoch, tief};
  }
  return bytes;
}

// The files users pick beside a plain CSV: a NUL or a DOS end mark after the last line (also
// one followed by a line break), a spreadsheet's "Unicode text" (UTF-16 with a mark, tabs), a
// UTF-16 calendar and a list whose lines begin with numbers in brackets are read as text; a
// spreadsheet (also a web page or an XML spreadsheet saved as ".xls"), a PDF or a JSON export
// gives no rows and names itself and what to do.
TEST_F(ImportRoutenTest, DateienDieNutzerWaehlen) {
  using namespace std::string_literals;
  // Latin-1 bytes with CRLF line ends. It is extended below with end marks and NULs.
  const std::string csv = "Aufgabe;F\xe4llig;Intervall\r\n\xd6lwechsel;01.10.2027;j\xe4hrlich\r\n"
                          "Fenster putzen;15.03.2027;\r\n";
  // The tab-separated text starts as UTF-8 and is converted by utf16 for the Unicode cases.
  const std::string tsv = "Aufgabe\tFällig\r\nÖlwechsel\t01.10.2027\r\nFenster putzen\t\r\n";
  const std::string ics =
      "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nSUMMARY:Zähler ablesen\r\nDUE:20270301\r\n"
      "END:VTODO\r\nEND:VCALENDAR\r\n";
  // Appended after "(kind)" in each spreadsheet hint.
  const std::string tabelle =
      ". Bitte in der Tabellenkalkulation als CSV speichern und diese Datei importieren.";
  const std::string json =
      "Die Datei ist ein JSON-Export. Bitte die Aufgaben im Programm, aus dem sie stammen, als "
      "CSV speichern und diese Datei importieren.";
  // One container start serves the xlsx, zip, ods and docx cases. Only the names appended after it
  // differ, and they decide the hint: export.zip is still reported as xlsx.
  const std::string zip =
      "PK\x03\x04\x14\0\x06\0\x08\0\0\0!\0\xd2\x9b\x1c\x8f\x6e\x01\0\0"s;
  const std::string ole = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0\0\0\0\0\0\0>\0\x03\0\xfe\xff"s;
  const std::string pdf =
      "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n4 0 obj\n<< /Length 44 >>\n"
      "stream\nBT /F1 12 Tf 72 720 Td (Dachrinne reinigen) Tj ET\nendstream\nendobj\n%%EOF\n";
  struct Fall {
    const char* name;
    std::string bytes;
    std::vector<std::string> titel;
    std::string hinweis;  // the one hint of a refused file; "" for a file that is read
  };
  // Trailing NULs, an end mark right after the last line end, after the last cell, or followed by
  // its own line end all give the same two rows as the plain file.
  const Fall faelle[] = {
      {"null_am_ende.csv", csv + "\0"s, {"Ölwechsel", "Fenster putzen"}, ""},
      {"nullen_am_ende.csv", csv + "\0\0\0\0"s, {"Ölwechsel", "Fenster putzen"}, ""},
      {"dos.csv", csv + "\x1a", {"Ölwechsel", "Fenster putzen"}, ""},
      {"dos_ohne_zeilenende.csv", csv.substr(0, csv.size() - 2) + "\x1a",
       {"Ölwechsel", "Fenster putzen"}, ""},
      {"dos_zeile.csv", csv + "\x1a\r\n", {"Ölwechsel", "Fenster putzen"}, ""},
      {"nummern.txt", "[1] Heizung entlüften;Haus;jährlich\r\n[2] Dachrinne reinigen;Haus;\r\n",
       {"[1] Heizung entlüften", "[2] Dachrinne reinigen"}, ""},
      {"unicode_le.txt", utf16(tsv, true), {"Ölwechsel", "Fenster putzen"}, ""},
      {"unicode_be.txt", utf16(tsv, false), {"Ölwechsel", "Fenster putzen"}, ""},
      {"unicode_le_null.txt", utf16(tsv, true) + "\0\0"s, {"Ölwechsel", "Fenster putzen"}, ""},
      {"kalender.ics", utf16(ics, true), {"Zähler ablesen"}, ""},
      {"kalender_be.ics", utf16(ics, false), {"Zähler ablesen"}, ""},
      {"Wartung.xlsx", zip + "[Content_Types].xml\x9d\x93\0\x01xl/workbook.xml"s, {},
       "Die Datei ist eine Tabelle (xlsx)" + tabelle},
      {"export.zip", zip + "[Content_Types].xml\0xl/workbook.xml"s, {},
       "Die Datei ist eine Tabelle (xlsx)" + tabelle},
      {"Wartung.ods", zip + "mimetypeapplication/vnd.oasis.opendocument.spreadsheetPK"s, {},
       "Die Datei ist eine Tabelle (ods)" + tabelle},
      {"Wartung.xls", ole + "R\0o\0o\0t\0 \0E\0n\0t\0r\0y\0\0\0W\0o\0r\0k\0b\0o\0o\0k\0"s, {},
       "Die Datei ist eine Tabelle (xls)" + tabelle},
      {"Bericht.xls",
       "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\">\r\n<head><meta charset=\"utf-8\">"
       "</head>\r\n<body><table><tr><td>Aufgabe</td></tr><tr><td>Dachrinne</td></tr></table>"
       "</body></html>\r\n",
       {},
       "Die Datei ist eine Webseite (HTML). Bitte in der Tabellenkalkulation öffnen, als CSV "
       "speichern und diese Datei importieren."},
      {"Export.xls",
       "<?xml version=\"1.0\"?>\r\n<?mso-application progid=\"Excel.Sheet\"?>\r\n<Workbook "
       "xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\">\r\n<Worksheet><Table><Row><Cell>"
       "<Data ss:Type=\"String\">Dachrinne</Data></Cell></Row></Table></Worksheet></Workbook>\r\n",
       {}, "Die Datei ist eine Tabelle (XML-Tabelle)" + tabelle},
      {"brief.docx", zip + "word/document.xml\0"s, {}, "Die Datei ist keine Textdatei."},
      {"brief.doc", ole + "W\0o\0r\0d\0D\0o\0c\0"s, {}, "Die Datei ist keine Textdatei."},
      {"liste.pdf", pdf, {},
       "Die Datei ist ein PDF-Dokument. Bitte die Liste im Programm, aus dem sie stammt, als CSV "
       "speichern und diese Datei importieren."},
      {"aufgaben.json",
       "{\n  \"projects\": [\n    {\"name\": \"Haus\",\n"
       "     \"tasks\": [{\"content\": \"Dach\"}]}\n  ]\n}\n",
       {}, json},
      {"aufgaben.csv", "\xEF\xBB\xBF[\r\n  {\"title\": \"Dachrinne\"}\r\n]\r\n", {}, json},
  };
  // Every file, refused or read, is answered with 200. Refusal shows as empty rows plus one hint.
  for (const Fall& f : faelle) {
    const auto anfrage = nlohmann::json{{"dateiname", f.name}, {"text", wie_die_seite(f.bytes)}};
    auto v = vorschau(anfrage.dump());
    ASSERT_EQ(v.status, 200u) << f.name << ": " << v.koerper.substr(0, 200);
    const auto j = v.json();
    std::vector<std::string> titel;
    for (const auto& e : j["eintraege"]) titel.push_back(e["titel"]);
    EXPECT_EQ(titel, f.titel) << f.name;
    // A file that is read must come with an empty hint list, not just one without errors.
    if (!f.hinweis.empty()) {
      EXPECT_EQ(j["hinweise"], nlohmann::ordered_json::array({f.hinweis})) << f.name;
    } else {
      EXPECT_EQ(j["hinweise"], nlohmann::ordered_json::array()) << f.name;
    }
  }
}

}  // namespace
