/*
 * Tests Intervall's two scheduling methods: naechster_termin finds the next due date after a
 * completion, and termin_beim_fortsetzen finds the date from which a series resumes today. Fixed
 * series step from the anchor in whole multiples of anzahl units and take the first candidate
 * beyond the reference date. From-completion series step from the completion date. A Saisonpause
 * moves paused results to the first day after the pause. Table cases pin edges at the limits of
 * the date range and of the step arithmetic, a randomised test compares fixed series with a plain
 * reference search, and the last test covers the text and JSON forms of the enums and of
 * Saisonpause.
 */
#include "intervall/intervall.h"

#include <gtest/gtest.h>

#include <random>

namespace kh_core::intervall {
namespace {

// Parses a YYYY-MM-DD literal. A bad literal fails the current test but still returns the smallest
// date, so the table can still be built.
Datum d(std::string_view t) {
  auto x = Datum::lesen(t);
  EXPECT_TRUE(x.has_value()) << t;
  return x.value_or(Datum::kleinstes());
}

// A nullptr in a table stands for no due date.
std::optional<Datum> od(const char* t) {
  if (!t) return std::nullopt;
  return d(t);
}

// Builds a rule with its anchor parsed from text and no pause unless one is given.
Intervall regel(uint32_t anzahl, Einheit e, Berechnung b, const char* anker,
                std::optional<Saisonpause> pause = std::nullopt) {
  Intervall iv;
  iv.anzahl = anzahl;
  iv.einheit = e;
  iv.berechnung = b;
  iv.anker = d(anker);
  iv.saisonpause = pause;
  return iv;
}

constexpr auto Fix = Berechnung::FixAbFaelligkeit;
constexpr auto AbErl = Berechnung::AbErledigung;

// One table row: the rule, the due date (nullptr for none), the date passed as second argument,
// and the expected result as text.
struct Fall {
  const char* name;
  Intervall iv;
  const char* faellig;
  const char* datum;  // completion date, or today for a resume
  const char* erwartet;
};

// For fixed series, R is the later of the due and completion dates. The result is the first anchor
// multiple strictly after R that is not paused. With anchor 2025-01-31 monthly, due 03-31 and done
// 03-29 give R 03-31 and so 04-30. With pause 3..5, anchor 01-10 and R 02-20, the candidates 03-10
// to 05-10 are skipped for 06-10. From-completion series step from the completion date alone. If
// every candidate is paused, the first day after the pause is taken.
TEST(Intervall, NaechsterTermin) {
  // Rows with huge counts check the step limits. 178956971 years is 2147483652 months and
  // 306783379 weeks is 2147483653 days, both beyond 2^31, so the step fails. A failed step or a
  // zero count ends the search. A fixed series then returns the anchor, or the first day after a
  // pause that holds it. A from-completion series returns the completion date when it is unpaused,
  // and otherwise the first day after the pause, clamped to 9999-12-31 when that day lies past the
  // range.
  const std::vector<Fall> faelle = {
      {"fix month, early completion", regel(1, Einheit::Monate, Fix, "2025-01-31"), "2025-03-31",
       "2025-03-29", "2025-04-30"},
      {"fix month, late completion skips missed date", regel(1, Einheit::Monate, Fix, "2025-01-31"),
       "2025-03-31", "2025-05-02", "2025-05-31"},
      {"fix month end, February", regel(1, Einheit::Monate, Fix, "2025-01-31"), "2025-01-31",
       "2025-01-31", "2025-02-28"},
      {"fix month end, back to the 31st", regel(1, Einheit::Monate, Fix, "2025-01-31"), "2025-02-28",
       "2025-02-28", "2025-03-31"},
      {"fix month end, no drift after years", regel(1, Einheit::Monate, Fix, "2025-01-31"),
       "2030-06-30", "2030-06-30", "2030-07-31"},
      {"fix month end, leap February", regel(1, Einheit::Monate, Fix, "2025-01-31"), nullptr,
       "2028-02-01", "2028-02-29"},
      {"ab_erledigung two weeks", regel(2, Einheit::Wochen, AbErl, "2020-01-01"), "2025-01-01",
       "2025-03-29", "2025-04-12"},
      {"ab_erledigung ignores the due date", regel(2, Einheit::Wochen, AbErl, "2020-01-01"),
       "2026-01-01", "2025-03-29", "2025-04-12"},
      {"ab_erledigung yearly, every candidate paused",
       regel(12, Einheit::Monate, AbErl, "2020-01-01", Saisonpause{12, 2}), nullptr, "2025-01-10",
       "2026-03-01"},
      {"ab_erledigung monthly through a wrapping pause",
       regel(1, Einheit::Monate, AbErl, "2020-01-01", Saisonpause{11, 2}), nullptr, "2025-10-15",
       "2026-03-15"},
      {"ab_erledigung from a paused completion date",
       regel(1, Einheit::Tage, AbErl, "2020-01-01", Saisonpause{3, 5}), nullptr, "2025-04-10",
       "2025-06-01"},
      {"ab_erledigung without pause ignores pause months", regel(1, Einheit::Monate, AbErl, "2020-01-01"),
       nullptr, "2025-10-15", "2025-11-15"},
      {"fix yearly, every candidate in the pause",
       regel(1, Einheit::Jahre, Fix, "2020-07-15", Saisonpause{6, 8}), "2025-07-15", "2025-07-20",
       "2026-09-01"},
      {"fix pause without wrap", regel(1, Einheit::Monate, Fix, "2025-01-10", Saisonpause{3, 5}),
       "2025-02-10", "2025-02-20", "2025-06-10"},
      {"fix wrapping pause", regel(1, Einheit::Monate, Fix, "2025-01-10", Saisonpause{11, 2}),
       "2025-10-10", "2025-10-10", "2026-03-10"},
      {"fix pause ending in December", regel(1, Einheit::Jahre, Fix, "2020-12-24", Saisonpause{12, 12}),
       nullptr, "2025-01-01", "2026-01-01"},
      {"fix anchor after R is the result", regel(3, Einheit::Tage, Fix, "2026-01-01"), nullptr,
       "2025-06-01", "2026-01-01"},
      {"fix candidate equal to R is skipped", regel(1, Einheit::Wochen, Fix, "2025-01-06"),
       "2025-03-17", "2025-03-17", "2025-03-24"},
      {"fix R is the later of due and completion", regel(1, Einheit::Wochen, Fix, "2025-01-06"),
       "2025-03-24", "2025-03-18", "2025-03-31"},
      {"fix leap-day anchor, common year", regel(1, Einheit::Jahre, Fix, "2024-02-29"), "2024-02-29",
       "2024-03-01", "2025-02-28"},
      {"fix leap-day anchor, leap year", regel(1, Einheit::Jahre, Fix, "2024-02-29"), "2027-02-28",
       "2027-03-01", "2028-02-29"},
      {"fix daily, anchor far back", regel(1, Einheit::Tage, Fix, "1950-01-01"), "2025-06-01",
       "2025-06-01", "2025-06-02"},
      {"fix every 3 days, anchor 200 years back", regel(3, Einheit::Tage, Fix, "1825-01-01"),
       nullptr, "2025-06-01", "2025-06-04"},
      {"fix weekly, anchor at the start of the range", regel(1, Einheit::Wochen, Fix, "0001-01-01"),
       nullptr, "9000-01-01", "9000-01-06"},
      {"fix past the end of the range gives the anchor", regel(1, Einheit::Jahre, Fix, "9990-01-01"),
       nullptr, "9999-06-01", "9990-01-01"},
      {"fix past the end with pause gives first day after pause from the anchor",
       regel(1, Einheit::Jahre, Fix, "9990-04-01", Saisonpause{3, 5}), nullptr, "9999-06-01",
       "9990-06-01"},
      {"fix count too large for one step", regel(4294967295u, Einheit::Tage, Fix, "2025-01-01"),
       nullptr, "2025-06-01", "2025-01-01"},
      {"fix years: 12 x count beyond 2^31 months fails", regel(178956971, Einheit::Jahre, Fix, "2025-01-01"),
       nullptr, "2025-06-01", "2025-01-01"},
      {"fix count 0 ends the search", regel(0, Einheit::Tage, Fix, "2025-01-01"), nullptr,
       "2025-06-01", "2025-01-01"},
      {"ab_erledigung count 0 with pause ends the search",
       regel(0, Einheit::Tage, AbErl, "2020-01-01", Saisonpause{6, 8}), nullptr, "2025-07-01",
       "2025-09-01"},
      {"ab_erledigung step fails", regel(1, Einheit::Jahre, AbErl, "2020-01-01"), nullptr,
       "9999-06-01", "9999-06-01"},
      {"ab_erledigung count beyond 2^31 days fails", regel(2147483648u, Einheit::Tage, AbErl, "2020-01-01"),
       nullptr, "2025-06-01", "2025-06-01"},
      {"ab_erledigung weeks beyond the week limit fail",
       regel(306783379, Einheit::Wochen, AbErl, "2020-01-01"), nullptr, "2025-06-01", "2025-06-01"},
      {"ab_erledigung paused, then range ends",
       regel(1, Einheit::Jahre, AbErl, "2020-01-01", Saisonpause{1, 11}), nullptr, "9998-05-01",
       "9999-12-01"},
      {"ab_erledigung paused up to December at the end of the range",
       regel(1, Einheit::Jahre, AbErl, "2020-01-01", Saisonpause{6, 12}), nullptr, "9998-07-01",
       "9999-12-31"},
      {"ab_erledigung: first day after the pause past the range gives the last day", regel(1, Einheit::Jahre, AbErl, "2020-01-01",
       Saisonpause{11, 2}), nullptr, "9999-12-01", "9999-12-31"},
  };
  // Each row passes its due date and date to naechster_termin; comparing as text makes a failure
  // print both dates readably.
  for (const auto& f : faelle) {
    EXPECT_EQ(f.iv.naechster_termin(od(f.faellig), d(f.datum)).text(), f.erwartet) << f.name;
  }
}

// Resuming accepts a candidate equal to today, unlike a completion: a weekly series anchored on a
// Monday resumes on 2025-03-17 when today is that Monday. From-completion series keep a due date
// that is still ahead, even inside the pause, and otherwise resume today, even when today is
// paused.
TEST(Intervall, TerminBeimFortsetzen) {
  const std::vector<Fall> faelle = {
      {"weekly series, next Monday", regel(1, Einheit::Wochen, Fix, "2025-01-06"), "2025-01-06",
       "2025-03-12", "2025-03-17"},
      {"weekly series, on the Monday itself", regel(1, Einheit::Wochen, Fix, "2025-01-06"),
       "2025-01-06", "2025-03-17", "2025-03-17"},
      {"anchor in the future", regel(1, Einheit::Monate, Fix, "2025-08-31"), nullptr, "2025-03-12",
       "2025-08-31"},
      {"series through the pause", regel(1, Einheit::Monate, Fix, "2025-01-01", Saisonpause{3, 4}),
       "2025-01-01", "2025-02-15", "2025-05-01"},
      {"daily, anchor far back", regel(1, Einheit::Tage, Fix, "1950-01-01"), nullptr, "2025-06-01",
       "2025-06-01"},
      {"ab_erledigung, due in the past gives today", regel(1, Einheit::Tage, AbErl, "2020-01-01"),
       "2025-01-01", "2025-03-12", "2025-03-12"},
      {"ab_erledigung, due in the future stays, even in the pause",
       regel(1, Einheit::Tage, AbErl, "2020-01-01", Saisonpause{6, 8}), "2025-07-01", "2025-03-12",
       "2025-07-01"},
      {"ab_erledigung, no due date gives today", regel(1, Einheit::Tage, AbErl, "2020-01-01"), nullptr,
       "2025-03-12", "2025-03-12"},
      {"ab_erledigung, today in the pause stays today",
       regel(1, Einheit::Tage, AbErl, "2020-01-01", Saisonpause{3, 3}), nullptr, "2025-03-12",
       "2025-03-12"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(f.iv.termin_beim_fortsetzen(od(f.faellig), d(f.datum)).text(), f.erwartet) << f.name;
  }
}

// Feeds each result back as both due and completion date 14 times. Months are counted from the
// 2025-01-31 anchor, so after February's 28th the series returns to the 31st.
TEST(Intervall, MonthEndSeriesNeverDrifts) {
  const Intervall iv = regel(1, Einheit::Monate, Fix, "2025-01-31");
  Datum faellig = iv.anker;
  std::vector<std::string> folge;
  for (int i = 0; i < 14; ++i) {
    faellig = iv.naechster_termin(faellig, faellig);
    folge.push_back(faellig.text());
  }
  const std::vector<std::string> erwartet = {
      "2025-02-28", "2025-03-31", "2025-04-30", "2025-05-31", "2025-06-30", "2025-07-31", "2025-08-31",
      "2025-09-30", "2025-10-31", "2025-11-30", "2025-12-31", "2026-01-31", "2026-02-28", "2026-03-31"};
  EXPECT_EQ(folge, erwartet);
}

// The search exactly as first written: exponential probe, then a scan of at most 10,000 steps from
// the last probe point. `erschoepft` tells when that scan ran out of steps.
Datum wie_beschrieben(const Intervall& iv, Datum r, bool auch_gleich, bool* erschoepft) {
  // Candidate k is the anchor plus anzahl×k units. A product above 2^32-1, or a date outside the
  // range, gives no candidate.
  auto schritt = [&](uint64_t k) -> std::optional<Datum> {
    const uint64_t m = static_cast<uint64_t>(iv.anzahl) * k;
    if (m > 0xFFFFFFFFull) return std::nullopt;
    switch (iv.einheit) {
      case Einheit::Tage: return iv.anker.plus_tage(static_cast<int64_t>(m));
      case Einheit::Wochen: return iv.anker.plus_tage(static_cast<int64_t>(m) * 7);
      case Einheit::Monate: return iv.anker.plus_monate(static_cast<int64_t>(m));
      case Einheit::Jahre: return iv.anker.plus_monate(static_cast<int64_t>(m) * 12);
    }
    return std::nullopt;
  };
  // When resuming (auch_gleich), a candidate equal to r counts; after a completion, a candidate
  // must lie strictly after r.
  auto erreicht = [&](Datum c) { return auch_gleich ? c >= r : c > r; };
  // Pause months are inclusive. When von is after bis, the pause wraps the year end, so 11..2
  // covers November to February.
  auto pausiert = [&](Datum c) {
    if (!iv.saisonpause) return false;
    const uint32_t v = iv.saisonpause->von_monat, b = iv.saisonpause->bis_monat;
    const auto m = static_cast<uint32_t>(c.monat());
    return v <= b ? (v <= m && m <= b) : (m >= v || m <= b);
  };
  // Gives the first day after the pause that holds x. For a wrapping pause seen in its von part,
  // the end lies in the next year, and a pause ending in December ends on 1 January of the next
  // year.
  auto nach_pause = [&](Datum x) {
    int jahr = x.jahr();
    const auto& p = *iv.saisonpause;
    if (p.von_monat > p.bis_monat && static_cast<uint32_t>(x.monat()) >= p.von_monat) ++jahr;
    return p.bis_monat == 12 ? *Datum::aus(jahr + 1, 1, 1) : *Datum::aus(jahr, p.bis_monat + 1, 1);
  };
  // Probes k = 1, 3, 7, 15, … and keeps in lo the last k whose candidate is still short of r, so
  // the first qualifying k lies above lo.
  uint64_t lo = 0;
  for (uint64_t k = 1;; k = 2 * k + 1) {
    auto c = schritt(k);
    if (!c || erreicht(*c)) break;
    lo = k;
  }
  *erschoepft = true;
  std::optional<Datum> erster;
  // Scans at most 10,000 steps from lo. An unpaused qualifying candidate is the result. Paused
  // ones are skipped until they span more than 732 days from the first, and a failed step ends the
  // scan.
  for (uint64_t k = lo; k < lo + 10000; ++k) {
    auto c = schritt(k);
    if (!c) {
      *erschoepft = false;
      break;
    }
    if (!erreicht(*c)) continue;
    if (!pausiert(*c)) {
      *erschoepft = false;
      return *c;
    }
    if (!erster) {
      erster = c;
    } else if (tage_zwischen(*erster, *c) > 732) {
      *erschoepft = false;
      break;
    }
  }
  // Without a qualifying candidate, an unpaused rule falls back to the anchor. A paused rule falls
  // back to the first day after the pause holding the first paused candidate, or the anchor when
  // there was none.
  if (!iv.saisonpause) return iv.anker;
  return nach_pause(erster ? *erster : iv.anker);
}

// Draws 20,000 random rules, dates and modes from a fixed seed, so any failure repeats. Wherever
// the reference scan ended on its own, naechster_termin or termin_beim_fortsetzen must equal its
// result.
TEST(Intervall, FixedSeriesMatchesPlainSearchWhereItsScanSuffices) {
  std::mt19937 zufall(20250601);
  auto zahl = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(zufall); };
  const Datum basis = d("2025-06-15");
  int verglichen = 0;
  int abweichend = 0;
  for (int i = 0; i < 20000; ++i) {
    Intervall iv;
    iv.anzahl = static_cast<uint32_t>(zahl(1, 40));
    iv.einheit = static_cast<Einheit>(zahl(0, 3));
    // Anchors lie from 58,000 days before to 2,000 days after basis.
    iv.anker = *basis.plus_tage(-zahl(0, 60000) + 2000);
    if (zahl(0, 1)) {
      Saisonpause p{static_cast<uint32_t>(zahl(1, 12)), static_cast<uint32_t>(zahl(1, 12))};
      // A pause covering all twelve months, such as 4..3 or 1..12, is left out, since no date
      // would lie outside it.
      const bool ganzes_jahr = p.von_monat == p.bis_monat + 1 || (p.von_monat == 1 && p.bis_monat == 12);
      if (!ganzes_jahr) iv.saisonpause = p;
    }
    const Datum datum = *basis.plus_tage(zahl(-400, 400));
    const std::optional<Datum> faellig =
        zahl(0, 3) ? std::optional<Datum>(*basis.plus_tage(zahl(-400, 400))) : std::nullopt;
    const bool fortsetzen = zahl(0, 1);

    bool erschoepft = false;
    // Uses the same reference date as the methods: today when resuming, and otherwise the later of
    // the due and completion dates.
    const Datum r = fortsetzen ? datum : (faellig && *faellig > datum ? *faellig : datum);
    const Datum alt = wie_beschrieben(iv, r, fortsetzen, &erschoepft);
    const Datum neu = fortsetzen ? iv.termin_beim_fortsetzen(faellig, datum)
                                 : iv.naechster_termin(faellig, datum);
    // When the reference scan ran out, only a weaker property is checked: without a pause, the
    // result must reach r.
    if (erschoepft) {
      ++abweichend;
      // The mended search finds the first candidate that counts.
      if (!iv.saisonpause) {
        EXPECT_TRUE(fortsetzen ? neu >= r : neu > r);
      }
      continue;
    }
    ++verglichen;
    ASSERT_EQ(neu, alt) << "anzahl " << iv.anzahl << " einheit " << text(iv.einheit) << " anker "
                        << iv.anker.text() << " datum " << datum.text() << " fortsetzen "
                        << fortsetzen;
  }
  // Both branches must occur often enough for the comparison to carry weight.
  EXPECT_GT(verglichen, 1000);
  EXPECT_GT(abweichend, 20);
}

// Enum texts are lower case and round-trip; capitalised or unknown texts give nullopt. Reading a
// Saisonpause from JSON accepts members in any order, ignores unknown keys and also takes a
// two-element array. It rejects duplicates and negatives, with the path as prefix.
TEST(Intervall, TextsAndJson) {
  for (Einheit e : {Einheit::Tage, Einheit::Wochen, Einheit::Monate, Einheit::Jahre}) {
    EXPECT_EQ(einheit_aus(text(e)), e);
  }
  EXPECT_EQ(text(Einheit::Wochen), "wochen");
  EXPECT_EQ(text(Berechnung::FixAbFaelligkeit), "fix_ab_faelligkeit");
  EXPECT_EQ(berechnung_aus("ab_erledigung"), Berechnung::AbErledigung);
  EXPECT_EQ(einheit_aus("Tage"), std::nullopt);
  EXPECT_EQ(berechnung_aus("fix"), std::nullopt);
  EXPECT_EQ(als_json(Saisonpause{11, 2}).dump(), R"({"von_monat":11,"bis_monat":2})");

  // Parses test input; wert() is taken directly because every literal here is valid JSON.
  auto lies = [](std::string_view t) { return json::parsen(t).wert(); };
  EXPECT_EQ(*json::lesen<Einheit>(lies(R"("monate")")), Einheit::Monate);
  EXPECT_EQ(json::lesen<Einheit>(lies(R"("Monate")"), "einheit").fehler().text(),
            "einheit: unknown variant `Monate`, expected one of `tage`, `wochen`, `monate`, `jahre`");
  EXPECT_EQ(json::lesen<Berechnung>(lies(R"("x")")).fehler().beschreibung,
            "unknown variant `x`, expected `fix_ab_faelligkeit` or `ab_erledigung`");
  EXPECT_EQ(*json::lesen<Saisonpause>(lies(R"({"bis_monat":2,"von_monat":11,"x":0})")),
            (Saisonpause{11, 2}));
  EXPECT_EQ(*json::lesen<Saisonpause>(lies("[3,5]")), (Saisonpause{3, 5}));
  EXPECT_EQ(json::lesen<Saisonpause>(lies(R"({"von_monat":11})"), "saisonpause").fehler().text(),
            "saisonpause: missing field `bis_monat`");
  EXPECT_EQ(json::lesen<Saisonpause>(lies(R"({"von_monat":1,"bis_monat":2,"von_monat":3})")).fehler().text(),
            "duplicate field `von_monat`");
  EXPECT_EQ(json::lesen<Saisonpause>(lies(R"({"von_monat":-1,"bis_monat":2})"), "p").fehler().text(),
            "p.von_monat: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(json::lesen<Saisonpause>(lies(R"("x")")).fehler().text(),
            "invalid type: string \"x\", expected struct Saisonpause");
}

}  // namespace
}  // namespace kh_core::intervall
