#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "import/ics.h"
#include "import/lesen.h"
#include "import_hilfe.h"

namespace {

using kh_core::Datum;
using kh_core::import::Format;
using kh_core::import::ImportEintrag;
using kh_core::intervall::Einheit;
using kh_import_test::Hinweise;

using kh_import_test::D;
using kh_import_test::kHeute;

// One item built from the given lines inside a VEVENT.
std::vector<ImportEintrag> ereignis(const std::string& zeilen, const char* art = "VEVENT") {
  std::string text = "BEGIN:VCALENDAR\nBEGIN:" + std::string(art) + "\n" + zeilen + "END:" + art +
                     "\nEND:VCALENDAR\n";
  return kh_core::import::ics_lesen(text, kHeute).eintraege;
}

TEST(ImportIcs, Unescape) {
  EXPECT_EQ(kh_core::import::ics_unescape("Öl\\, Filter\\; Luft"), "Öl, Filter; Luft");
  EXPECT_EQ(kh_core::import::ics_unescape("a\\nb\\Nc"), "a\nb\nc");
  EXPECT_EQ(kh_core::import::ics_unescape("a\\\\nb"), "a\\nb");
  EXPECT_EQ(kh_core::import::ics_unescape("a\\xb\\"), "a\\xb\\");
}

TEST(ImportIcs, KalenderExportMitZeitzonenUndFaltung) {
  // As calendar programs write it: CRLF, a VTIMEZONE with its own DTSTART, TZID parameters,
  // folded lines, an alarm with its own texts, a done to-do.
  const std::string text =
      "BEGIN:VCALENDAR\r\n"
      "VERSION:2.0\r\n"
      "PRODID:-//Apple Inc.//macOS 14.5//EN\r\n"
      "BEGIN:VTIMEZONE\r\n"
      "TZID:Europe/Berlin\r\n"
      "BEGIN:DAYLIGHT\r\n"
      "DTSTART:19810329T020000\r\n"
      "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
      "END:DAYLIGHT\r\n"
      "END:VTIMEZONE\r\n"
      "BEGIN:VEVENT\r\n"
      "UID:1@example\r\n"
      "DTSTART;TZID=Europe/Berlin:20240701T090000\r\n"
      "DTEND;TZID=Europe/Berlin:20240701T100000\r\n"
      "SUMMARY:Heizungswartung mit dem Installateur und der Prüfung des Ausdehnungsgef\r\n"
      " äßes\r\n"
      "DESCRIPTION:Zeile eins\\nZeile zwei\r\n"
      "CATEGORIES:Haus,Technik\r\n"
      "URL;VALUE=URI:https://example.org/heizung\r\n"
      "BEGIN:VALARM\r\n"
      "ACTION:DISPLAY\r\n"
      "DESCRIPTION:Erinnerung\r\n"
      "SUMMARY:Alarm\r\n"
      "TRIGGER:-PT15M\r\n"
      "END:VALARM\r\n"
      "END:VEVENT\r\n"
      "BEGIN:VTODO\r\n"
      "SUMMARY:Steuer\r\n"
      "DUE;VALUE=DATE:20240531\r\n"
      "STATUS:COMPLETED\r\n"
      "END:VTODO\r\n"
      "BEGIN:VEVENT\r\n"
      "DTSTART;VALUE=DATE:20240115\r\n"
      "RRULE:FREQ=MONTHLY\r\n"
      "summary:Zähler ablesen\r\n"
      "PRIORITY:1\r\n"
      "END:VEVENT\r\n"
      "END:VCALENDAR\r\n";
  auto r = kh_core::import::lesen(text, "Kalender.ics", kHeute);
  EXPECT_EQ(r.format, Format::Ics);
  EXPECT_TRUE(r.hinweise.empty());
  EXPECT_TRUE(r.spalten.empty());
  ASSERT_EQ(r.eintraege.size(), 2u);
  const auto& heizung = r.eintraege[0];
  EXPECT_EQ(heizung.titel,
            "Heizungswartung mit dem Installateur und der Prüfung des Ausdehnungsgefäßes");
  EXPECT_EQ(heizung.beschreibung, "Zeile eins\nZeile zwei");
  EXPECT_EQ(heizung.faellig, D("2024-07-01"));
  EXPECT_EQ(heizung.kategorie, "Haus");
  EXPECT_EQ(heizung.link, "https://example.org/heizung");
  EXPECT_FALSE(heizung.wiederkehrend());
  const auto& zaehler = r.eintraege[1];
  EXPECT_EQ(zaehler.titel, "Zähler ablesen");
  EXPECT_EQ(zaehler.intervall_anzahl, 1u);
  EXPECT_EQ(zaehler.intervall_einheit, Einheit::Monate);
  EXPECT_EQ(zaehler.faellig, D("2024-06-15"));
  EXPECT_FALSE(zaehler.vergangen);
  EXPECT_TRUE(zaehler.hoch);
}

TEST(ImportIcs, DueUndDtstart) {
  EXPECT_EQ(ereignis("SUMMARY:a\nDTSTART:20240701\n")[0].faellig, D("2024-07-01"));
  EXPECT_EQ(ereignis("SUMMARY:a\nDUE:20240801\nDTSTART:20240701\n", "VTODO")[0].faellig,
            D("2024-08-01"));
  EXPECT_EQ(ereignis("SUMMARY:a\nDTSTART:20240701\nDUE:20240801\n", "VTODO")[0].faellig,
            D("2024-08-01"));
  EXPECT_FALSE(ereignis("SUMMARY:a\nDTSTART:20240701\nDUE:kaputt\n", "VTODO")[0].faellig);
  auto einmalig = ereignis("SUMMARY:a\nDTSTART:20240115\n")[0];
  EXPECT_EQ(einmalig.faellig, D("2024-01-15"));
  EXPECT_TRUE(einmalig.vergangen);
}

struct StatusFall {
  const char* zeilen;
  std::size_t zeilen_danach;
};

// A quoted parameter value may hold ':' and ';': the value begins after the first ':' outside
// quotes.
TEST(ImportIcs, AnfuehrungInParametern) {
  struct Fall {
    const char* zeile;
    std::optional<Datum> faellig;
  } faelle[] = {
      {"DTSTART;TZID=\"(UTC+01:00) Amsterdam, Berlin, Bern, Rom, Stockholm, Wien\":20261224T090000",
       D("2026-12-24")},
      {"DTSTART;X-A=\"a;b:c\";TZID=Europe/Berlin:20261224T090000", D("2026-12-24")},
      {"DTSTART;TZID=\"Europe/Berlin\":20261224", D("2026-12-24")},
      // An unclosed quote leaves no value.
      {"DTSTART;TZID=\"Berlin:20261224", std::nullopt},
  };
  for (const auto& f : faelle) {
    auto e = ereignis("SUMMARY:a\r\n" + std::string(f.zeile) + "\r\n");
    ASSERT_EQ(e.size(), 1u) << f.zeile;
    EXPECT_EQ(e[0].faellig, f.faellig) << f.zeile;
  }
}

TEST(ImportIcs, StatusUndTitel) {
  const StatusFall faelle[] = {
      {"SUMMARY:a\nSTATUS:COMPLETED\n", 0},
      {"SUMMARY:a\nSTATUS: Cancelled \n", 0},
      {"SUMMARY:a\nSTATUS:COMPLETED\nSTATUS:NEEDS-ACTION\n", 1},
      {"DESCRIPTION:ohne Titel\n", 0},
      {"SUMMARY:  \n", 0},
      {"SUMMARY:a\n", 1},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(ereignis(f.zeilen, "VTODO").size(), f.zeilen_danach) << f.zeilen;
  }
}

TEST(ImportIcs, Prioritaet) {
  const std::pair<const char*, bool> faelle[] = {
      {"1", true}, {"4", true}, {" +2 ", true}, {"0", false},
      {"5", false}, {"9", false}, {"hoch", false}, {"", false},
  };
  for (auto [wert, hoch] : faelle) {
    auto e = ereignis("SUMMARY:a\nPRIORITY:" + std::string(wert) + "\n");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].hoch, hoch) << wert;
  }
  EXPECT_FALSE(ereignis("SUMMARY:a\nPRIORITY:1\nPRIORITY:7\n")[0].hoch);
}

