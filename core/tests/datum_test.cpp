/*
 * Checks the calendar date type: strict reading of YYYY-MM-DD text, the range 0001-01-01 to
 * 9999-12-31, day numbers counted from 1970-01-01, and day, week, month and year steps. Every step
 * that would leave the range or overflow gives an empty optional. The helper d reads a literal and
 * records a test failure when it does not parse, so cases can build dates inline.
 */
#include "gemeinsam/datum.h"

#include <gtest/gtest.h>

namespace kh_core {
namespace {

// Falls back to the smallest date after recording the failure, so a bad literal fails the test
// without dereferencing an empty optional.
Datum d(std::string_view t) {
  auto x = Datum::lesen(t);
  EXPECT_TRUE(x.has_value()) << t;
  return x.value_or(Datum::kleinstes());
}

TEST(Datum, ReadsOnlyExactCalendarDays) {
  // The valid cases cover leap years under the 400-year rule (2000 is one, 1900 is not) and both
  // ends of the range. The rejected ones include single-digit fields, year zero, other separators,
  // surrounding spaces, a sign and a trailing time.
  const std::vector<std::pair<std::string, bool>> faelle = {
      {"2025-03-31", true},  {"2024-02-29", true},  {"2000-02-29", true},  {"0001-01-01", true},
      {"9999-12-31", true},  {"2023-02-29", false}, {"1900-02-29", false}, {"2025-04-31", false},
      {"2025-13-01", false}, {"2025-00-10", false}, {"2025-01-00", false}, {"0000-12-31", false},
      {"2025-1-01", false},  {"25-01-01", false},   {"2025/01/01", false}, {" 2025-01-01", false},
      {"2025-01-01 ", false}, {"+025-01-01", false}, {"2025-01-0a", false}, {"", false},
      {"2025-01-01T00", false},
  };
  for (const auto& [text, gut] : faelle) {
    auto x = Datum::lesen(text);
    EXPECT_EQ(x.has_value(), gut) << text;
    // Every accepted text must print back unchanged, so reading and text() round-trip exactly.
    if (x) {
      EXPECT_EQ(x->text(), text);
    }
  }
}

TEST(Datum, PartsAndDayNumbers) {
  const Datum x = d("2025-03-09");
  EXPECT_EQ(x.jahr(), 2025);
  EXPECT_EQ(x.monat(), 3);
  EXPECT_EQ(x.tag(), 9);
  // Day numbers are zero at 1970-01-01 and negative before it.
  EXPECT_EQ(d("1970-01-01").tagnummer(), 0);
  EXPECT_EQ(d("1969-12-31").tagnummer(), -1);
  EXPECT_EQ(Datum::aus_tagnummer(d("2024-03-01").tagnummer()), d("2024-03-01"));
  // One step past either end of the range gives no date rather than wrapping round.
  EXPECT_FALSE(Datum::aus_tagnummer(Datum::kleinstes().tagnummer() - 1).has_value());
  EXPECT_FALSE(Datum::aus_tagnummer(Datum::groesstes().tagnummer() + 1).has_value());
  // Across the leap day, 28 Feb to 1 Mar 2024 is two days; the result is signed, second date minus
  // first, so going back a day gives -1.
  EXPECT_EQ(tage_zwischen(d("2024-02-28"), d("2024-03-01")), 2);
  EXPECT_EQ(tage_zwischen(d("2025-03-01"), d("2025-02-28")), -1);
  EXPECT_EQ(Datum::kleinstes().text(), "0001-01-01");
  EXPECT_EQ(Datum::groesstes().text(), "9999-12-31");
  EXPECT_EQ(Datum::aus(2024, 2, 30), std::nullopt);
  EXPECT_EQ(Datum::aus(10000, 1, 1), std::nullopt);
  EXPECT_LT(d("2024-12-31"), d("2025-01-01"));
}

TEST(Datum, MonthsAndYearsClampToMonthEnd) {
  struct Fall {
    const char* von;
    int64_t monate;
    const char* erwartet;
  };
  // A month step keeps the day when the target month has it and otherwise takes that month's last
  // day. The clamp is taken from the start date, not chained: 31 Jan + 1 gives 28 Feb in 2025 and
  // 29 Feb in 2024, but 31 Jan + 2 gives 31 Mar. Leaving the year range and the extreme int64
  // counts give no value.
  const std::vector<Fall> faelle = {
      {"2025-01-31", 1, "2025-02-28"},   {"2024-01-31", 1, "2024-02-29"},
      {"2025-01-31", 2, "2025-03-31"},   {"2025-01-31", 3, "2025-04-30"},
      {"2025-03-31", -1, "2025-02-28"},  {"2025-12-15", 1, "2026-01-15"},
      {"2025-01-15", -1, "2024-12-15"},  {"2024-02-29", 12, "2025-02-28"},
      {"2024-02-29", 48, "2028-02-29"},  {"0001-01-31", -1, nullptr},
      {"9999-12-01", 1, nullptr},        {"2025-01-01", 120000, nullptr},
      {"2025-01-01", INT64_MAX, nullptr}, {"2025-01-01", INT64_MIN, nullptr},
  };
  for (const auto& f : faelle) {
    auto r = d(f.von).plus_monate(f.monate);
    if (f.erwartet) {
      ASSERT_TRUE(r.has_value()) << f.von << " + " << f.monate;
      EXPECT_EQ(r->text(), f.erwartet) << f.von << " + " << f.monate;
    } else {
      EXPECT_FALSE(r.has_value()) << f.von << " + " << f.monate;
    }
  }
  // Years clamp like months: 29 Feb plus one year is 28 Feb, while plus four lands on a leap day
  // again.
  EXPECT_EQ(d("2024-02-29").plus_jahre(1)->text(), "2025-02-28");
  EXPECT_EQ(d("2024-02-29").plus_jahre(4)->text(), "2028-02-29");
  EXPECT_FALSE(d("2024-02-29").plus_jahre(INT64_MAX).has_value());
  EXPECT_FALSE(d("9000-01-01").plus_jahre(1000).has_value());
}

TEST(Datum, DaysAndWeeksStayInRange) {
  EXPECT_EQ(d("2024-02-28").plus_tage(1)->text(), "2024-02-29");
  EXPECT_EQ(d("2024-12-31").plus_tage(1)->text(), "2025-01-01");
  EXPECT_EQ(d("2025-03-12").plus_wochen(1)->text(), "2025-03-19");
  EXPECT_EQ(d("2025-01-01").plus_tage(-1)->text(), "2024-12-31");
  EXPECT_EQ(Datum::groesstes().plus_tage(0), Datum::groesstes());
  EXPECT_FALSE(Datum::groesstes().plus_tage(1).has_value());
  EXPECT_FALSE(Datum::kleinstes().plus_tage(-1).has_value());
  // Step counts far outside the range, in both directions, are refused instead of wrapping.
  EXPECT_FALSE(d("2025-01-01").plus_tage(INT64_MAX).has_value());
  EXPECT_FALSE(d("2025-01-01").plus_tage(INT64_MIN).has_value());
  // INT64_MAX / 2 weeks is more days than int64 can hold, yet the result must still be an empty
  // optional.
  EXPECT_FALSE(d("2025-01-01").plus_wochen(INT64_MAX / 2).has_value());
  EXPECT_FALSE(d("2025-01-01").plus_wochen(INT64_MIN).has_value());
}

TEST(Datum, DaysInMonth) {
  // 2100 is divisible by 100 but not by 400, so its February has 28 days; 2000 is divisible by 400
  // and has 29.
  EXPECT_EQ(tage_im_monat(2024, 2), 29);
  EXPECT_EQ(tage_im_monat(2100, 2), 28);
  EXPECT_EQ(tage_im_monat(2000, 2), 29);
  EXPECT_EQ(tage_im_monat(2025, 4), 30);
  EXPECT_EQ(tage_im_monat(2025, 12), 31);
}

TEST(Datum, TodayIsInRange) {
  // This depends on the system clock, so only plausibility is checked: a year after 2000 and a
  // text that reads back to the same date.
  const Datum heute = Datum::heute_lokal();
  EXPECT_GT(heute.jahr(), 2000);
  EXPECT_EQ(Datum::lesen(heute.text()), heute);
}

}  // namespace
}  // namespace kh_core
