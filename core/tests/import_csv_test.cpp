/*
 * Checks CSV import from text to entries. It covers the tokenizer csv_zeilen, which splits text
 * into rows of cells, and the header vocabulary feld_fuer, which maps column titles to fields. It
 * also covers format detection, the choice of separator, and lesen, which builds import entries,
 * the column mapping and file-level notes. Every reading uses kHeute as today, so relative dates
 * and past-due flags are fixed. Row numbers in notes count records, with the header as row 1.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/csv.h"
#include "import/lesen.h"
#include "import_hilfe.h"

namespace {

using kh_core::Datum;
using kh_core::import::Feld;
using kh_core::import::Format;
using kh_core::import::ImportEintrag;
using kh_core::intervall::Einheit;
using Zeilen = std::vector<std::vector<std::string>>;
using kh_import_test::Hinweise;
using Spalten = std::vector<std::pair<std::string, std::string>>;

using kh_import_test::D;
using kh_import_test::kHeute;

kh_core::import::Leseergebnis lies(std::string_view text, std::string_view name = "liste.csv") {
  return kh_core::import::lesen(text, name, kHeute);
}

// One tokenizer case: the input text, the separator handed in and the rows expected.
struct TokenFall {
  const char* name;
  std::string text;
  char trenner;
  Zeilen erwartet;
};

TEST(ImportCsvZeilen, Tokenizer) {
  // A doubled quote inside quotes is one quote. A quote may open mid-cell, and text after a
  // closing quote joins the same cell. CR, LF and CRLF each end a row outside quotes. Rows of only
  // separators and blanks vanish, but cells keep their spaces, and an unclosed quote runs to the
  // end of the text.
  const TokenFall faelle[] = {
      {"Anführung und Verdopplung", "a;\"b;c\";\"d\"\"e\"", ';', {{"a", "b;c", "d\"e"}}},
      {"Zeilenumbruch in Anführung", "\"x\ny\";z\nq", ';', {{"x\ny", "z"}, {"q"}}},
      {"CRLF und einzelnes CR", "a\r\nb\rc", ';', {{"a"}, {"b"}, {"c"}}},
      {"leere Zeilen fallen weg", "a\n;;\n\n  ; \nb\n", ';', {{"a"}, {"b"}}},
      {"Text nach schließender Anführung", "\"ab\"c,d", ',', {{"abc", "d"}}},
      {"Anführung mitten in Zelle", "ab\"c,d\"e", ',', {{"abc,de"}}},
      {"Anführung am Textende", "a,\"b\"", ',', {{"a", "b"}}},
      {"offene Anführung bis zum Ende", "a,\"b\nc", ',', {{"a", "b\nc"}}},
      {"Zellen werden nicht getrimmt", " a ,b", ',', {{" a ", "b"}}},
      {"Tabulator", "a\tb;c", '\t', {{"a", "b;c"}}},
      {"leer", "", ',', {}},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(kh_core::import::csv_zeilen(f.text, f.trenner), f.erwartet) << f.name;
  }
}

// The tokenizer skips plain text eight bytes at a time: every separator, quote and line end
// must be found wherever it falls in such a word.
TEST(ImportCsvZeilen, FindetTrennerAnJederStelle) {
  // k from 1 to 19 moves each mark across every offset within an eight-byte word; b is three
  // longer than a, so the marks do not line up.
  for (std::size_t k = 1; k < 20; ++k) {
    const std::string a(k, 'a');
    const std::string b(k + 3, 'b');
    const std::string text = a + ";" + b + "\n\"" + a + "\"" + b + "\r\n" + b + "\r" + a + "\"x\"";
    // The expected rows come from the same pieces: a separator row, a quoted part glued to plain
    // text, a row ended by a lone CR, and a closing quoted part glued to plain text.
    const Zeilen erwartet = {{a, b}, {a + b}, {b}, {a + "x"}};
    EXPECT_EQ(kh_core::import::csv_zeilen(text, ';'), erwartet) << k;
  }
}

struct KopfFall {
  const char* kopf;
  std::optional<Feld> feld;
};

TEST(ImportFeldFuer, Vokabular) {
  // Matching ignores case and surrounding space, as with ' DATUM ', but not added words: 'Datum
  // der Prüfung' and 'Link zur Anleitung' map to nothing. 'Status der Aufgabe' maps to the title,
  // as do several plain task words.
  const KopfFall faelle[] = {
      {"Letzte Wartung", Feld::ZuletztErledigt},
      {"last_done", Feld::ZuletztErledigt},
      {"Completed", Feld::ZuletztErledigt},
      {"Nächste Wartung", Feld::Faellig},
      {"Due date", Feld::Faellig},
      {" DATUM ", Feld::Faellig},
      {"Datum der Prüfung", std::nullopt},
      {"Wiederholung", Feld::Intervall},
      {"Report", Feld::Kategorie},
      {"Raum", Feld::Kategorie},
      {"Zuständig", Feld::Zustaendig},
      {"Assigned-To", Feld::Zustaendig},
      {"Prio", Feld::Prioritaet},
      {"URL", Feld::Link},
      {"Link zur Anleitung", std::nullopt},
      {"Notiz", Feld::Beschreibung},
      {"Status", Feld::Status},
      {"Status der Aufgabe", Feld::Titel},
      {"Aufgabe", Feld::Titel},
      {"Betreff", Feld::Titel},
      {"Wartung", Feld::Titel},
      {"Spalte 7", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(kh_core::import::feld_fuer(f.kopf), f.feld) << "'" << f.kopf << "'";
  }
  // bezeichnung gives the label shown for a field; for Status the label also says done rows are
  // skipped.
  EXPECT_EQ(kh_core::import::bezeichnung(Feld::Status), "Status (Erledigte werden übersprungen)");
  EXPECT_EQ(kh_core::import::bezeichnung(Feld::ZuletztErledigt), "Zuletzt erledigt");
}

TEST(ImportErkennung, Formate) {
  struct Fall {
    const char* name;
    std::string text;
    std::string datei;
    Format format;
  };
  const Fall faelle[] = {
      {"zwei BOMs vor Kalender", "\xEF\xBB\xBF\xEF\xBB\xBF BEGIN:VCALENDAR\n", "", Format::Ics},
      {"Name .ICS", "Titel\nx\n", "Kalender.ICS", Format::Ics},
      {"kleingeschriebener Kalenderkopf ist CSV", "begin:vcalendar\n", "", Format::Csv},
      {"ENEX am Namen", "x", "notizen.enex", Format::Evernote},
      {"ENEX am Inhalt", "<?xml version=\"1.0\"?>\n<en-export>", "", Format::Evernote},
      {"Todoist klein", "type,content,priority\ntask,a,1\n", "aufgaben.csv", Format::Todoist},
      {"Todoist in Anführung", "\"TYPE\",\"CONTENT\"\r\n", "", Format::Todoist},
      {"Semikolon ist CSV", "TYPE;CONTENT\n", "", Format::Csv},
      {"leer", "", "", Format::Csv},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(lies(f.text, f.datei).format, f.format) << f.name;
  }
  // Empty input gives no entries and the single note that the file is empty.
  auto leer = lies("");
  EXPECT_TRUE(leer.eintraege.empty());
  EXPECT_EQ(leer.hinweise, Hinweise{"Die Datei ist leer."});
}

TEST(ImportCsv, TrennerWahl) {
  // Ties go to the later of ";", tab, ",".
  auto komma = lies("Titel;Fällig,Kategorie\na;b,c\n");
  // 'Titel;Fällig,Kategorie' has one semicolon and one comma, so the comma wins the tie.
  // 'Titel;Fällig' stays one column and maps to the due-date field.
  EXPECT_EQ(komma.spalten, (Spalten{{"Titel;Fällig", "Fällig"}, {"Kategorie", "Kategorie"}}));
  auto semikolon = lies("Titel;Fällig\na;1.2.2025\n");
  EXPECT_EQ(semikolon.spalten, (Spalten{{"Titel", "Titel"}, {"Fällig", "Fällig"}}));
  // One tab against one semicolon: tab wins, and the column 'Fällig;x' maps to the due-date field.
  auto tab = lies("Titel\tFällig;x\na\t1.2.2025;y\n");
  EXPECT_EQ(tab.spalten, (Spalten{{"Titel", "Titel"}, {"Fällig;x", "Fällig"}}));
}

TEST(ImportCsv, KopfUndSpalten) {
  // 'Nächste Fälligkeit' maps to the due date, which is read day first as 1 July.
  auto r = lies("Aufgabe;Zuständig;Nächste Fälligkeit;Spalte X\nRasen;Ana;01.07.2024;q\n");
  EXPECT_EQ(r.spalten, (Spalten{{"Aufgabe", "Titel"}, {"Zuständig", "Zuständig"},
                                {"Nächste Fälligkeit", "Fällig"}}));
  // Columns without a known field are left out of spalten and named in one file-level note.
  EXPECT_EQ(r.hinweise, Hinweise{"Nicht übernommen: Spalte X"});
  ASSERT_EQ(r.eintraege.size(), 1u);
  EXPECT_EQ(r.eintraege[0].person, "Ana");
  EXPECT_EQ(r.eintraege[0].faellig, D("2024-07-01"));
}

TEST(ImportCsv, ErsatzTitelspalte) {
  auto r = lies("Notiz;Beschreibung\nA;B\n");
  // With no title column, the Beschreibung column becomes the title, and 'Notiz' keeps the
  // description field; a note names the column used.
  EXPECT_EQ(r.spalten, (Spalten{{"Notiz", "Beschreibung"}, {"Beschreibung", "Titel"}}));
  EXPECT_EQ(r.hinweise, Hinweise{"Keine Spalte „Titel“ gefunden – verwende „Beschreibung“."});
  ASSERT_EQ(r.eintraege.size(), 1u);
  EXPECT_EQ(r.eintraege[0].titel, "B");
  EXPECT_EQ(r.eintraege[0].beschreibung, "A");
}

TEST(ImportCsv, KopfOhneFreieSpalteHatKeinenTitel) {
  // When every header names some other field, no column is left for the title, so no row is taken
  // and the note says nothing was found.
  auto r = lies("Fällig;Kategorie\n01.07.2024;Haus\n");
  EXPECT_TRUE(r.eintraege.empty());
  EXPECT_EQ(r.spalten, (Spalten{{"Fällig", "Fällig"}, {"Kategorie", "Kategorie"}}));
  EXPECT_EQ(r.hinweise, Hinweise{"Keine Einträge gefunden."});
}

TEST(ImportCsv, OhneKopf) {
  // A first line that names no field is read as data: it heads the title column in spalten and is
  // still the first entry, with no note.
  auto r = lies("Dachrinne reinigen\nRasen mähen\n");
  EXPECT_EQ(r.spalten, (Spalten{{"Dachrinne reinigen", "Titel"}}));
  EXPECT_TRUE(r.hinweise.empty());
  ASSERT_EQ(r.eintraege.size(), 2u);
  EXPECT_EQ(r.eintraege[0].titel, "Dachrinne reinigen");
  EXPECT_EQ(r.eintraege[1].titel, "Rasen mähen");
}

TEST(ImportCsv, Zeilenregeln) {
  auto r = lies(
      "Titel,Status,Priorität,Kategorie,Fällig,Intervall,Zuletzt erledigt\n"
      "erledigt,Erledigt,,,,,\n"                          // left out
      "bleibt,erledigt am 3.5.,X,\"Haus, Garten\",,,\n"   // row 3
      "Ja-Prio,,Ja,;,,,\n"                                // row 4
      "Eins,,1,,nächste Woche,,\n"                        // row 5
      "Jahr,,,,,jährlich,01.04.2023\n"                    // row 6
      "Gestern,,,,09.06.2024,,\n"                         // row 7
      "Heute,,,,10.06.2024,einmalig,\n"                   // row 8
      "Alt wiederkehrend,,,,01.01.2020,monatlich,\n"      // row 9
      "Komisch,,,,,3x,gestern\n"                          // row 10
      ",,,,,,\n"                                          // dropped by the tokenizer
      "   ,x,,,,,\n");                                    // row 11: blank title
  // Only a status of plain 'Erledigt' skips a row, so 'erledigt am 3.5.' is kept. The row with a
  // blank title drops out.
  std::vector<std::string> titel;
  for (const auto& e : r.eintraege) titel.push_back(e.titel);
  ASSERT_EQ(titel, (std::vector<std::string>{"bleibt", "Ja-Prio", "Eins", "Jahr", "Gestern",
                                             "Heute", "Alt wiederkehrend", "Komisch"}));
  const auto& bleibt = r.eintraege[0];
  // 'X' and 'Ja' mark high priority while '1' does not. The quoted category keeps only 'Haus', and
  // a category of just ';' gives none.
  EXPECT_TRUE(bleibt.hoch);
  EXPECT_EQ(bleibt.kategorie, "Haus");
  EXPECT_TRUE(r.eintraege[1].hoch);
  EXPECT_FALSE(r.eintraege[1].kategorie);
  const auto& eins = r.eintraege[2];
  EXPECT_FALSE(eins.hoch);
  EXPECT_FALSE(eins.faellig);
  // An unreadable date leaves the field empty and puts the note on the entry, naming row 5.
  EXPECT_EQ(eins.hinweise, Hinweise{"Zeile 5: Datum „nächste Woche“ nicht lesbar"});
  const auto& jahr = r.eintraege[3];
  // With only a last-done date and a yearly interval, the due date is last done plus a year:
  // 01.04.2023 gives 2024-04-01, which is not flagged as past.
  EXPECT_EQ(jahr.faellig, D("2024-04-01"));
  EXPECT_EQ(jahr.intervall_einheit, Einheit::Jahre);
  EXPECT_FALSE(jahr.vergangen);
  // kHeute is 10 June 2024, so 09.06.2024 is flagged as past and 10.06.2024 is not; 'einmalig' as
  // an interval adds no note.
  EXPECT_TRUE(r.eintraege[4].vergangen);
  EXPECT_FALSE(r.eintraege[5].vergangen);
  EXPECT_TRUE(r.eintraege[5].hinweise.empty());
  // Generic CSV rows keep the due date of the file even when it is past.
  const auto& alt = r.eintraege[6];
  EXPECT_EQ(alt.faellig, D("2020-01-01"));
  EXPECT_FALSE(alt.vergangen);
  // Each problem gets its own note on the entry, and an unknown interval falls back to one-off.
  // The date note comes first even though its column is last.
  EXPECT_EQ(r.eintraege[7].hinweise,
            (Hinweise{"Zeile 10: Datum „gestern“ nicht lesbar",
                      "Zeile 10: Intervall „3x“ nicht erkannt – wird einmalig"}));
  // Problems within rows never reach the file-level notes.
  EXPECT_TRUE(r.hinweise.empty());
}

// Text lists as users pick them: lines that begin with a number in brackets are rows, not a
// JSON export; a Ctrl+Z line at the end, with or without a line break after it, is no row.
TEST(ImportCsv, TextlistenMitKlammernUndEndmarke) {
  struct Fall {
    const char* name;
    std::string text;
    std::vector<std::string> titel;
  };
  // Without a header, each first cell is a whole title, brackets included; the 'Aufgabe' header
  // line is no entry.
  const Fall faelle[] = {
      {"Klammern", "[1] Heizung entlüften;Haus;jährlich\n[2] Dachrinne reinigen;Haus;\n",
       {"[1] Heizung entlüften", "[2] Dachrinne reinigen"}},
      {"Klammern ohne Zeilenende", "[1] Heizung entlüften;Haus\r\n[2] Dachrinne reinigen;Haus",
       {"[1] Heizung entlüften", "[2] Dachrinne reinigen"}},
      {"Ctrl+Z mit Zeilenende", "Aufgabe\r\nÖlwechsel\r\nFenster\r\n\x1a\r\n",
       {"Ölwechsel", "Fenster"}},
      {"Ctrl+Z mit LF", "Aufgabe\nÖlwechsel\n\x1a\n", {"Ölwechsel"}},
      {"Ctrl+Z allein", "Aufgabe\nÖlwechsel\n\x1a", {"Ölwechsel"}},
  };
  for (const Fall& f : faelle) {
    const auto r = lies(f.text);
    std::vector<std::string> titel;
    for (const auto& e : r.eintraege) titel.push_back(e.titel);
    EXPECT_EQ(titel, f.titel) << f.name;
    // The message shows the first note so a failing case tells what was reported.
    EXPECT_TRUE(r.hinweise.empty()) << f.name << ": " << (r.hinweise.empty() ? "" : r.hinweise[0]);
  }
}

TEST(ImportCsv, ZeilennummerZaehltDatensaetze) {
  // The quoted cell spans two lines, yet the next record is row 3, so notes count records, not
  // physical lines.
  auto r = lies("Titel;Fällig\n\"zwei\nZeilen\";1.1.2024\nb;kaputt\n");
  ASSERT_EQ(r.eintraege.size(), 2u);
  EXPECT_EQ(r.eintraege[1].hinweise, Hinweise{"Zeile 3: Datum „kaputt“ nicht lesbar"});
}

TEST(ImportCsv, TabellenExportMitBomUndSemikolon) {
  // As a spreadsheet program saves it: BOM, semicolons, CRLF, quoted cells.
  const std::string text =
      "\xEF\xBB\xBF"
      "Aufgabe;Bereich;Intervall;Zuletzt erledigt;Priorität;Notiz;Zuständig;Link\r\n"
      "Heizung entlüften;Haus;jährlich;15.10.2023;;\"vor dem Winter; alle Räume\";Ana;\r\n"
      "Rauchmelder testen;Haus;alle 3 Monate;;hoch;;;https://example.org/rm\r\n"
      "\"Öl \"\"5W-30\"\" prüfen\";Auto;monatlich;01.05.2024;;;Ben;\r\n"
      ";;;;;;;\r\n";
  auto r = lies(text, "Wartung.csv");
  EXPECT_EQ(r.format, Format::Csv);
  // No notes at all: each of the eight headers maps to a field.
  EXPECT_TRUE(r.hinweise.empty());
  ASSERT_EQ(r.eintraege.size(), 3u);
  EXPECT_EQ(r.spalten.front(), (std::pair<std::string, std::string>{"Aufgabe", "Titel"}));
  EXPECT_EQ(r.spalten.size(), 8u);
  const auto& heizung = r.eintraege[0];
  // The semicolon inside quotes stays part of the description.
  EXPECT_EQ(heizung.beschreibung, "vor dem Winter; alle Räume");
  // The due date is last done plus the yearly interval.
  EXPECT_EQ(heizung.faellig, D("2024-10-15"));
  EXPECT_EQ(heizung.zuletzt, D("2023-10-15"));
  EXPECT_EQ(heizung.person, "Ana");
  const auto& rauch = r.eintraege[1];
  EXPECT_TRUE(rauch.hoch);
  // 'alle 3 Monate' gives a count of 3. With no last-done date the due date stays empty, and
  // 'hoch' sets high priority.
  EXPECT_EQ(rauch.intervall_anzahl, 3u);
  EXPECT_FALSE(rauch.faellig);
  EXPECT_EQ(rauch.link, "https://example.org/rm");
  // Doubled quotes in a quoted cell become single quotes.
  EXPECT_EQ(r.eintraege[2].titel, "Öl \"5W-30\" prüfen");
  // Monthly from 01.05.2024 gives 1 June.
  EXPECT_EQ(r.eintraege[2].faellig, D("2024-06-01"));
}

TEST(ImportCsv, LimitZaehltWeiterOhneZuSpeichern) {
  std::string text = "Titel\n";
  for (int i = 0; i < 30; ++i) text += "Zeile " + std::to_string(i) + "\n";
  // The fourth argument caps how many entries are stored, while anzahl still counts all 30 rows.
  auto r = kh_core::import::lesen(text, "x.csv", kHeute, 10);
  EXPECT_EQ(r.anzahl, 30u);
  EXPECT_EQ(r.eintraege.size(), 10u);
  auto alle = kh_core::import::lesen(text, "x.csv", kHeute);
  EXPECT_EQ(alle.anzahl, 30u);
  EXPECT_EQ(alle.eintraege.size(), 30u);
}

TEST(ImportCsv, LimitZaehltNurZeilenDieUebernommenWuerden) {
  // Every third row is done and every fifth has a blank title: 30 rows, 16 that count, before
  // and after the limit alike.
  std::string text = "Titel;Status\n";
  // Blank titles fall on i = 0, 5, 10, 15, 20 and 25 (six rows) and done rows on multiples of 3
  // (ten rows). Rows 0 and 15 are both, so 6 + 10 - 2 = 14 drop out and 16 remain. A leading space
  // does not stop ' Erledigt' counting as done.
  for (int i = 0; i < 30; ++i)
    text += (i % 5 == 0 ? std::string(" \t") : "Zeile " + std::to_string(i)) + ";" +
            (i % 3 == 0 ? " Erledigt" : "offen") + "\n";
  // A limit of 0 stores nothing, 4 cuts short, 16 matches exactly and kein_limit stores all;
  // anzahl is 16 each time.
  for (std::size_t grenze : {std::size_t{0}, std::size_t{4}, std::size_t{16}, kh_core::import::kein_limit}) {
    auto r = kh_core::import::lesen(text, "x.csv", kHeute, grenze);
    EXPECT_EQ(r.anzahl, 16u) << grenze;
    EXPECT_EQ(r.eintraege.size(), std::min<std::size_t>(grenze, 16)) << grenze;
  }
}

}  // namespace
