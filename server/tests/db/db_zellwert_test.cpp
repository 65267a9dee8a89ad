// Reading a column as it is stored: each storage class keeps its kind and its exact value.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "db/zellwert.h"
#include "test_hilfe.h"

namespace {

using kh_server::db::Speicherart;

TEST(DbZellwert, EachStorageClassAsStored) {
  kh_test::TempOrdner o;
  auto v = kh_server::db::Verbindung::roh_oeffnen(o / "z.db");
  ASSERT_TRUE(v);
  auto a = v->anweisung(
      "SELECT 9223372036854775807, -0.5, 'Grüße', '', char(97, 0, 98), NULL, x'00ff', 1e999");
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->schritt().wert());
  struct Fall {
    int spalte;
    Speicherart art;
    int64_t ganz;
    double real;
    std::string text;
  };
  const Fall faelle[] = {
      {0, Speicherart::Ganz, std::numeric_limits<int64_t>::max(), 0, ""},
      {1, Speicherart::Real, 0, -0.5, ""},
      {2, Speicherart::Text, 0, 0, "Grüße"},
      {3, Speicherart::Text, 0, 0, ""},
      {4, Speicherart::Text, 0, 0, std::string("a\0b", 3)},  // an embedded NUL is kept
      {5, Speicherart::Null, 0, 0, ""},
      {6, Speicherart::Null, 0, 0, ""},  // a BLOB
      {7, Speicherart::Real, 0, std::numeric_limits<double>::infinity(), ""},
      {8, Speicherart::Null, 0, 0, ""},  // past the last column
      {-1, Speicherart::Null, 0, 0, ""},
  };
  for (const Fall& f : faelle) {
    const auto w = kh_server::db::zellwert(*a, f.spalte);
    EXPECT_EQ(w.art, f.art) << f.spalte;
    EXPECT_EQ(w.ganz, f.ganz) << f.spalte;
    EXPECT_EQ(w.real, f.real) << f.spalte;
    EXPECT_EQ(std::string(w.text), f.text) << f.spalte;
  }
}

}  // namespace
