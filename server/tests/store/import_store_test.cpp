/*
 * Tests the two import steps and how they fit together. import_vorschau parses raw file text into
 * candidate entries, with a detected format, a column mapping and duplicate marks, and writes
 * nothing. importieren then writes a chosen list of ImportEintrag rows in one transaction,
 * creating missing categories and persons. The fixture's wrapper passes 0 as the third
 * ImportEingabe field and uses the fixture's heute. The tests cover the 5000-entry limit on both
 * steps, name matching, parent references, interval computation, the source label per format, and
 * the full rollback when one row is refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/eingabe.h"
#include "store/eintrag_schreiben.h"
#include "store/import.h"
#include "store/personen.h"
#include "test_hilfe.h"

namespace {

using kh_core::import::Format;
using kh_core::import::ImportEintrag;
using kh_core::intervall::Einheit;
using kh_server::store::Fehler;
using kh_server::store::ImportEingabe;

// Builds an import row that has only a title; every other field keeps the default of
// ImportEintrag.
ImportEintrag zeile(std::string titel) {
  ImportEintrag e;
  e.titel = std::move(titel);
  return e;
}

class ImportStoreTest : public kh_test::DatenbankTest {
 protected:
  // Creates an entry through the regular store writer, so it counts as existing data for duplicate
  // checks. On failure the expectation records the store's message and the helper returns id 0.
  int64_t eintrag(const std::string& titel) {
    kh_server::store::EintragEingabe e;
    e.titel = titel;
    auto r = kh_server::store::eintrag_anlegen(db, e, heute);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.fehler().text());
    return r.ok() ? r->id : 0;
  }
  // Row count of a table as text. The table name is pasted into the SQL, so it is only called with
  // fixed names.
  std::string anzahl(const std::string& tabelle) { return wert("SELECT count(*) FROM " + tabelle); }
  // The format defaults to Csv, so tests that do not care about the source get the label "Import
  // CSV".
  kh_server::store::Ergebnis<kh_server::store::ImportErgebnis> importieren(
      std::vector<ImportEintrag> zeilen, Format format = Format::Csv) {
    return kh_server::store::importieren(db, ImportEingabe{format, std::move(zeilen), 0}, heute);
  }
};

// One header line "Titel" plus n data lines, so the preview sees exactly n entries, e.g. n = 2
// gives "Titel\nAufgabe 0\nAufgabe 1\n".
std::string titelliste(std::size_t n) {
  std::string t = "Titel\n";
  for (std::size_t i = 0; i < n; ++i) t += "Aufgabe " + std::to_string(i) + "\n";
  return t;
}

// 5000 entries pass; 5001 are refused as Ungueltig with a message naming both the count and the
// limit.
TEST_F(ImportStoreTest, VorschauGrenze) {
  auto genau = kh_server::store::import_vorschau(db, titelliste(5000), "a.csv", heute);
  ASSERT_TRUE(genau.ok()) << genau.fehler().text();
  EXPECT_EQ(genau->eintraege.size(), 5000u);
  auto zu_viele = kh_server::store::import_vorschau(db, titelliste(5001), "a.csv", heute);
  ASSERT_FALSE(zu_viele.ok());
  EXPECT_EQ(zu_viele.fehler().art(), Fehler::Art::Ungueltig);
  EXPECT_EQ(zu_viele.fehler().text(), "Die Datei enthält 5001 Einträge – höchstens 5000 auf einmal.");
  // The true count is named even far past the limit.
  auto riesig = kh_server::store::import_vorschau(db, titelliste(123456), "a.csv", heute);
  ASSERT_FALSE(riesig.ok());
  EXPECT_EQ(riesig.fehler().text(),
            "Die Datei enthält 123456 Einträge – höchstens 5000 auf einmal.");
}

// Existing data: four entries, one set to erledigt and one to geloescht through raw SQL. The
// expected marks show that titles match ignoring case, including umlauts (ÖLWECHSEL against
// Ölwechsel). A trailing &nbsp; makes a title count as different. Done and deleted entries are not
// duplicates.
TEST_F(ImportStoreTest, VorschauMarkiertDoppelte) {
  eintrag("Filter wechseln");
  eintrag("Ölwechsel");
  int64_t erledigt = eintrag("Rasen mähen");
  int64_t geloescht = eintrag("Hecke schneiden");
  sql("UPDATE eintraege SET status='erledigt' WHERE id=" + std::to_string(erledigt));
  sql("UPDATE eintraege SET status='geloescht' WHERE id=" + std::to_string(geloescht));
  const std::string enex =
      "<en-export>"
      "<note><title>filter wechseln</title></note>"
      "<note><title>FILTER WECHSELN</title></note>"
      "<note><title>Filter wechseln&nbsp;</title></note>"
      "<note><title>ÖLWECHSEL</title></note>"
      "<note><title>Rasen mähen</title></note>"
      "<note><title>Hecke schneiden</title></note>"
      "</en-export>";
  // The file name is empty, so the preview must recognise the format from the content alone.
  auto v = kh_server::store::import_vorschau(db, enex, "", heute);
  ASSERT_TRUE(v.ok()) << v.fehler().text();
  std::vector<bool> doppelt;
  for (const auto& e : v->eintraege) doppelt.push_back(e.doppelt);
  EXPECT_EQ(doppelt, (std::vector<bool>{true, true, false, true, false, false}));
  // Still four rows: the preview left the table untouched.
  EXPECT_EQ(anzahl("eintraege"), "4");
}

// Semicolon-separated text with the headers Aufgabe and Raum. These map to Titel and Kategorie and
// appear as pairs in spalten. Every field is serialised, with unset ones as null, false or an
// empty list.
TEST_F(ImportStoreTest, VorschauJson) {
  auto v = kh_server::store::import_vorschau(db, "Aufgabe;Raum\nFenster;Bad\n", "x.csv", heute);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(kh_server::store::als_json(*v).dump(),
            R"({"format":"csv","eintraege":[{"titel":"Fenster","beschreibung":"","faellig":null,)"
            R"("intervall_anzahl":null,"intervall_einheit":null,"kategorie":"Bad","person":null,)"
            R"("hoch":false,"link":null,"zuletzt":null,"vergangen":false,"hinweise":[],)"
            R"("eltern":null,"ab_erledigung":false,"doppelt":false}],)"
            R"("spalten":[["Aufgabe","Titel"],["Raum","Kategorie"]],"hinweise":[]})");
}

// Both an empty list and 5001 rows are refused before anything is written. No row is added and no
// transaction is left open.
TEST_F(ImportStoreTest, GrenzenSchreibenNichts) {
  auto leer = importieren({});
  ASSERT_FALSE(leer.ok());
  EXPECT_EQ(leer.fehler().text(), "Keine Einträge ausgewählt.");
  auto zu_viele = importieren(std::vector<ImportEintrag>(5001, zeile("x")));
  ASSERT_FALSE(zu_viele.ok());
  EXPECT_EQ(zu_viele.fehler().text(), "Höchstens 5000 Einträge auf einmal.");
  EXPECT_EQ(anzahl("eintraege"), "0");
  EXPECT_FALSE(db.in_transaktion());
}

// Setup renames the seeded category Haus to HAUS and creates the person Oma, then archives her.
// Names match after trimming and ignoring case. Rows b and c reuse the Werkstatt created for row
// a, and " ben " reuses Ben. "Haus" finds HAUS and keeps the stored spelling. "oma" finds the
// archived Oma instead of creating a second one. Blank names leave both links unset. New names are
// reported once each, in the order they first appear.
TEST_F(ImportStoreTest, KategorienUndPersonen) {
  sql("UPDATE kategorien SET name='HAUS' WHERE name='Haus'");
  kh_server::store::PersonEingabe oma;
  oma.name = "Oma";
  auto angelegt = kh_server::store::person_anlegen(db, oma);
  ASSERT_TRUE(angelegt.ok());
  oma.archiviert = true;
  ASSERT_TRUE(kh_server::store::person_aendern(db, angelegt->id, oma).ok());
  auto z = [](const char* titel, const char* kategorie, const char* person) {
    ImportEintrag e = zeile(titel);
    if (kategorie) e.kategorie = kategorie;
    if (person) e.person = person;
    return e;
  };
  auto r = importieren({z("a", "Werkstatt", "Ben"), z("b", "werkstatt", " ben "),
                        z("c", " Werkstatt ", nullptr), z("d", "Haus", "oma"),
                        z("e", "  ", ""), z("f", nullptr, "Ćira")});
  ASSERT_TRUE(r.ok()) << r.fehler().text();
  EXPECT_EQ(r->angelegt, 6u);
  EXPECT_EQ(r->kategorien_neu, std::vector<std::string>{"Werkstatt"});
  EXPECT_EQ(r->personen_neu, (std::vector<std::string>{"Ben", "Ćira"}));
  // A category created by the import gets 14 escalation days.
  EXPECT_EQ(wert("SELECT eskalation_tage FROM kategorien WHERE name='Werkstatt'"), "14");
  EXPECT_EQ(wert("SELECT count(*) FROM eintraege e JOIN kategorien k ON k.id=e.kategorie_id "
                 "WHERE k.name='Werkstatt'"),
            "3");
  EXPECT_EQ(wert("SELECT k.name FROM eintraege e JOIN kategorien k ON k.id=e.kategorie_id "
                 "WHERE e.titel='d'"),
            "HAUS");
  EXPECT_EQ(wert("SELECT p.name FROM eintraege e JOIN personen p ON p.id=e.person_id "
                 "WHERE e.titel='d'"),
            "Oma");
  EXPECT_EQ(wert("SELECT count(*) FROM personen WHERE lower(name)='oma'"), "1");
  EXPECT_EQ(wert("SELECT kategorie_id IS NULL AND person_id IS NULL FROM eintraege "
                 "WHERE titel='e'"),
            "1");
}

// eltern is a position in the imported list. B's 0 links it to A. C's 5 lies past the end and D's
// 3 is its own position, so both are dropped, and A, C and D end up with no parent, giving the
// count 3. The import still succeeds.
TEST_F(ImportStoreTest, ElternNurAufFruehereZeilen) {
  ImportEintrag b = zeile("B"), c = zeile("C"), d = zeile("D");
  b.eltern = 0;
  c.eltern = 5;
  d.eltern = 3;  // its own position
  auto r = importieren({zeile("A"), b, c, d});
  ASSERT_TRUE(r.ok()) << r.fehler().text();
  EXPECT_EQ(wert("SELECT p.titel FROM eintraege e JOIN eintraege p ON p.id=e.eltern_id "
                 "WHERE e.titel='B'"),
            "A");
  EXPECT_EQ(wert("SELECT count(*) FROM eintraege WHERE eltern_id IS NULL"), "3");
}

// How the recurrence basis is chosen. A last-done date (zuletzt) gives ab_erledigung. Without it
// the basis is fix_ab_faelligkeit, unless ab_erledigung is set on the row. The due date given is
// stored unchanged. On the one-off row, vergangen and hinweise do not stop the write, and hoch is
// stored as prioritaet hoch.
TEST_F(ImportStoreTest, FelderUndBerechnung) {
  ImportEintrag mit_zuletzt = zeile("zuletzt");
  mit_zuletzt.intervall_anzahl = 2;
  mit_zuletzt.intervall_einheit = Einheit::Wochen;
  mit_zuletzt.faellig = kh_test::datum("2027-03-20");
  mit_zuletzt.zuletzt = kh_test::datum("2027-03-06");
  ImportEintrag fix = mit_zuletzt;
  fix.titel = "fix";
  fix.zuletzt.reset();
  ImportEintrag nach_erledigung = fix;
  nach_erledigung.titel = "ab";
  nach_erledigung.ab_erledigung = true;
  ImportEintrag einmalig = zeile("einmalig");
  einmalig.beschreibung = "Text";
  einmalig.hoch = true;
  einmalig.link = "https://example.org";
  einmalig.faellig = kh_test::datum("2027-01-01");
  einmalig.vergangen = true;
  einmalig.hinweise = {"egal"};
  auto r = importieren({mit_zuletzt, fix, nach_erledigung, einmalig}, Format::Todoist);
  ASSERT_TRUE(r.ok()) << r.fehler().text();
  EXPECT_EQ(wert("SELECT iv_berechnung FROM eintraege WHERE titel='zuletzt'"), "ab_erledigung");
  EXPECT_EQ(wert("SELECT iv_berechnung FROM eintraege WHERE titel='fix'"), "fix_ab_faelligkeit");
  EXPECT_EQ(wert("SELECT iv_berechnung FROM eintraege WHERE titel='ab'"), "ab_erledigung");
  EXPECT_EQ(wert("SELECT iv_anzahl || iv_einheit || faellig FROM eintraege WHERE titel='fix'"),
            "2wochen2027-03-20");
  EXPECT_EQ(wert("SELECT beschreibung || prioritaet || link || faellig || quelle || "
                 "(iv_anzahl IS NULL) FROM eintraege WHERE titel='einmalig'"),
            "Texthochhttps://example.org2027-01-01Import Todoist1");
}

// Each format stores its own source label. Each row's title is that label, so the query can find
// the row again.
TEST_F(ImportStoreTest, QuelleJeFormat) {
  const std::pair<Format, const char*> faelle[] = {{Format::Csv, "Import CSV"},
                                                   {Format::Ics, "Import Kalender"},
                                                   {Format::Todoist, "Import Todoist"},
                                                   {Format::Evernote, "Import Evernote"}};
  for (auto [format, quelle] : faelle) {
    auto r = importieren({zeile(quelle)}, format);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(wert("SELECT quelle FROM eintraege WHERE titel='" + std::string(quelle) + "'"),
              quelle);
  }
}

// The third row's title is only spaces, so it is refused, and the error quotes that title. The new
// category from row A and the new person from row B are rolled back with the entries. No
// transaction stays open, and the next import on the same connection works.
TEST_F(ImportStoreTest, AbgelehnteZeileNimmtAllesZurueck) {
  ImportEintrag a = zeile("A"), b = zeile("B"), dritte = zeile("   ");
  a.kategorie = "Neu";
  b.person = "Neue Person";
  auto r = importieren({a, b, dritte, zeile("D"), zeile("E")});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fehler().art(), Fehler::Art::Ungueltig);
  EXPECT_EQ(r.fehler().text(), "„   “: Bitte einen Titel eingeben.");
  EXPECT_EQ(anzahl("eintraege"), "0");
  EXPECT_EQ(wert("SELECT count(*) FROM kategorien WHERE name='Neu'"), "0");
  EXPECT_EQ(wert("SELECT count(*) FROM personen"), "0");
  EXPECT_FALSE(db.in_transaktion());
  // The connection is usable afterwards.
  auto danach = importieren({zeile("ok")});
  ASSERT_TRUE(danach.ok()) << danach.fehler().text();
  EXPECT_EQ(danach->angelegt, 1u);
}

// A monthly VTODO starting 2027-01-01 is previewed with due date 2027-04-01, a date that keeps the
// monthly rhythm. Passing the preview's entry and format straight to importieren stores the unit
// monate, the source "Import Kalender" and the new category Keller.
TEST_F(ImportStoreTest, VorschauUndImportZusammen) {
  const std::string ics =
      "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nSUMMARY:Zähler\r\nDTSTART:20270101\r\n"
      "RRULE:FREQ=MONTHLY\r\nCATEGORIES:Keller\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
  auto v = kh_server::store::import_vorschau(db, ics, "k.ics", heute);
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v->eintraege.size(), 1u);
  EXPECT_EQ(v->eintraege[0].eintrag.faellig, kh_test::datum("2027-04-01"));
  auto r = importieren({v->eintraege[0].eintrag}, v->format);
  ASSERT_TRUE(r.ok()) << r.fehler().text();
  EXPECT_EQ(r->kategorien_neu, std::vector<std::string>{"Keller"});
  EXPECT_EQ(wert("SELECT faellig || iv_einheit || quelle FROM eintraege"),
            "2027-04-01monateImport Kalender");
}

}  // namespace
