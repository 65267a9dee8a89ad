// The sub-item offset: date arithmetic with month clamping, reading from columns, JSON.
#include <gtest/gtest.h>

#include <limits>

#include "test_hilfe.h"
#include "store/abstand.h"

namespace {

using kh_server::store::Abstand;
using kh_server::store::AbstandEinheit;
using kh_test::datum;

// Each case moves the reference date by anzahl units and compares the formatted result. A month
// step that lands past the end of the month is clamped to its last day: one month from 2027-01-31
// gives 2027-02-28, and from 2028-01-31 it gives the leap day 2028-02-29. Six months back from
// 2027-08-31 also clamps, to 2027-02-28.
TEST(Abstand, Ab) {
  constexpr auto T = AbstandEinheit::Tage;
  constexpr auto W = AbstandEinheit::Wochen;
  constexpr auto M = AbstandEinheit::Monate;
  constexpr int32_t MAX = std::numeric_limits<int32_t>::max();
  constexpr int32_t MIN = std::numeric_limits<int32_t>::min();
  struct Fall {
    int32_t anzahl;
    AbstandEinheit einheit;
    const char* bezug;
    const char* erwartet;
  };
  // The last rows show that a result outside the calendar, or an int32 extreme that would overflow
  // in days, weeks or months, returns the reference date unchanged instead of failing or wrapping.
  const Fall faelle[] = {
      {0, T, "2027-03-15", "2027-03-15"},
      {-1, T, "2027-03-01", "2027-02-28"},
      {3, T, "2027-12-30", "2028-01-02"},
      {-3, W, "2027-03-15", "2027-02-22"},
      {2, W, "2027-03-15", "2027-03-29"},
      {1, M, "2027-01-31", "2027-02-28"},
      {1, M, "2028-01-31", "2028-02-29"},
      {-1, M, "2027-03-31", "2027-02-28"},
      {-6, M, "2027-08-31", "2027-02-28"},
      {11, M, "2027-03-15", "2028-02-15"},
      {0, M, "2027-01-31", "2027-01-31"},
      // Out of the calendar's range: the reference date itself.
      {1, T, "9999-12-31", "9999-12-31"},
      {-1, M, "0001-01-15", "0001-01-15"},
      {MAX, T, "2027-03-15", "2027-03-15"},
      {MAX, W, "2027-03-15", "2027-03-15"},
      {MIN, W, "2027-03-15", "2027-03-15"},
      {MAX, M, "2027-03-15", "2027-03-15"},
      {MIN, M, "2027-03-15", "2027-03-15"},
  };
  for (const auto& f : faelle) {
    // The streamed text names the failing case, because a single test runs all of them.
    Abstand a{f.anzahl, f.einheit};
    EXPECT_EQ(a.ab(datum(f.bezug)).text(), f.erwartet)
        << f.anzahl << " " << text(f.einheit) << " ab " << f.bezug;
  }
}

// Builds an offset from its two database columns. The unit text must match exactly: lower case and
// without spaces. An unknown unit, or a missing value in either column, gives nullopt rather than
// an error.
TEST(Abstand, AusSpalten) {
  EXPECT_EQ(Abstand::aus(5, "tage"), (Abstand{5, AbstandEinheit::Tage}));
  EXPECT_EQ(Abstand::aus(-2, "wochen"), (Abstand{-2, AbstandEinheit::Wochen}));
  EXPECT_EQ(Abstand::aus(0, "monate"), (Abstand{0, AbstandEinheit::Monate}));
  EXPECT_EQ(Abstand::aus(5, "Tage"), std::nullopt);
  EXPECT_EQ(Abstand::aus(5, " tage"), std::nullopt);
  EXPECT_EQ(Abstand::aus(5, "jahre"), std::nullopt);
  EXPECT_EQ(Abstand::aus(std::nullopt, "tage"), std::nullopt);
  EXPECT_EQ(Abstand::aus(5, std::nullopt), std::nullopt);
}

// JSON writes anzahl before einheit, but reading accepts either key order. Errors name the missing
// field or list the accepted units. The value 2147483648 is one past the int32 maximum, so it is
// refused.
TEST(Abstand, Json) {
  EXPECT_EQ(als_json(Abstand{-3, AbstandEinheit::Wochen}).dump(), R"({"anzahl":-3,"einheit":"wochen"})");
  auto lies = [](const char* text) {
    return kh_core::json::lesen<Abstand>(kh_core::json::parsen(text).wert());
  };
  EXPECT_EQ(lies(R"({"einheit":"monate","anzahl":2})").wert(), (Abstand{2, AbstandEinheit::Monate}));
  EXPECT_EQ(lies(R"({"anzahl":2})").fehler().text(), "missing field `einheit`");
  EXPECT_EQ(lies(R"({"anzahl":2,"einheit":"jahre"})").fehler().text(),
            "einheit: unknown variant `jahre`, expected one of `tage`, `wochen`, `monate`");
  EXPECT_FALSE(lies(R"({"anzahl":2147483648,"einheit":"tage"})").ok());
}

}  // namespace
