/*
 * Checks the parsers that turn import cell text into dates, repeat intervals and recurrence rules.
 * It also checks vorruecken, which moves a recurring entry's due date forward. kHeute, 10 June
 * 2024, anchors relative words, dates without a year, past-due steps and whether a series has
 * ended. als_text prints 'none' for a missing date, so expected values can be plain strings.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "import/daten.h"
#include "import/wiederholung.h"
#include "import_hilfe.h"

namespace {

using kh_core::Datum;
using kh_core::import::ImportEintrag;
using kh_core::intervall::Einheit;

using kh_import_test::D;
using kh_import_test::kHeute;

std::string als_text(std::optional<Datum> d) { return d ? d->text() : "none"; }

// A series beginning on a whole day, in local time.
kh_core::import::Serienbeginn am(const char* datum) { return {D(datum), std::nullopt, ""}; }

struct DatumFall {
  const char* eingabe;
  const char* erwartet;
};

TEST(ImportDatum, StrengeFormen) {
  // ISO dates are read with or without leading zeros, as are eight compact digits and day-first
  // dotted dates. Slashes are read month first unless the first number exceeds 12, so 13/05 is 13
  // May. A two-digit year lands in the 2000s (24 gives 2024, 99 gives 2099). A following time,
  // surrounding blanks and plus signs are allowed. Year-first dates with slashes or dots,
  // impossible days, trailing junk and oversized numbers give none.
  const DatumFall faelle[] = {
      {"2024-03-05", "2024-03-05"},
      {"2024-3-5", "2024-03-05"},
      {"20240305", "2024-03-05"},
      {"05.03.2024", "2024-03-05"},
      {"5.3.24", "2024-03-05"},
      {"03/05/2024", "2024-03-05"},
      {"13/05/2024", "2024-05-13"},
      {"2024/03/05", "none"},
      {"2024.03.05", "none"},
      {"5.3.99", "2099-03-05"},
      {"31.04.2024", "none"},
      {"", "none"},
      {"  \t ", "none"},
      {"5..3.2024", "2024-03-05"},
      {"1.2.3.2024", "none"},
      {"2024-03-05T09:30:00", "2024-03-05"},
      {"05.03.2024 09:30", "2024-03-05"},
      {"20240305T090000Z", "2024-03-05"},
      {"  05.03.2024  ", "2024-03-05"},
      {"+5.+3.2024", "2024-03-05"},
      {"5.x.2024", "none"},
      {"0.3.2024", "none"},
      {"5.13.2024", "none"},
      {"30.02.2024", "none"},
      {"2024-03-05x", "none"},
      {"20241305", "none"},
      {"1234567", "none"},
      {"99999999999.1.1", "none"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(als_text(kh_core::import::datum(f.eingabe)), f.erwartet) << "'" << f.eingabe << "'";
  }
}

TEST(ImportDatum, FreieWorte) {
  // A month name without a year takes the next such day from today: 15 March is already past in
  // 2024, so it becomes 2025. 15 June and 10 June (today itself) stay in 2024. German and English
  // names work, full or short and in any case. 29 Feb without a year, a bare month and a weekday
  // give none. An ISO date with a time is refused here, though the strict reader takes it.
  const DatumFall faelle[] = {
      {"Heute", "2024-06-10"},
      {"tod", "2024-06-10"},
      {"tomorrow", "2024-06-11"},
      {" Morgen ", "2024-06-11"},
      {"15. März", "2025-03-15"},
      {"15 June", "2024-06-15"},
      {"10 jun", "2024-06-10"},
      {"March 15th 2023", "2023-03-15"},
      {"29 feb", "none"},
      {"märz", "none"},
      {"next monday", "none"},
      {"2024-03-05T10:00", "none"},
      {"05.03.2024", "2024-03-05"},
      {"am 2024-07-01", "2024-07-01"},
      {"1st of MÄRZ", "2025-03-01"},
      {"Dec 3, 2030", "2030-12-03"},
      {"31 nov 2024", "none"},
      {"", "none"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(als_text(kh_core::import::datum_frei(f.eingabe, kHeute)), f.erwartet)
        << "'" << f.eingabe << "'";
  }
}

struct IntervallFall {
  const char* eingabe;
  std::optional<std::pair<uint32_t, Einheit>> erwartet;
};

TEST(ImportIntervall, Phrasen) {
  using P = std::pair<uint32_t, Einheit>;
  // Words for common rhythms give a count and unit: 14-tägig is two weeks, quarterly three months
  // and twice a year six months. A weekday or weekend gives weekly, and a day of the month gives
  // monthly. A number with a unit, spelled out or as one letter, is read from 1 to 999. The first
  // number-unit pair wins, as in 'alle 2 Wochen, nicht 2 Tage'. '14tägig' without a hyphen and
  // 'every 2nd month' give none.
  const IntervallFall faelle[] = {
      {"Wöchentlich", P{1, Einheit::Wochen}},
      {"täglich", P{1, Einheit::Tage}},
      {"14-tägig", P{2, Einheit::Wochen}},
      {"Quarterly", P{3, Einheit::Monate}},
      {"twice a year", P{6, Einheit::Monate}},
      {"every year", P{1, Einheit::Jahre}},
      {"every other week", P{2, Einheit::Wochen}},
      {"jede zweite Woche", P{2, Einheit::Wochen}},
      {"jeden zweiten Tag", P{2, Einheit::Tage}},
      {"alle 14 Tage", P{14, Einheit::Tage}},
      {"every monday", P{1, Einheit::Wochen}},
      {"jeden Dienstag", P{1, Einheit::Wochen}},
      {"every weekday", P{1, Einheit::Tage}},
      {"every 15th", P{1, Einheit::Monate}},
      {"jeden 1.", P{1, Einheit::Monate}},
      {"every month on the 15th", P{1, Einheit::Monate}},
      {"jeden Monat am 1.", P{1, Einheit::Monate}},
      {"every weekend", P{1, Einheit::Wochen}},
      {"every 2nd month", std::nullopt},
      {"every jahr", P{1, Einheit::Jahre}},
      {"every 10 days", P{10, Einheit::Tage}},
      {"2 Wochen", P{2, Einheit::Wochen}},
      {"alle 3 monate", P{3, Einheit::Monate}},
      {"4w", P{4, Einheit::Wochen}},
      {"6 m", P{6, Einheit::Monate}},
      {"2y", P{2, Einheit::Jahre}},
      {"alle 2 Jahre", P{2, Einheit::Jahre}},
      {"alle 2 Wochen, nicht 2 Tage", P{2, Einheit::Wochen}},
      {"alle 1000 Tage", std::nullopt},
      {"alle 0 Tage", std::nullopt},
      {"alle 999 Tage", P{999, Einheit::Tage}},
      {"3x", std::nullopt},
      {"einmalig", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"14tägig", std::nullopt},
      {"sometimes", std::nullopt},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(kh_core::import::intervall(f.eingabe), f.erwartet) << "'" << f.eingabe << "'";
  }
}

TEST(ImportIntervall, LangeZiffernfolgeBleibtLinear) {
  // A unit text after a long run of zeros: the search for the run's next occurrence must not
  // turn quadratic, and the result is still read.
  std::string t = "alle " + std::string(200000, '0') + "1 " + std::string(200000, '0') + " tage";
  EXPECT_EQ(kh_core::import::intervall(t), std::nullopt);
  std::string u = std::string(100000, '0') + "2 wochen";
  // Leading zeros do not count against the limit: a run of zeros ending in 2 is read as 2 weeks.
  EXPECT_EQ(kh_core::import::intervall(u), (std::pair<uint32_t, Einheit>{2, Einheit::Wochen}));
}

struct RegelFall {
  const char* regel;
  std::optional<uint32_t> anzahl;
  std::optional<Einheit> einheit;
  const char* hinweis;  // "" when none
};

TEST(ImportRrule, Regeln) {
  // Each rule is applied to a fresh entry with no first date. FREQ sets the unit, and INTERVAL
  // sets the count when it parses: x falls back to 1, +3 gives 3 and 0 is kept. A repeated
  // 'RRULE:' prefix and surrounding spaces are allowed. An UNTIL before today ends the series with
  // a note, while one equal to today or unreadable keeps it. Unknown or lower-case frequencies and
  // a missing FREQ give the one-off note and no interval.
  const RegelFall faelle[] = {
      {"RRULE:FREQ=WEEKLY;INTERVAL=2", 2, Einheit::Wochen, ""},
      {"FREQ=MONTHLY", 1, Einheit::Monate, ""},
      {"FREQ=DAILY;INTERVAL=x", 1, Einheit::Tage, ""},
      {"FREQ=DAILY;INTERVAL=+3", 3, Einheit::Tage, ""},
      {"FREQ=YEARLY;INTERVAL=0", 0, Einheit::Jahre, ""},
      {" RRULE:RRULE:FREQ=YEARLY;BYMONTH=3 ", 1, Einheit::Jahre, ""},
      {"FREQ=YEARLY;UNTIL=20230101T000000Z", std::nullopt, std::nullopt,
       "Wiederholung bereits beendet"},
      {"FREQ=WEEKLY;UNTIL=20240610", 1, Einheit::Wochen, ""},
      {"FREQ=WEEKLY;UNTIL=kaputt", 1, Einheit::Wochen, ""},
      {"FREQ=HOURLY", std::nullopt, std::nullopt,
       "Wiederholungsregel nicht erkannt – wird einmalig"},
      {"freq=weekly", std::nullopt, std::nullopt,
       "Wiederholungsregel nicht erkannt – wird einmalig"},
      {"INTERVAL=2", std::nullopt, std::nullopt,
       "Wiederholungsregel nicht erkannt – wird einmalig"},
  };
  for (const auto& f : faelle) {
    ImportEintrag e;
    e.titel = "x";
    kh_core::import::rrule_setzen(e, f.regel, kHeute);
    EXPECT_EQ(e.intervall_anzahl, f.anzahl) << f.regel;
    EXPECT_EQ(e.intervall_einheit, f.einheit) << f.regel;
    std::vector<std::string> hinweise;
    if (*f.hinweis) hinweise.emplace_back(f.hinweis);
    EXPECT_EQ(e.hinweise, hinweise) << f.regel;
  }
}

// COUNT ends a series like UNTIL once its last date, counted from the first, lies before today
// (2024-06-10); where the end is not certain the series keeps running.
TEST(ImportRrule, AnzahlBeendetDieSerie) {
  struct Fall {
    const char* beginn;
    const char* regel;
    bool beendet;
  };
  // Daily from 1 June, COUNT=9 ends on 9 June, before today, while COUNT=10 reaches today and runs
  // on. With INTERVAL=3, three dates end on 7 June and four reach 10 June. Every other week from 1
  // May, the third date is 29 May and the fourth 12 June. A count of 0, an unreadable count, an
  // interval of 0 and huge values leave the series running.
  const Fall faelle[] = {
      {"1996-09-18", "FREQ=DAILY;COUNT=100", true},
      {"2024-06-01", "FREQ=DAILY;COUNT=9", true},    // last date yesterday
      {"2024-06-01", "FREQ=DAILY;COUNT=10", false},  // last date today
      {"2024-06-01", "FREQ=DAILY;INTERVAL=3;COUNT=3", true},
      {"2024-06-01", "FREQ=DAILY;INTERVAL=3;COUNT=4", false},
      {"2024-05-01", "FREQ=WEEKLY;INTERVAL=2;COUNT=3", true},
      {"2024-05-01", "FREQ=WEEKLY;INTERVAL=2;COUNT=4", false},
      // Months without the day are not counted: 31 Jan, 31 Mar, 31 May, 31 Jul.
      {"2024-01-31", "FREQ=MONTHLY;COUNT=3", true},
      {"2024-01-31", "FREQ=MONTHLY;COUNT=4", false},
      // Every other month from 31 Dec: only 31 Aug and 31 Oct have the day.
      {"2023-12-31", "FREQ=MONTHLY;INTERVAL=2;COUNT=3", false},
      {"2020-02-29", "FREQ=YEARLY;COUNT=2", true},  // 2020, 2024
      {"2020-02-29", "FREQ=YEARLY;COUNT=3", false},
      {"2024-06-09", "FREQ=WEEKLY;COUNT=1", true},
      {"2024-06-10", "FREQ=WEEKLY;COUNT=1", false},
      // Listed week days are counted one by one: 20, 22, 27, 29 May, 3, 5, 10 June.
      {"2024-05-01", "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4", true},
      {"2024-05-20", "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=6", true},
      {"2024-05-20", "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=7", false},
      // Every other week from the week of the first date, weeks beginning on Sunday: 19, 20 May,
      // 2, 3 June; beginning on Monday: 19, 27 May, 2, 10 June.
      {"2024-05-19", "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,SU;WKST=SU;COUNT=4", true},
      {"2024-05-19", "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,SU;COUNT=4", false},
      // Parts that thin the series out: 1 Dec 2023, 1 Dec 2024.
      {"2023-12-01", "FREQ=MONTHLY;BYMONTH=12;COUNT=2", false},
      {"2024-01-01", "FREQ=WEEKLY;BYDAY=1MO;COUNT=2", false},
      {"1996-09-18", "FREQ=DAILY;COUNT=0", false},
      {"1996-09-18", "FREQ=DAILY;COUNT=viele", false},
      {"1996-09-18", "FREQ=DAILY;INTERVAL=0;COUNT=2", false},
      {"1996-09-18", "FREQ=DAILY;COUNT=4000000000", false},
      {"1996-09-18", "FREQ=YEARLY;INTERVAL=4000000;COUNT=3", false},
      {"0001-01-31", "FREQ=MONTHLY;INTERVAL=999;COUNT=4000000", false},
  };
  for (const Fall& f : faelle) {
    ImportEintrag e;
    e.titel = "x";
    kh_core::import::rrule_setzen(e, f.regel, kHeute, am(f.beginn));
    // wiederkehrend() must be false exactly for the ended series, and those alone carry the one
    // note.
    EXPECT_EQ(e.wiederkehrend(), !f.beendet) << f.beginn << " " << f.regel;
    EXPECT_EQ(e.hinweise, f.beendet ? std::vector<std::string>{"Wiederholung bereits beendet"}
                                    : std::vector<std::string>{})
        << f.beginn << " " << f.regel;
  }
  // Without a first date nothing can be counted.
  ImportEintrag ohne;
  kh_core::import::rrule_setzen(ohne, "FREQ=DAILY;COUNT=100", kHeute);
  EXPECT_TRUE(ohne.wiederkehrend());
}

// UNTIL ends a series once no date of it is left from today (2026-12-17) on: its last date on
// or before the end lies before today. Months without the series' day have no date; where BY
// parts make the dates uncertain, the due date the row itself moves on to counts.
TEST(ImportRrule, EndeBeendetDieSerie) {
  struct Fall {
    const char* beginn;  // also the row's due date; "" for none
    const char* regel;
    bool beendet;
  };
  // Daily every 7 days from 10 Dec reaches 17 Dec, today, so it runs on. From 11 Dec the next date
  // would be 18 Dec, past the bound, so it has ended. A first date in 9999, after today, keeps the
  // series.
  const Fall faelle[] = {
      {"2002-12-12", "FREQ=YEARLY;UNTIL=20270615", true},  // last 2026-12-12
      {"2002-12-12", "FREQ=YEARLY;UNTIL=20271212T235959Z", false},
      {"2025-01-15", "FREQ=MONTHLY;INTERVAL=3;UNTIL=20261231", true},  // last 2026-10-15
      {"2025-01-15", "FREQ=MONTHLY;INTERVAL=3;UNTIL=20270115", false},
      {"2026-01-01", "FREQ=WEEKLY;INTERVAL=4;UNTIL=20261220", true},  // last 2026-12-03
      {"2026-01-01", "FREQ=WEEKLY;INTERVAL=4;UNTIL=20261231", false},
      {"2020-02-29", "FREQ=YEARLY;UNTIL=20271231", true},  // last 2024-02-29
      {"2020-02-29", "FREQ=YEARLY;UNTIL=20280229", false},
      {"2024-01-31", "FREQ=MONTHLY;UNTIL=20261230", true},  // last 2026-10-31
      {"2024-01-31", "FREQ=MONTHLY;UNTIL=20261231", false},
      {"2026-12-10", "FREQ=DAILY;INTERVAL=7;UNTIL=20261217", false},  // today is a date
      {"2026-12-11", "FREQ=DAILY;INTERVAL=7;UNTIL=20261217", true},
      {"2026-01-01", "FREQ=DAILY;UNTIL=20261216", true},
      {"9999-01-01", "FREQ=YEARLY;UNTIL=99991231", false},
      // Days within the week: dates may lie six days either side of the plain step.
      {"2026-11-02", "FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=20261130", true},
      {"2026-11-02", "FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=20261223", false},
      // Uncertain dates: the row's own next due date, 2027-01-15.
      {"2025-01-15", "FREQ=MONTHLY;BYMONTHDAY=1;UNTIL=20261220", true},
      {"2025-01-15", "FREQ=MONTHLY;BYMONTHDAY=15;UNTIL=20270120", false},
      // Without a first date only the bound itself counts.
      {"", "FREQ=YEARLY;UNTIL=20270615", false},
      {"", "FREQ=YEARLY;UNTIL=20261216", true},
  };
  // This test uses its own today, not kHeute.
  const Datum heute = D("2026-12-17");
  for (const Fall& f : faelle) {
    ImportEintrag e;
    e.titel = "x";
    // An empty beginn gives neither a due date nor a series start, so only the UNTIL bound itself
    // is compared with today.
    const std::optional<Datum> beginn =
        *f.beginn ? std::optional<Datum>(D(f.beginn)) : std::nullopt;
    e.faellig = beginn;
    kh_core::import::rrule_setzen(
        e, f.regel, heute, beginn ? std::optional(am(f.beginn)) : std::nullopt);
    EXPECT_EQ(e.wiederkehrend(), !f.beendet) << f.beginn << " " << f.regel;
    EXPECT_EQ(e.hinweise, f.beendet ? std::vector<std::string>{"Wiederholung bereits beendet"}
                                    : std::vector<std::string>{})
        << f.beginn << " " << f.regel;
  }
}

TEST(ImportRrule, UnbekannteRegelLaesstVorhandeneWiederholung) {
  ImportEintrag e;
  e.intervall_anzahl = 3;
  e.intervall_einheit = Einheit::Tage;
  // A rule that cannot be read must not clear an interval already on the entry: 3 days stays 3
  // days.
  kh_core::import::rrule_setzen(e, "FREQ=SECONDLY", kHeute);
  EXPECT_EQ(e.intervall_anzahl, 3u);
  EXPECT_EQ(e.intervall_einheit, Einheit::Tage);
}

struct VorrueckFall {
  const char* faellig;
  uint32_t anzahl;
  Einheit einheit;
  const char* erwartet;
};

TEST(ImportVorruecken, Schritte) {
  // A past due date moves forward by whole intervals to the first date on or after today. Weekly
  // from 1 June gives 15 June, since 8 June is still past, and a date today or later stays.
  // Monthly from 31 Jan gives 29 June, keeping the day of 29 Feb. Daily from 1990-01-01 stops 5000
  // steps on, at 2003-09-10. A count of 0, or a step too large for the range, leaves the date
  // unchanged.
  const VorrueckFall faelle[] = {
      {"2024-06-01", 1, Einheit::Wochen, "2024-06-15"},
      {"2024-01-31", 1, Einheit::Monate, "2024-06-29"},
      {"2024-06-10", 1, Einheit::Tage, "2024-06-10"},
      {"2024-07-01", 1, Einheit::Tage, "2024-07-01"},
      {"1990-01-01", 1, Einheit::Tage, "2003-09-10"},
      {"2020-06-01", 0, Einheit::Tage, "2020-06-01"},
      {"2020-06-01", 0, Einheit::Monate, "2020-06-01"},
      {"2020-02-29", 1, Einheit::Jahre, "2025-02-28"},
      {"2024-06-09", 306783379, Einheit::Wochen, "2024-06-09"},
      {"2024-06-09", 4000000000u, Einheit::Tage, "2024-06-09"},
      {"2024-06-09", 200000000, Einheit::Jahre, "2024-06-09"},
  };
  for (const auto& f : faelle) {
    ImportEintrag e;
    e.faellig = D(f.faellig);
    e.intervall_anzahl = f.anzahl;
    e.intervall_einheit = f.einheit;
    kh_core::import::vorruecken(e, kHeute);
    EXPECT_EQ(als_text(e.faellig), f.erwartet) << f.faellig << " +" << f.anzahl;
  }
}

// A one-off entry keeps its past date, and a recurring entry without a due date does not get one.
TEST(ImportVorruecken, OhneWiederholungOderDatumNichts) {
  ImportEintrag einmalig;
  einmalig.faellig = D("2024-01-01");
  kh_core::import::vorruecken(einmalig, kHeute);
  EXPECT_EQ(als_text(einmalig.faellig), "2024-01-01");

  ImportEintrag ohne_datum;
  ohne_datum.intervall_anzahl = 1;
  ohne_datum.intervall_einheit = Einheit::Tage;
  kh_core::import::vorruecken(ohne_datum, kHeute);
  EXPECT_FALSE(ohne_datum.faellig);
}

}  // namespace
