// The write-ahead log is copied back by a thread of its own: it does run, every committed row
// survives, and closing with the thread busy neither hangs nor loses anything.
// Also the kept one-statement texts of Verbindung::ausfuehren.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "db/db.h"
#include "db/rueckschreiber.h"
#include "test_hilfe.h"

namespace kh_test {
namespace {

using kh_server::db::Rueckschreiber;
using kh_server::db::Verbindung;

int64_t zahl(Verbindung& v, const char* sql) {
  auto a = v.anweisung(sql);
  EXPECT_TRUE(a);
  auto s = a->schritt();
  EXPECT_TRUE(s && s.wert());
  return a->spalte<int64_t>(0).wert();
}

// Commits `n` rows, each in a transaction of its own.
void einzeln_schreiben(Verbindung& v, int von, int n) {
  for (int i = von; i < von + n; ++i) {
    ASSERT_TRUE(v.ausfuehren("BEGIN IMMEDIATE"));
    ASSERT_TRUE(v.ausfuehren_mit("INSERT INTO zeilen(nr, text) VALUES(?1, ?2)", i,
                                 std::string(200, 'x')));
    ASSERT_TRUE(v.ausfuehren("COMMIT"));
  }
}

TEST(DbRueckschreiber, CopiesTheLogBackBesideTheWriterAndKeepsEveryRow) {
  TempOrdner ordner;
  const auto pfad = ordner / "merivo.db";
  constexpr int ZEILEN = 3 * Rueckschreiber::SCHWELLE;
  {
    auto v = kh_server::db::oeffnen(pfad);
    ASSERT_TRUE(v) << v.fehler().kette();
    ASSERT_TRUE(v->ausfuehren("CREATE TABLE zeilen(nr INTEGER PRIMARY KEY, text TEXT)"));
    ASSERT_NE(v->rueckschreiber(), nullptr);
    einzeln_schreiben(v.wert(), 0, ZEILEN);
    // A loaded machine may run the thread late, but it must run.
    EXPECT_TRUE(warten_bis([&] { return v->rueckschreiber()->durchlaeufe() > 0; },
                           std::chrono::seconds(60), std::chrono::milliseconds(10)));

    // Closing right after more writes: the thread may be busy and must end cleanly.
    einzeln_schreiben(v.wert(), ZEILEN, Rueckschreiber::SCHWELLE);
  }
  auto wieder = kh_server::db::oeffnen(pfad);
  ASSERT_TRUE(wieder) << wieder.fehler().kette();
  EXPECT_EQ(zahl(wieder.wert(), "SELECT count(*) FROM zeilen"),
            ZEILEN + Rueckschreiber::SCHWELLE);
  EXPECT_EQ(zahl(wieder.wert(), "SELECT count(*) FROM pragma_integrity_check WHERE "
                                "integrity_check != 'ok'"),
            0);
}

TEST(DbRueckschreiber, OneStatementTextsRunAsBefore) {
  TempOrdner ordner;
  auto v = Verbindung::roh_oeffnen(ordner / "v.db");
  ASSERT_TRUE(v);
  Verbindung& d = v.wert();
  ASSERT_TRUE(d.ausfuehren("CREATE TABLE t(x UNIQUE)"));
  for (int i = 0; i < 3; ++i) {
    // The same texts again and again: kept statements start fresh each time.
    ASSERT_TRUE(d.ausfuehren("SAVEPOINT s"));
    ASSERT_TRUE(d.ausfuehren_mit("INSERT INTO t VALUES(?1)", i));
    ASSERT_TRUE(d.ausfuehren("RELEASE s"));
    EXPECT_FALSE(d.in_transaktion());
  }
  ASSERT_TRUE(d.ausfuehren("BEGIN"));
  ASSERT_TRUE(d.ausfuehren("DELETE FROM t"));
  ASSERT_TRUE(d.ausfuehren("ROLLBACK"));
  EXPECT_EQ(zahl(d, "SELECT count(*) FROM t"), 3);

  // Empty text and comments do nothing; broken SQL and a failing statement report SQLite's text.
  EXPECT_TRUE(d.ausfuehren(""));
  EXPECT_TRUE(d.ausfuehren("-- nichts"));
  auto kaputt = d.ausfuehren("SELEC 1");
  ASSERT_FALSE(kaputt);
  EXPECT_EQ(kaputt.fehler().text, "near \"SELEC\": syntax error");
  auto doppelt = d.ausfuehren("INSERT INTO t VALUES(1)");
  ASSERT_FALSE(doppelt);
  EXPECT_EQ(doppelt.fehler().text, "UNIQUE constraint failed: t.x");
  EXPECT_EQ(zahl(d, "SELECT count(*) FROM t"), 3);
}

}  // namespace
}  // namespace kh_test
