#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/lesen.h"
#include "import_hilfe.h"

namespace {

using kh_core::Datum;
using kh_core::import::Format;
using kh_core::intervall::Einheit;
using kh_import_test::Hinweise;

using kh_import_test::D;
using kh_import_test::kHeute;

constexpr const char* kKopf =
    "TYPE,CONTENT,DESCRIPTION,PRIORITY,INDENT,AUTHOR,RESPONSIBLE,DATE,DATE_LANG,TIMEZONE,"
    "DURATION,DURATION_UNIT\n";

// Reads the header plus the given rows as a file named Haushalt.csv, with kHeute as today.
kh_core::import::Leseergebnis lies(const std::string& zeilen) {
  return kh_core::import::lesen(kKopf + zeilen, "Haushalt.csv", kHeute);
}

// Uses CRLF line ends and every row kind: 12 data rows yield 6 entries, because section, note,
// empty and meta rows make no entry of their own.
TEST(ImportTodoist, VorlageMitAbschnittenUndUnteraufgaben) {
  const std::string text =
      "TYPE,CONTENT,DESCRIPTION,PRIORITY,INDENT,AUTHOR,RESPONSIBLE,DATE,DATE_LANG,TIMEZONE,"
      "DURATION,DURATION_UNIT\r\n"
      "section,Garten,,,,,,,,,,\r\n"
      "task,Rasen mähen @draußen @sommer,Mit Fangkorb,1,1,Ana (12345),Ben (678),every 2 weeks "
      "starting jun 1,de,Europe/Berlin,,\r\n"
      "task,Kante schneiden,,4,2,Ana (12345),,,de,Europe/Berlin,,\r\n"
      "note,Schere schärfen,,,,,,,,,,\r\n"
      "note,Und ölen,,,,,,,,,,\r\n"
      ",,,,,,,,,,,\r\n"
      "section,Haus,,,,,,,,,,\r\n"
      "task,Fenster putzen,,2,2,Ana (12345),,15 jul,de,Europe/Berlin,,\r\n"
      "task,Filter,,4,1,,,every! 3 days,en,,,\r\n"
      "task,@nur,,4,1,,,bald,en,,,\r\n"
      "Task,Großschreibung,,4,1,,,,en,,,\r\n"
      "meta,view_style=list,,,,,,,,,,\r\n";
  auto r = kh_core::import::lesen(text, "Haushalt.csv", kHeute);
  EXPECT_EQ(r.format, Format::Todoist);
  EXPECT_TRUE(r.spalten.empty());
  ASSERT_EQ(r.eintraege.size(), 6u);
  const auto& rasen = r.eintraege[0];
  // The @labels are stripped from the title. PRIORITY 1 sets hoch, while 4 leaves it off, and the
  // name before the parenthesised id in RESPONSIBLE becomes the person.
  EXPECT_EQ(rasen.titel, "Rasen mähen");
  EXPECT_EQ(rasen.beschreibung, "Mit Fangkorb");
  EXPECT_EQ(rasen.kategorie, "Garten");
  EXPECT_EQ(rasen.person, "Ben");
  EXPECT_TRUE(rasen.hoch);
  // every 2 weeks gives count 2 in weeks; without a ! mark the series is not counted from
  // completion.
  EXPECT_EQ(rasen.intervall_anzahl, 2u);
  EXPECT_EQ(rasen.intervall_einheit, Einheit::Wochen);
  // jun 1 has passed this year, so the start is 2025-06-01, which lies ahead: nothing to move.
  EXPECT_EQ(rasen.faellig, D("2025-06-01"));
  EXPECT_FALSE(rasen.ab_erledigung);
  const auto& kante = r.eintraege[1];
  // INDENT 2 makes this a child of entry 0, the last top-level task. Both notes that follow join
  // its description with a blank line between them.
  EXPECT_EQ(kante.eltern, 0u);
  EXPECT_FALSE(kante.hoch);
  EXPECT_FALSE(kante.person);
  EXPECT_EQ(kante.beschreibung, "Schere schärfen\n\nUnd ölen");
  const auto& fenster = r.eintraege[2];
  EXPECT_EQ(fenster.kategorie, "Haus");
  EXPECT_FALSE(fenster.eltern);  // after a section, before any top-level task
  EXPECT_EQ(fenster.faellig, D("2024-07-15"));
  const auto& filter = r.eintraege[3];
  EXPECT_EQ(filter.intervall_anzahl, 3u);
  EXPECT_EQ(filter.intervall_einheit, Einheit::Tage);
  EXPECT_TRUE(filter.ab_erledigung);
  EXPECT_EQ(filter.faellig, kHeute);
  // A title that is only a label keeps the label. An unknown date puts the hint on the entry, not
  // on the result.
  const auto& nur = r.eintraege[4];
  EXPECT_EQ(nur.titel, "@nur");
  EXPECT_EQ(nur.hinweise, Hinweise{"Datum „bald“ nicht erkannt"});
  // TYPE is matched regardless of case, and the meta row after it adds nothing.
  EXPECT_EQ(r.eintraege[5].titel, "Großschreibung");
  EXPECT_TRUE(r.hinweise.empty());
}

// One DATE cell and what the entry must hold after reading it; nullopt means the entry has no
// value there.
struct DatumFall {
  const char* zelle;
  std::optional<Datum> faellig;
  std::optional<uint32_t> anzahl;
  std::optional<Einheit> einheit;
  bool ab_erledigung;
  Hinweise hinweise;
};

TEST(ImportTodoist, Datumszellen) {
  // A ! after every, ev or jeden counts the series from completion. A start given after starting
  // or ab that lies in the past moves forward by whole intervals: 01.03.2024 every 2 months steps
  // to 2024-07-01. An unreadable repetition keeps its date, becomes one-off and adds a hint.
  const DatumFall faelle[] = {
      {"every! 3 days", kHeute, 3, Einheit::Tage, true, {}},
      {"ev! 2 weeks", kHeute, 2, Einheit::Wochen, true, {}},
      {"ev 2 weeks", kHeute, 2, Einheit::Wochen, false, {}},
      {"jeden! Montag", kHeute, 1, Einheit::Wochen, true, {}},
      {"every month starting Jan 31", D("2025-01-31"), 1, Einheit::Monate, false, {}},
      {"every week starting 2024-06-01", D("2024-06-15"), 1, Einheit::Wochen, false, {}},
      {"every day at 9am", kHeute, 1, Einheit::Tage, false, {}},
      {"alle 2 Monate ab 01.03.2024", D("2024-07-01"), 2, Einheit::Monate, false, {}},
      {"every sometimes", kHeute, std::nullopt, std::nullopt, false,
       {"Wiederholung „every sometimes“ nicht erkannt – wird einmalig"}},
      {"every 3x from 2024-01-01", D("2024-01-01"), std::nullopt, std::nullopt, false,
       {"Wiederholung „every 3x from 2024-01-01“ nicht erkannt – wird einmalig"}},
      {"2024-06-01 at 10:00", D("2024-06-01"), std::nullopt, std::nullopt, false, {}},
      {"Tomorrow", D("2024-06-11"), std::nullopt, std::nullopt, false, {}},
      {"irgendwann", std::nullopt, std::nullopt, std::nullopt, false,
       {"Datum „irgendwann“ nicht erkannt"}},
      {"", std::nullopt, std::nullopt, std::nullopt, false, {}},
  };
  for (const auto& f : faelle) {
    std::string zelle = f.zelle;
    // The cell is quoted so its commas and spaces stay in one field, the eighth column, DATE.
    auto r = lies("task,Aufgabe,,4,1,,,\"" + zelle + "\",,,,\n");
    ASSERT_EQ(r.eintraege.size(), 1u) << f.zelle;
    const auto& e = r.eintraege[0];
    EXPECT_EQ(e.faellig, f.faellig) << f.zelle;
    EXPECT_EQ(e.intervall_anzahl, f.anzahl) << f.zelle;
    EXPECT_EQ(e.intervall_einheit, f.einheit) << f.zelle;
    EXPECT_EQ(e.ab_erledigung, f.ab_erledigung) << f.zelle;
    EXPECT_EQ(e.hinweise, f.hinweise) << f.zelle;
  }
}

TEST(ImportTodoist, EinzugUndNotizen) {
  auto r = lies(
      "note,vor allem,,,,,,,,,,\n"          // no row yet: dropped
      "task,A,,4,1,,,,,,,\n"
      "task,B,,4,3,,,,,,,\n"                // deeper indents attach to the last top-level task
      "task,C,,4,x,,,,,,,\n"                // unreadable indent: top-level
      "task,D,,4,+2,,,,,,,\n"
      "task,,,4,1,,,,,,,\n"                 // empty content: skipped
      "note,zu D,,,,,,,,,,\n");
  // A, B, C and D are kept. B hangs on A, and D's +2 indent hangs it on C, the last top-level task
  // before it.
  ASSERT_EQ(r.eintraege.size(), 4u);
  EXPECT_EQ(r.eintraege[1].eltern, 0u);
  EXPECT_FALSE(r.eintraege[2].eltern);
  EXPECT_EQ(r.eintraege[3].eltern, 2u);
  // The note before any task is dropped rather than given to A. The note after the skipped empty
  // task goes to D.
  EXPECT_EQ(r.eintraege[0].beschreibung, "");
  EXPECT_EQ(r.eintraege[3].beschreibung, "zu D");
}

TEST(ImportTodoist, LeereDateien) {
  auto nur_kopf = kh_core::import::lesen(kKopf, "", kHeute);
  EXPECT_EQ(nur_kopf.format, Format::Todoist);
  EXPECT_EQ(nur_kopf.hinweise, Hinweise{"Keine Aufgaben gefunden."});
  auto ohne_aufgaben = lies("section,Garten,,,,,,,,,,\n");
  EXPECT_EQ(ohne_aufgaben.hinweise, Hinweise{"Keine Aufgaben gefunden."});
}

TEST(ImportTodoist, SpaltenInBeliebigerReihenfolgeUndSchreibweise) {
  // Quoted, mixed-case headers with only three columns, in another order, are still recognised,
  // and tomorrow resolves against kHeute.
  auto r = kh_core::import::lesen("\"Type\",\"Content\",\"Date\"\ntask,Hecke,tomorrow\n", "",
                                  kHeute);
  EXPECT_EQ(r.format, Format::Todoist);
  ASSERT_EQ(r.eintraege.size(), 1u);
  EXPECT_EQ(r.eintraege[0].faellig, D("2024-06-11"));
}

}  // namespace
