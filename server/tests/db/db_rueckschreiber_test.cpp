// The write-ahead log is copied back by a thread of its own: it does run, every committed row
// survives, and closing with the thread busy neither hangs nor loses anything. Once writing
// rests, and after the end's close, the database file alone holds every change.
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

// The rows of the database file alone, as a copy of it taken by a backup tool would hold them.
int64_t zeilen_der_kopie(const std::filesystem::path& datei, const std::filesystem::path& ziel) {
  std::filesystem::copy_file(datei, ziel, std::filesystem::copy_options::overwrite_existing);
  auto kopie = Verbindung::roh_oeffnen(ziel, false);
  EXPECT_TRUE(kopie) << kopie.fehler().kette();
  auto a = kopie->anweisung("SELECT count(*) FROM zeilen");
  if (!a) return -1;  // "no such table": the file alone does not even hold the table yet
  auto s = a->schritt();
  return s && s.wert() ? a->spalte<int64_t>(0).wert() : -1;
}

TEST(DbRueckschreiber, AfterWritingRestsTheFileAloneHoldsEveryChange) {
  TempOrdner ordner, kopien;
  const auto pfad = ordner / "merivo.db";
  auto v = kh_server::db::oeffnen(pfad);
  ASSERT_TRUE(v) << v.fehler().kette();
  ASSERT_TRUE(v->ausfuehren("CREATE TABLE zeilen(nr INTEGER PRIMARY KEY, text TEXT)"));
  einzeln_schreiben(v.wert(), 0, 3);
  // Far below the length that copies on its own; a rest of a few seconds does.
  EXPECT_TRUE(warten_bis([&] { return zeilen_der_kopie(pfad, kopien / "a.db") == 3; },
                         std::chrono::seconds(60), std::chrono::milliseconds(100)));
  einzeln_schreiben(v.wert(), 3, 2);
  EXPECT_TRUE(warten_bis([&] { return zeilen_der_kopie(pfad, kopien / "b.db") == 5; },
                         std::chrono::seconds(60), std::chrono::milliseconds(100)));
}

TEST(DbRueckschreiber, TheEndsCloseLeavesOneFileAndRefusesLaterUse) {
  TempOrdner ordner, kopien;
  const auto pfad = ordner / "merivo.db";
  auto v = kh_server::db::oeffnen(pfad);
  ASSERT_TRUE(v) << v.fehler().kette();
  ASSERT_TRUE(v->ausfuehren("CREATE TABLE zeilen(nr INTEGER PRIMARY KEY, text TEXT)"));
  einzeln_schreiben(v.wert(), 0, 3);
  ASSERT_TRUE(v->abschliessen()) << "abschliessen";
  EXPECT_FALSE(v->offen());
  for (const char* endung : {"-wal", "-shm"})
    EXPECT_FALSE(std::filesystem::exists(pfad.string() + endung)) << endung;
  EXPECT_EQ(zeilen_der_kopie(pfad, kopien / "a.db"), 3);
  auto spaeter = v->ausfuehren("INSERT INTO zeilen(nr) VALUES(9)");
  ASSERT_FALSE(spaeter);
  EXPECT_EQ(spaeter.fehler().text, "Die Datenbank ist geschlossen");
  EXPECT_FALSE(v->anweisung("SELECT 1"));
  EXPECT_FALSE(v->in_transaktion());
  EXPECT_TRUE(v->abschliessen()) << "a second close does nothing";

  // Another connection keeps the log open (the stdin agent): the file is whole all the same.
  auto w = kh_server::db::oeffnen(pfad);
  ASSERT_TRUE(w) << w.fehler().kette();
  auto andere = Verbindung::roh_oeffnen(pfad);
  ASSERT_TRUE(andere);
  ASSERT_TRUE(andere->ausfuehren("SELECT count(*) FROM zeilen"));
  einzeln_schreiben(w.wert(), 3, 2);
  ASSERT_TRUE(w->abschliessen());
  EXPECT_EQ(zeilen_der_kopie(pfad, kopien / "b.db"), 5);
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
