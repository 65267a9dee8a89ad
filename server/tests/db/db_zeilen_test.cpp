// Reading rows through fuer_jede_zeile: every row in order, and every way a walk can fail (a
// step, a bind, the row function, a column list that does not match) comes back as its result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db.h"
#include "test_hilfe.h"

namespace kh_test {
namespace {

using kh_server::db::DbErgebnis;
using kh_server::db::Fehler;
using kh_server::db::Spaltennamen;
using kh_server::db::Verbindung;

class DbZeilen : public ::testing::Test {
 protected:
  void SetUp() override {
    auto v = Verbindung::roh_oeffnen(ordner_ / "z.db");
    ASSERT_TRUE(v);
    v_.emplace(std::move(v).wert());
    ASSERT_TRUE(v_->ausfuehren("CREATE TABLE t(x INTEGER, name TEXT);"
                               "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c');"));
  }
  Verbindung& v() { return *v_; }

 private:
  TempOrdner ordner_;
  std::optional<Verbindung> v_;
};

TEST_F(DbZeilen, EveryRowInOrderAndStopsWhereTheFunctionSays) {
  auto a = v().anweisung("SELECT x FROM t ORDER BY x");
  ASSERT_TRUE(a);
  std::vector<int64_t> xs;
  ASSERT_TRUE(a->fuer_jede_zeile([&](const auto& z) { xs.push_back(z.template spalte<int64_t>(0).wert()); }));
  EXPECT_EQ(xs, (std::vector<int64_t>{1, 2, 3}));

  // Ergebnis<bool>: false ends the walk, and the result says it was ended early.
  struct Fall {
    int64_t halt_bei;
    bool alle_besucht;
    std::vector<int64_t> besucht;
  };
  for (const Fall& f : {Fall{2, false, {1, 2}}, Fall{9, true, {1, 2, 3}}}) {
    auto b = v().anweisung("SELECT x FROM t ORDER BY x");
    ASSERT_TRUE(b);
    std::vector<int64_t> besucht;
    auto r = b->fuer_jede_zeile([&](const auto& z) -> DbErgebnis<bool> {
      auto x = z.template spalte<int64_t>(0);
      KH_TRY(x);
      besucht.push_back(x.wert());
      return x.wert() != f.halt_bei;
    });
    ASSERT_TRUE(r) << f.halt_bei;
    EXPECT_EQ(r.wert(), f.alle_besucht) << f.halt_bei;
    EXPECT_EQ(besucht, f.besucht) << f.halt_bei;
  }
}

TEST_F(DbZeilen, EveryFailureIsTheResult) {
  struct Fall {
    const char* name;
    std::string sql;
    int falscher_parameter;  // 0: none
    std::vector<int64_t> besucht;
    std::string text;
  };
  const std::vector<Fall> faelle = {
      // abs() of the smallest integer fails in the middle of the result (rows in rowid order).
      {"step", "SELECT CASE WHEN x = 2 THEN abs(-9223372036854775807 - 1) ELSE x END FROM t",
       0, {1}, "integer overflow"},
      {"bind", "SELECT x FROM t WHERE x > ?1 ORDER BY x", 5, {}, "bind parameter out of range"},
      {"row function", "SELECT x FROM t ORDER BY x", 0, {1, 2}, "column 0 `x`: no 3 wanted"},
  };
  for (const Fall& f : faelle) {
    auto a = v().anweisung(f.sql);
    ASSERT_TRUE(a) << f.name;
    if (f.falscher_parameter) a->binden(f.falscher_parameter, 1);
    std::vector<int64_t> besucht;
    auto r = a->fuer_jede_zeile([&](const auto& z) -> DbErgebnis<void> {
      auto x = z.template spalte<int64_t>(0);
      KH_TRY(x);
      if (x.wert() == 3)
        return kh_core::fehlschlag(Fehler{Fehler::Art::Wert, 0, "column 0 `x`: no 3 wanted", {}});
      besucht.push_back(x.wert());
      return kh_core::Ok{};
    });
    ASSERT_FALSE(r) << f.name;
    EXPECT_EQ(r.fehler().text, f.text) << f.name;
    EXPECT_EQ(besucht, f.besucht) << f.name;
  }
}

constexpr std::string_view X_NAME[] = {"x", "name"};
constexpr std::string_view NAME_X[] = {"name", "x"};
constexpr std::string_view X_NAME_MEHR[] = {"x", "name", "mehr"};

TEST_F(DbZeilen, ColumnNamesAreCheckedAgainstEveryListAStatementMeets) {
  const std::string_view sql = "SELECT x, name, 7 AS extra FROM t ORDER BY x";
  struct Fall {
    Spaltennamen namen;
    std::string fehler;  // empty: passes
  };
  // Twice through: the second round takes the kept statement, marked by the lists it passed,
  // and a mark for one list must not let another through.
  for (int runde = 0; runde < 2; ++runde) {
    for (const Fall& f : {Fall{X_NAME, ""},
                          Fall{NAME_X, "column 0 is `x`, the reader expects `name`"},
                          Fall{X_NAME, ""},
                          Fall{X_NAME_MEHR, "column 2 is `extra`, the reader expects `mehr`"}}) {
      auto a = v().anweisung(sql);
      ASSERT_TRUE(a);
      int zeilen = 0;
      auto r = a->fuer_jede_zeile(f.namen, [&](const auto&) { ++zeilen; });
      EXPECT_EQ(r ? std::string() : r.fehler().text, f.fehler) << runde << " " << f.fehler;
      EXPECT_EQ(zeilen, f.fehler.empty() ? 3 : 0) << runde << " " << f.fehler;
    }
  }
  auto kurz = v().anweisung("SELECT x FROM t");
  ASSERT_TRUE(kurz);
  auto r = kurz->spalten_pruefen(X_NAME);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fehler().art, Fehler::Art::Fehlt);
  EXPECT_EQ(r.fehler().text, "the statement has 1 columns, the reader expects 2");
}

}  // namespace
}  // namespace kh_test