TEST(ImportIcs, EigenschaftsWerte) {
  auto e = ereignis(
      "SUMMARY:erst\nSUMMARY: Öl\\, Filter\\; Luft \nCATEGORIES:Haus\\, Garten,Keller\n"
      "URL: \nRRULE:FREQ=WEEKLY;UNTIL=20230101\n")[0];
  EXPECT_EQ(e.titel, "Öl, Filter; Luft");
  // Decoded first, then cut at the first comma.
  EXPECT_EQ(e.kategorie, "Haus");
  EXPECT_FALSE(e.link);
  EXPECT_FALSE(e.wiederkehrend());
  EXPECT_EQ(e.hinweise, Hinweise{"Wiederholung bereits beendet"});
  EXPECT_FALSE(ereignis("SUMMARY:a\nCATEGORIES: ,x\n")[0].kategorie);
}

// COUNT is counted from DTSTART wherever it stands in the item: a series of 1996 has ended and
// becomes a one-time item at its first date; a running one keeps its recurrence and moves on.
TEST(ImportIcs, AnzahlBegrenzteSerie) {
  auto alt = ereignis("SUMMARY:a\nRRULE:FREQ=DAILY;COUNT=100\nDTSTART:19960918T143000Z\n")[0];
  EXPECT_FALSE(alt.wiederkehrend());
  EXPECT_EQ(alt.faellig, D("1996-09-18"));
  EXPECT_EQ(alt.hinweise, Hinweise{"Wiederholung bereits beendet"});

  auto laeuft = ereignis("SUMMARY:a\nRRULE:FREQ=DAILY;COUNT=100\nDTSTART:20240601\n", "VTODO")[0];
  EXPECT_TRUE(laeuft.wiederkehrend());
  EXPECT_EQ(laeuft.faellig, D("2024-06-10"));
  EXPECT_TRUE(laeuft.hinweise.empty());

  // A DUE that stands for the first date does not shift the count's start.
  auto faellig = ereignis("SUMMARY:a\nDTSTART:20240501\nDUE:20240609\nRRULE:FREQ=WEEKLY;COUNT=5\n",
                          "VTODO")[0];
  EXPECT_FALSE(faellig.wiederkehrend());
}

