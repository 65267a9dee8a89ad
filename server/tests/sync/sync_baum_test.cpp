// The entry tree after merges between two real databases: each case makes crossing changes on
// two devices (rows written with the sync triggers silenced, so the stamps are the ones given;
// deletes with the triggers in force, as the store makes them), then syncs them in every order
// (both merging the other's first snapshot, A first, B first). Every order must end with both
// databases equal (stamps included) in the expected tree, the moved entries editable and
// visible, and a second sync must change nothing.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "store/eintrag_schreiben.h"
#include "store/papierkorb.h"
#include "sync/einlesen.h"
#include "sync/fremdstand.h"
#include "sync/stand.h"
#include "sync_hilfe.h"
#include "test_hilfe.h"

namespace {

using kh_server::db::Verbindung;
using kh_test::still;

// Rows joined by blanks, as the expected trees below are written.
std::string abfrage(Verbindung& v, const std::string& sql) { return kh_test::abfrage(v, sql, " "); }

// The tree as "uid,parent,status" per entry.
const char* BAUM =
    "SELECT e.uid, coalesce(p.uid, '-'), e.status FROM eintraege e LEFT JOIN eintraege p ON p.id = e.eltern_id "
    "ORDER BY e.uid";
// The same with every stamp: what two devices must agree on.
const char* GANZ =
    "SELECT e.uid, coalesce(p.uid, '-'), e.status, e.sync_stand FROM eintraege e "
    "LEFT JOIN eintraege p ON p.id = e.eltern_id ORDER BY e.uid";

// An entry row with stamp `stand` of day 1 of 2026 at millisecond `ms`; `mehr` adds columns.
std::string neu(const std::string& uid, int ms, const std::string& eltern = "", const std::string& status = "offen") {
  const std::string stand = "'20260101000000" + std::string(3 - std::to_string(ms).size(), '0') + std::to_string(ms) + "-x'";
  const std::string e = eltern.empty() ? "NULL" : "(SELECT id FROM eintraege WHERE uid = '" + eltern + "')";
  const std::string vorher = status == "geloescht" ? "'offen'" : "NULL";
  return "INSERT INTO eintraege(uid, titel, eltern_id, status, status_vorher, erstellt, geaendert, sync_stand) VALUES('" +
         uid + "', '" + uid + "', " + e + ", '" + status + "', " + vorher + ", 'e', 'g', " + stand + ");";
}
// The entry's parent and stamp changed, as a move of the store stamps it.
std::string haengen(const std::string& uid, const std::string& eltern, int ms, const std::string& geraet) {
  const std::string e = eltern.empty() ? "NULL" : "(SELECT id FROM eintraege WHERE uid = '" + eltern + "')";
  return "UPDATE eintraege SET eltern_id = " + e + ", sync_stand = '20260101000000" +
         std::string(3 - std::to_string(ms).size(), '0') + std::to_string(ms) + "-" + geraet + "' WHERE uid = '" +
         uid + "';";
}
std::string papierkorb(const std::string& uid, int ms, const std::string& geraet) {
  return "UPDATE eintraege SET status_vorher = status, status = 'geloescht', geloescht_am = 'x', sync_stand = "
         "'20260101000000" +
         std::string(3 - std::to_string(ms).size(), '0') + std::to_string(ms) + "-" + geraet + "' WHERE uid = '" +
         uid + "';";
}

struct Fall {
  const char* name;
  std::string basis;           // on both, silenced
  std::string auf_a, auf_b;    // silenced
  std::string loeschen_a;      // uids A deletes for good (triggers in force: tombstones)
  std::string erwartet;        // BAUM on both at the end
  std::vector<std::string> umgehaengt;  // entries moved to the top level: editable and visible
};

enum class Reihe { Gleichzeitig, A_zuerst, B_zuerst };

struct Geraete {
  kh_test::TempOrdner o;
  Verbindung a = kh_test::neue_datenbank(o / "a.db");
  Verbindung b = kh_test::neue_datenbank(o / "b.db");
};

uint64_t einlesen(Verbindung& in, Verbindung& von) {
  auto text = kh_server::sync::stand_bytes(von);
  EXPECT_TRUE(text);
  auto fremd = kh_server::sync::fremdstand_aus_text(text.wert());
  EXPECT_TRUE(fremd);
  auto e = kh_server::sync::einlesen(in, fremd.wert());
  EXPECT_TRUE(e) << e.fehler().kette();
  return e ? e->zahl + e->umgehaengt : 0;
}

void abgleichen(Geraete& g, Reihe r) {
  switch (r) {
    case Reihe::Gleichzeitig: {
      auto sa = kh_server::sync::stand_bytes(g.a), sb = kh_server::sync::stand_bytes(g.b);
      ASSERT_TRUE(sa && sb);
      for (auto [in, text] : {std::pair{&g.a, &sb.wert()}, std::pair{&g.b, &sa.wert()}}) {
        auto fremd = kh_server::sync::fremdstand_aus_text(*text);
        ASSERT_TRUE(fremd);
        ASSERT_TRUE(kh_server::sync::einlesen(*in, fremd.wert()));
      }
      return;
    }
    case Reihe::A_zuerst:
      einlesen(g.a, g.b);
      einlesen(g.b, g.a);
      return;
    case Reihe::B_zuerst:
      einlesen(g.b, g.a);
      einlesen(g.a, g.b);
      return;
  }
}

// Hidden by the lists: an active entry whose parent or grandparent lies in the trash.
bool versteckt(Verbindung& v, const std::string& uid) {
  return abfrage(v, "SELECT count(*) FROM eintraege e LEFT JOIN eintraege p ON p.id = e.eltern_id "
                    "LEFT JOIN eintraege gp ON gp.id = p.eltern_id WHERE e.uid = '" + uid +
                    "' AND (p.status = 'geloescht' OR gp.status = 'geloescht')") != "0";
}

const std::vector<Fall>& faelle() {
  static const std::vector<Fall> f = {
      {"self-parent row from a peer", "", neu("x", 5) + "UPDATE eintraege SET eltern_id = id WHERE uid = 'x';", "", "",
       "x,-,offen", {"x"}},
      {"loop of two: the later link goes",
       neu("x", 1) + neu("y", 1), haengen("x", "y", 2, "a"), haengen("y", "x", 3, "b"), "",
       "x,y,offen y,-,offen", {"y"}},
      {"loop of three", neu("x", 1) + neu("y", 1) + neu("z", 1),
       haengen("y", "z", 2, "a") + haengen("x", "y", 3, "a"), haengen("z", "x", 4, "b"), "",
       "x,y,offen y,z,offen z,-,offen", {"z"}},
      {"two moves make four levels: the later link goes",
       neu("k1", 1) + neu("k2", 1, "k1") + neu("k3", 1) + neu("k4", 1), haengen("k3", "k2", 2, "a"),
       haengen("k4", "k3", 3, "b"), "", "k1,-,offen k2,k1,offen k3,k2,offen k4,-,offen", {"k4"}},
      {"five-level chain from a peer",
       "", neu("k1", 1) + neu("k2", 2, "k1") + neu("k3", 3, "k2") + neu("k4", 4, "k3") + neu("k5", 5, "k4"), "", "",
       "k1,-,offen k2,k1,offen k3,k2,offen k4,-,offen k5,k4,offen", {"k4"}},
      {"moved under a parent trashed elsewhere (move first)", neu("keller", 1) + neu("regal", 1),
       haengen("regal", "keller", 2, "a"), papierkorb("keller", 3, "b"), "",
       "keller,-,geloescht regal,-,offen", {"regal"}},
      {"moved under a parent trashed elsewhere (trash first)", neu("keller", 1) + neu("regal", 1),
       haengen("regal", "keller", 3, "a"), papierkorb("keller", 2, "b"), "",
       "keller,-,geloescht regal,-,offen", {"regal"}},
      {"moved under a sub-item of a project trashed elsewhere", neu("keller", 1) + neu("ecke", 1, "keller") + neu("regal", 1),
       haengen("regal", "ecke", 2, "a"), papierkorb("keller", 3, "b"), "",
       "ecke,keller,offen keller,-,geloescht regal,-,offen", {"regal"}},
      {"a sub-item the trashing device had there stays hidden, also when edited elsewhere",
       neu("keller", 1) + neu("alt", 1, "keller"), "UPDATE eintraege SET titel = 'neu', sync_stand = "
       "'20260101000000005-a' WHERE uid = 'alt'", papierkorb("keller", 3, "b"), "",
       "alt,keller,offen keller,-,geloescht", {}},
      {"new sub-item under a project deleted for good elsewhere", neu("garage", 1) + neu("alt", 1, "garage"),
       "", neu("duebeln", 3, "garage") + neu("enkel", 4, "alt"), "garage",
       "duebeln,-,offen enkel,-,offen", {"duebeln", "enkel"}},
  };
  return f;
}

TEST(SyncBaum, CrossingChangesEndEqualInEveryOrderAndStayEditable) {
  for (const Fall& f : faelle()) {
    for (Reihe r : {Reihe::Gleichzeitig, Reihe::A_zuerst, Reihe::B_zuerst}) {
      const std::string name = std::string(f.name) + " / order " + std::to_string(static_cast<int>(r));
      Geraete g;
      for (Verbindung* v : {&g.a, &g.b}) {
        still(*v, "DELETE FROM sync_geloescht");
        still(*v, f.basis);
      }
      still(g.a, f.auf_a);
      still(g.b, f.auf_b);
      if (!f.loeschen_a.empty()) {
        ASSERT_TRUE(g.a.ausfuehren("DELETE FROM eintraege WHERE uid = '" + f.loeschen_a + "'")) << name;
      }

      abgleichen(g, r);
      EXPECT_EQ(abfrage(g.a, BAUM), f.erwartet) << name;
      EXPECT_EQ(abfrage(g.a, GANZ), abfrage(g.b, GANZ)) << name;
      EXPECT_EQ(einlesen(g.a, g.b), 0u) << name << ": a second sync changes nothing";
      EXPECT_EQ(einlesen(g.b, g.a), 0u) << name << ": a second sync changes nothing";

      for (const std::string& uid : f.umgehaengt)
        for (Verbindung* v : {&g.a, &g.b}) {
          EXPECT_FALSE(versteckt(*v, uid)) << name << ": " << uid;
          const int64_t id = std::stoll(abfrage(*v, "SELECT id FROM eintraege WHERE uid = '" + uid + "'"));
          kh_server::store::EintragEingabe titel;
          titel.titel = "geändert";
          auto r2 = kh_server::store::eintrag_aendern(*v, id, titel, kh_test::heute());
          EXPECT_TRUE(r2) << name << ": " << uid << ": " << r2.fehler().text();
        }
    }
  }
}

// The moved entry survives the final delete of the parent it had been moved under, on both
// devices.
TEST(SyncBaum, AFinalDeleteAfterTheRepairKeepsTheMovedEntry) {
  Geraete g;
  for (Verbindung* v : {&g.a, &g.b}) still(*v, neu("keller", 1) + neu("regal", 1));
  still(g.a, haengen("regal", "keller", 2, "a"));
  still(g.b, papierkorb("keller", 3, "b"));
  abgleichen(g, Reihe::Gleichzeitig);
  const int64_t keller = std::stoll(abfrage(g.b, "SELECT id FROM eintraege WHERE uid = 'keller'"));
  ASSERT_TRUE(kh_server::store::endgueltig_loeschen(g.b, keller, kh_test::heute()));
  abgleichen(g, Reihe::A_zuerst);
  for (Verbindung* v : {&g.a, &g.b}) EXPECT_EQ(abfrage(*v, BAUM), "regal,-,offen");
}

// The merge names its moves: the count and the first entry with the reason.
TEST(SyncBaum, TheMergeNamesItsMoves) {
  Geraete g;
  for (Verbindung* v : {&g.a, &g.b}) still(*v, neu("keller", 1) + neu("regal", 1));
  still(g.a, haengen("regal", "keller", 2, "a") + "UPDATE eintraege SET titel = 'Regal aufbauen' WHERE uid = 'regal'");
  still(g.b, papierkorb("keller", 3, "b"));
  auto text = kh_server::sync::stand_bytes(g.a);
  ASSERT_TRUE(text);
  auto fremd = kh_server::sync::fremdstand_aus_text(text.wert());
  ASSERT_TRUE(fremd);
  auto e = kh_server::sync::einlesen(g.b, fremd.wert());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->umgehaengt, 1u);
  EXPECT_EQ(e->erste_umhaengung, "„Regal aufbauen“ (sein Hauptvorgang liegt im Papierkorb)");
}

}  // namespace
