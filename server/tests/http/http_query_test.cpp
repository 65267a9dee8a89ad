// The query string reader: decoding of keys and values, and the value readers' wording where
// it depends on the number of choices.
#include <gtest/gtest.h>

#include "http/http.h"

namespace {

using kh_server::Query;

TEST(Query, DecodesPlusPercentAndIllFormedText) {
  const std::string ersatz = "\xEF\xBF\xBD";
  struct Fall {
    const char* roh;
    std::string wert;
  };
  const Fall faelle[] = {
      {"suche=%C3%B6l+filter", "öl filter"},
      {"suche=a%2Bb%25", "a+b%"},
      {"suche=%zz%4", "%zz%4"},           // broken escapes stay as written
      {"suche=%E2%82A", ersatz + "A"},    // a cut sequence is one replacement, not one per byte
      {"suche=%E2%82", ersatz},
      {"suche=%FF%FE", ersatz + ersatz},
      {"suche", ""},
  };
  for (const Fall& f : faelle) {
    auto t = Query::lesen(f.roh).text("suche");
    ASSERT_TRUE(t.ok()) << f.roh;
    EXPECT_EQ(t.wert(), f.wert) << f.roh;
  }
  EXPECT_EQ(kh_server::prozent_dekodieren("a+b%20c", false), "a+b c");
}

TEST(Query, VariantWordingFollowsTheNumberOfChoices) {
  EXPECT_EQ(kh_server::query_variante("x", {"ja"}).fehler(), "unknown variant `x`, expected `ja`");
  EXPECT_EQ(kh_server::query_variante("x", {"ja", "nein"}).fehler(),
            "unknown variant `x`, expected `ja` or `nein`");
  EXPECT_EQ(kh_server::query_variante("x", {"a", "b", "c"}).fehler(),
            "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(Query::lesen("w=ja&w=nein").variante("w", {"ja", "nein"}).fehler(),
            "duplicate field `w`");
}

}  // namespace