// An UNTIL that leaves no date from today on makes the item one-time at its first date, as an
// ended COUNT does; the bound alone (2027-06-15, after today) does not keep it running.
TEST(ImportIcs, EndeBegrenzteSerie) {
  const std::string text =
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:Jahrestag\nDTSTART;VALUE=DATE:20021212\n"
      "RRULE:FREQ=YEARLY;UNTIL=20270615\nEND:VEVENT\nEND:VCALENDAR\n";
  auto beendet = kh_core::import::ics_lesen(text, D("2026-12-17")).eintraege.at(0);
  EXPECT_FALSE(beendet.wiederkehrend());
  EXPECT_EQ(beendet.faellig, D("2002-12-12"));
  EXPECT_EQ(beendet.hinweise, Hinweise{"Wiederholung bereits beendet"});
  auto laeuft = kh_core::import::ics_lesen(text, D("2026-12-12")).eintraege.at(0);
  EXPECT_TRUE(laeuft.wiederkehrend());
  EXPECT_EQ(laeuft.faellig, D("2026-12-12"));
  EXPECT_TRUE(laeuft.hinweise.empty());
}

// A series ends by its real dates: listed week days counted one by one, an UNTIL in UTC read as
// the wall time of DTSTART's zone, BY parts that only repeat the first date's month or day read
// as the plain rule, and a running series is due on its next date, never after its end. Each
// case stands beside a partner on the other side of the end; the dates are python-dateutil's.
TEST(ImportIcs, SerienEndenNachIhrenDaten) {
  struct Fall {
    const char* beginn;
    const char* regel;
    const char* heute;
    const char* faellig;  // "" for an ended series, which stays at its first date
  };
  const Fall faelle[] = {
      // A course of 40 dates on Mondays and Thursdays ends on 15 October.
      {"DTSTART;TZID=Europe/Vienna:20260601T090000", "FREQ=WEEKLY;BYDAY=MO,TH;COUNT=40",
       "2026-12-18", ""},
      {"DTSTART;TZID=Europe/Vienna:20260601T090000", "FREQ=WEEKLY;BYDAY=MO,TH;COUNT=60",
       "2026-12-18", "2026-12-21"},
      // 23:30 UTC is 00:30 the next day in Vienna: 8 January 2027 is the last date.
      {"DTSTART;TZID=Europe/Vienna:20260108T003000", "FREQ=MONTHLY;UNTIL=20270107T233000Z",
       "2026-12-18", "2027-01-08"},
      {"DTSTART;TZID=Europe/Vienna:20260108T003000", "FREQ=MONTHLY;UNTIL=20270107T232959Z",
       "2026-12-18", ""},
      // 04:59:59 UTC on the 14th is still the 13th in New York.
      {"DTSTART;TZID=America/New_York:20260114T090000", "FREQ=MONTHLY;UNTIL=20270114T045959Z",
       "2026-12-18", ""},
      {"DTSTART;TZID=America/New_York:20260114T090000", "FREQ=MONTHLY;UNTIL=20270114T140000Z",
       "2026-12-18", "2027-01-14"},
      {"DTSTART;TZID=\"W. Europe Standard Time\":20260108T003000",
       "FREQ=MONTHLY;UNTIL=20270107T233000Z", "2026-12-18", "2027-01-08"},
      // The 31st skips short months: due on 31 March, not on a 28th after the end.
      {"DTSTART;VALUE=DATE:20250131", "FREQ=MONTHLY;UNTIL=20270401", "2027-03-31", "2027-03-31"},
      {"DTSTART;VALUE=DATE:20250131", "FREQ=MONTHLY;UNTIL=20270401", "2027-04-01", ""},
      {"DTSTART;VALUE=DATE:20250131", "FREQ=MONTHLY", "2027-04-01", "2027-05-31"},
      // BY parts that repeat the first date: 2018 and 2022; 2018 to 2030.
      {"DTSTART;VALUE=DATE:20180815", "FREQ=YEARLY;INTERVAL=4;BYMONTH=8;COUNT=2", "2026-12-18",
       ""},
      {"DTSTART;VALUE=DATE:20180815", "FREQ=YEARLY;INTERVAL=4;BYMONTH=8;COUNT=4", "2026-12-18",
       "2030-08-15"},
      {"DTSTART;VALUE=DATE:20250115", "FREQ=MONTHLY;BYMONTHDAY=15;COUNT=24", "2026-12-18", ""},
      {"DTSTART;VALUE=DATE:20250115", "FREQ=MONTHLY;BYMONTHDAY=15;COUNT=25", "2026-12-18",
       "2027-01-15"},
      {"DTSTART;VALUE=DATE:20250115", "FREQ=YEARLY;BYMONTH=1;BYMONTHDAY=15;COUNT=2",
       "2026-12-18", ""},
      {"DTSTART;VALUE=DATE:20250115", "FREQ=YEARLY;BYMONTH=1;BYMONTHDAY=15;COUNT=3",
       "2026-12-18", "2027-01-15"},
  };
  for (const Fall& f : faelle) {
    const std::string text = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:Kurs\r\n" +
                             std::string(f.beginn) + "\r\nRRULE:" + f.regel +
                             "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    const auto r = kh_core::import::ics_lesen(text, D(f.heute));
    ASSERT_EQ(r.eintraege.size(), 1u) << f.regel;
    const ImportEintrag& e = r.eintraege[0];
    const std::string fall = std::string(f.beginn) + " " + f.regel + " am " + f.heute;
    if (*f.faellig) {
      EXPECT_TRUE(e.wiederkehrend()) << fall;
      EXPECT_EQ(e.faellig, D(f.faellig)) << fall;
      EXPECT_TRUE(e.hinweise.empty()) << fall;
    } else {
      EXPECT_FALSE(e.wiederkehrend()) << fall;
      EXPECT_EQ(e.hinweise, Hinweise{"Wiederholung bereits beendet"}) << fall;
    }
  }
}

