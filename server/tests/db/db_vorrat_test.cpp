// Kept statements: a statement taken again for the same text starts like a freshly prepared
// one, whatever its last user left behind.
#include <gtest/gtest.h>

#include "db/db.h"
#include "test_hilfe.h"

namespace kh_test {
namespace {

using kh_server::db::Verbindung;

TEST(DbVorrat, ReusedStatementStartsFresh) {
  TempOrdner ordner;
  auto v = Verbindung::roh_oeffnen(ordner / "v.db");
  ASSERT_TRUE(v);
  Verbindung& d = v.wert();
  ASSERT_TRUE(d.ausfuehren("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3);"));
  const std::string_view sql = "SELECT x, ?1 FROM t WHERE x >= coalesce(?2, 0) ORDER BY x";
  {
    // Left bound and half read.
    auto a = d.anweisung(sql);
    ASSERT_TRUE(a);
    a->binden_alle(7, 2);
    ASSERT_TRUE(a->schritt());
  }
  {
    // Left with a remembered bind error.
    auto a = d.anweisung(sql);
    ASSERT_TRUE(a);
    a->binden(9, 1);
  }
  auto b = d.anweisung(sql);
  ASSERT_TRUE(b);
  std::vector<int64_t> zeilen;
  while (true) {
    auto s = b->schritt();
    ASSERT_TRUE(s) << s.fehler().kette();
    if (!s.wert()) break;
    zeilen.push_back(b->spalte<int64_t>(0).wert());
    EXPECT_TRUE(b->ist_null(1));
  }
  EXPECT_EQ(zeilen, (std::vector<int64_t>{1, 2, 3}));
  // A write after a kept reader finds no read transaction left open.
  EXPECT_TRUE(d.ausfuehren("BEGIN IMMEDIATE; DELETE FROM t; COMMIT;"));
}

TEST(DbVorrat, TwoAtOnceAndTextsThatAreNotOneStatement) {
  TempOrdner ordner;
  auto v = Verbindung::roh_oeffnen(ordner / "v.db");
  ASSERT_TRUE(v);
  Verbindung& d = v.wert();
  auto a = d.anweisung("SELECT 1");
  auto b = d.anweisung("SELECT 1");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->roh(), b->roh());
  for (int i = 0; i < 2; ++i) {
    auto zwei = d.anweisung("SELECT 1; SELECT 2");
    ASSERT_FALSE(zwei);
    EXPECT_EQ(zwei.fehler().text, "multiple statements provided");
  }
}

}  // namespace
}  // namespace kh_test