// A DUE apart from DTSTART keeps its distance to each date of the series.
TEST(ImportIcs, FaelligkeitFolgtDerSerie) {
  auto e = ereignis("SUMMARY:a\nDTSTART:20240101\nDUE:20240103\nRRULE:FREQ=WEEKLY;BYDAY=MO,TH\n",
                    "VTODO")[0];
  EXPECT_TRUE(e.wiederkehrend());
  EXPECT_EQ(e.faellig, D("2024-06-12"));  // the Monday 10 June plus two days
}

// Of two RRULEs the one that gives the next date holds, in either order, and the row carries
// only its hints: a running rule beats an ended or unknown one, the earlier due date the later.
TEST(ImportIcs, ZweiRegelnGebenEineZeile) {
  struct Fall {
    const char* erste;
    const char* zweite;
    std::optional<uint32_t> anzahl;
    std::optional<Einheit> einheit;
    const char* faellig;
    Hinweise hinweise;
  };
  const Fall faelle[] = {
      {"FREQ=MONTHLY", "FREQ=WEEKLY;COUNT=3", 1, Einheit::Monate, "2024-07-01", {}},
      {"FREQ=MONTHLY", "FREQ=WEEKLY;INTERVAL=2", 2, Einheit::Wochen, "2024-06-17", {}},
      {"FREQ=HOURLY", "FREQ=YEARLY", 1, Einheit::Jahre, "2025-01-01", {}},
      {"FREQ=DAILY;COUNT=2", "FREQ=WEEKLY;UNTIL=20240101", std::nullopt, std::nullopt,
       "2024-01-01", {"Wiederholung bereits beendet"}},
  };
  for (const Fall& f : faelle) {
    for (const bool umgekehrt : {false, true}) {
      const std::string a = umgekehrt ? f.zweite : f.erste, b = umgekehrt ? f.erste : f.zweite;
      auto e = ereignis("SUMMARY:a\nDTSTART:20240101\nRRULE:" + a + "\nRRULE:" + b + "\n")[0];
      const std::string fall = a + " / " + b;
      EXPECT_EQ(e.intervall_anzahl, f.anzahl) << fall;
      EXPECT_EQ(e.intervall_einheit, f.einheit) << fall;
      EXPECT_EQ(e.faellig, D(f.faellig)) << fall;
      EXPECT_EQ(e.hinweise, f.hinweise) << fall;
    }
  }
}

TEST(ImportIcs, AlarmBeruehrtDenEintragNicht) {
  auto e = ereignis(
      "SUMMARY:a\nDESCRIPTION:echt\nBEGIN:VALARM\nDESCRIPTION:Alarm\nSUMMARY:b\nEND:VALARM\n")[0];
  EXPECT_EQ(e.titel, "a");
  EXPECT_EQ(e.beschreibung, "echt");
}

TEST(ImportIcs, UnvollstaendigeUndLeereKalender) {
  auto offen = kh_core::import::ics_lesen("BEGIN:VEVENT\nSUMMARY:a\n", kHeute);
  EXPECT_TRUE(offen.eintraege.empty());
  EXPECT_EQ(offen.hinweise, Hinweise{"Keine Termine oder Aufgaben gefunden."});
  auto leer = kh_core::import::lesen("BEGIN:VCALENDAR\nEND:VCALENDAR\n", "", kHeute);
  EXPECT_EQ(leer.hinweise, Hinweise{"Keine Termine oder Aufgaben gefunden."});
  // A new BEGIN drops the item still open; END:VTODO closes a VEVENT as well.
  auto neu = kh_core::import::ics_lesen(
      "BEGIN:VEVENT\nSUMMARY:weg\nBEGIN:VEVENT\nSUMMARY:da\nEND:VTODO\n", kHeute);
  ASSERT_EQ(neu.eintraege.size(), 1u);
  EXPECT_EQ(neu.eintraege[0].titel, "da");
}

TEST(ImportIcs, Faltung) {
  auto r = kh_core::import::ics_lesen(
      "BEGIN:VEVENT\nSUMMARY:Dach\n rinne\n\treinigen\nEND:VEVENT", kHeute);
  ASSERT_EQ(r.eintraege.size(), 1u);
  EXPECT_EQ(r.eintraege[0].titel, "Dachrinnereinigen");
}

}  // namespace
