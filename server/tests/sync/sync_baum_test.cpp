// The entry tree after merges between two real databases: each case makes crossing changes on
// two devices (rows written with the sync triggers silenced, so the stamps are the ones given;
// deletes with the triggers in force, as the store makes them), then syncs them in every order
// (both merging the other's first snapshot, A first, B first), in one piece and in parts as short
// as they get (64 rows). Every order must end with both databases equal (stamps included) in the
// expected tree, the moved entries editable and visible, and a second sync must change nothing.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <functional>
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

// A snapshot's text merged in one piece, or in parts of 64 rows (the shortest the merge makes);
// the merge's counts.
kh_server::sync::Einlesung einlesung(Verbindung& in, const std::string& text, bool in_teilen = false) {
  auto fremd = kh_server::sync::fremdstand_aus_text(text);
  EXPECT_TRUE(fremd);
  if (!fremd) return {};
  const kh_server::sync::MitDb mit = [&](const std::function<void(Verbindung&)>& arbeit) { arbeit(in); };
  auto e = in_teilen ? kh_server::sync::einlesen_in_teilen(mit, fremd.wert(), std::chrono::milliseconds(0))
                     : kh_server::sync::einlesen(in, fremd.wert());
  EXPECT_TRUE(e) << e.fehler().kette();
  return e ? e.wert() : kh_server::sync::Einlesung{};
}

uint64_t einlesen(Verbindung& in, Verbindung& von, bool in_teilen = false) {
  auto text = kh_server::sync::stand_bytes(von);
  EXPECT_TRUE(text);
  const auto e = einlesung(in, text.wert(), in_teilen);
  return e.zahl + e.umgehaengt;
}

// The entries moved to the top level by the merges of one sync.
uint64_t abgleichen(Geraete& g, Reihe r, bool in_teilen = false) {
  switch (r) {
    case Reihe::Gleichzeitig: {
      auto sa = kh_server::sync::stand_bytes(g.a), sb = kh_server::sync::stand_bytes(g.b);
      EXPECT_TRUE(sa && sb);
      if (!sa || !sb) return 0;
      return einlesung(g.a, sb.wert(), in_teilen).umgehaengt + einlesung(g.b, sa.wert(), in_teilen).umgehaengt;
    }
    case Reihe::A_zuerst:
    case Reihe::B_zuerst: {
      Verbindung& erst = r == Reihe::A_zuerst ? g.a : g.b;
      Verbindung& dann = r == Reihe::A_zuerst ? g.b : g.a;
      auto s1 = kh_server::sync::stand_bytes(dann);
      EXPECT_TRUE(s1);
      const uint64_t n = s1 ? einlesung(erst, s1.wert(), in_teilen).umgehaengt : 0;
      auto s2 = kh_server::sync::stand_bytes(erst);
      EXPECT_TRUE(s2);
      return n + (s2 ? einlesung(dann, s2.wert(), in_teilen).umgehaengt : 0);
    }
  }
  return 0;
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

// `n` entries "f0001"… under `eltern` (top level when empty), stamped before every case's change:
// they put the rows of a case into different parts of a merge.
std::string fuellung(int n, const std::string& eltern = "") {
  const std::string e = eltern.empty() ? "NULL" : "(SELECT id FROM eintraege WHERE uid = '" + eltern + "')";
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
         ") INSERT INTO eintraege(uid, titel, eltern_id, erstellt, geaendert, sync_stand) "
         "SELECT printf('f%04d', i), 'Füllung', " + e + ", 'e', 'g', '20260101000000001-x' FROM n;";
}
// The tree without the fillers, with titles: "uid,parent,status,title"; and with stamps.
const char* BAUM_MIT_TITEL =
    "SELECT e.uid, coalesce(p.uid, '-'), e.status, e.titel FROM eintraege e LEFT JOIN eintraege p ON p.id = "
    "e.eltern_id WHERE e.uid NOT LIKE 'f0%' ORDER BY e.uid";
const char* GANZ_OHNE_FUELLUNG =
    "SELECT e.uid, coalesce(p.uid, '-'), e.status, e.sync_stand FROM eintraege e LEFT JOIN eintraege p ON p.id = "
    "e.eltern_id WHERE e.uid NOT LIKE 'f0%' ORDER BY e.uid";

// Crossing changes where the merge's parts split what belongs together (a parent arrives trashed
// or a link arrives in an early part, the row that makes the tree legal again in a later one):
// the merge in parts ends as the merge in one piece, every edit and legal move kept on both
// devices, and no entry moved.
TEST(SyncBaum, AMergeInPartsKeepsEveryEditAndLegalMove) {
  struct Teilfall {
    const char* name;
    std::string basis, auf_a, auf_b;
    std::string erwartet;  // BAUM_MIT_TITEL on both
  };
  const std::vector<Teilfall> faelle = {
      {"move X out of Q and rename it, then trash Q", neu("q", 1) + fuellung(300) + neu("x", 1, "q"),
       haengen("x", "", 2, "a") + "UPDATE eintraege SET titel = 'X neu, oben' WHERE uid = 'x';" + papierkorb("q", 3, "a"),
       "", "q,-,geloescht,q x,-,offen,X neu, oben"},
      {"move C from P into Q, then trash P", neu("p", 1) + neu("q", 1) + fuellung(300) + neu("c", 1, "p"), "",
       haengen("c", "q", 2, "b") + papierkorb("p", 3, "b"), "c,q,offen,c p,-,geloescht,p q,-,offen,q"},
      {"move Z elsewhere, then X under W",
       neu("w", 1) + neu("x", 1) + neu("u", 1) + neu("y", 1, "x") + fuellung(200, "u") + neu("v", 1, "u") +
           neu("z", 1, "y"),
       "", haengen("z", "v", 2, "b") + haengen("x", "w", 3, "b"),
       "u,-,offen,u v,u,offen,v w,-,offen,w x,w,offen,x y,x,offen,y z,v,offen,z"},
  };
  for (const Teilfall& f : faelle) {
    for (Reihe r : {Reihe::Gleichzeitig, Reihe::A_zuerst, Reihe::B_zuerst}) {
      std::string ganz;
      for (bool in_teilen : {false, true}) {
        const std::string name = std::string(f.name) + " / order " + std::to_string(static_cast<int>(r)) +
                                 (in_teilen ? " / in parts" : " / in one piece");
        Geraete g;
        for (Verbindung* v : {&g.a, &g.b}) {
          still(*v, "DELETE FROM sync_geloescht");
          still(*v, f.basis);
        }
        still(g.a, f.auf_a);
        still(g.b, f.auf_b);
        EXPECT_EQ(abgleichen(g, r, in_teilen), 0u) << name << ": nothing breaks a rule";
        EXPECT_EQ(abfrage(g.a, BAUM_MIT_TITEL), f.erwartet) << name;
        EXPECT_EQ(abfrage(g.b, BAUM_MIT_TITEL), f.erwartet) << name;
        EXPECT_EQ(abfrage(g.a, GANZ), abfrage(g.b, GANZ)) << name << ": equal stamps";
        if (!in_teilen) {
          ganz = abfrage(g.a, GANZ_OHNE_FUELLUNG);
        } else {
          EXPECT_EQ(abfrage(g.a, GANZ_OHNE_FUELLUNG), ganz) << name << ": as in one piece";
        }
      }
    }
  }
}

// A snapshot's text merged in parts of 64 rows by a run that ends after `teile` parts, as a quit,
// a signal or a crash ends it between two parts: the merge reports that it did not finish.
void abgebrochen(Verbindung& in, const std::string& text, int teile) {
  auto fremd = kh_server::sync::fremdstand_aus_text(text);
  ASSERT_TRUE(fremd);
  int gelaufen = 0;
  const kh_server::sync::MitDb mit = [&](const std::function<void(Verbindung&)>& arbeit) {
    if (gelaufen++ < teile) arbeit(in);
  };
  EXPECT_FALSE(kh_server::sync::einlesen_in_teilen(mit, fremd.wert(), std::chrono::milliseconds(0)));
}

// A merge in parts cut off between its parts is judged whole by the next run. A holds
// "Dachboden" > "Alte Kiste" and a project whose sub-items B edits; B adds "Neu auf B" under
// "Dachboden", A trashes "Dachboden". A merges B's snapshot and is stopped after part k: the
// parts written stay, "Neu auf B" among them, and A's snapshot no longer claims the tree rules.
// The next merge (of the same snapshot, in parts or in one piece, or with B's snapshot gone)
// ends as the merge in one piece: "Neu auf B" at the top level, open, on both devices, kept when
// "Dachboden" is deleted for good, "Alte Kiste" hidden with its parent.
TEST(SyncBaum, AMergeCutOffBetweenItsPartsIsJudgedWholeByTheNextRun) {
  const std::string basis = neu("dachboden", 1) + neu("kiste", 1, "dachboden") + neu("projekt", 1) +
                            neu("gruppe", 1, "projekt") + fuellung(300, "gruppe");
  const std::string auf_b = neu("neu_b", 2, "dachboden") +
                            "UPDATE eintraege SET titel = 'bearbeitet', sync_stand = '20260101000000002-b' "
                            "WHERE uid LIKE 'f0%';";
  const std::string auf_a = papierkorb("dachboden", 3, "a");
  enum class Weiter { In_teilen, In_einem_stueck, Ohne_stand };
  std::string ganz, ganz_ohne;  // the merge in one piece, with every stamp (and without the fillers)
  {
    Geraete g;
    for (Verbindung* v : {&g.a, &g.b}) still(*v, "DELETE FROM sync_geloescht;" + basis);
    still(g.b, auf_b);
    still(g.a, auf_a);
    auto sb = kh_server::sync::stand_bytes(g.b);
    ASSERT_TRUE(sb);
    EXPECT_EQ(einlesung(g.a, sb.wert()).umgehaengt, 1u);
    ganz = abfrage(g.a, GANZ);
    ganz_ohne = abfrage(g.a, GANZ_OHNE_FUELLUNG);
  }
  ASSERT_NE(ganz_ohne.find("neu_b,-,offen,20260101000000002-x~p"), std::string::npos) << ganz_ohne;
  // Parts of 64 rows: the first writes "Neu auf B" and the first edited sub-items, the later ones
  // the rest, the sixth judges.
  for (int k : {1, 2, 3, 5}) {
    for (Weiter weiter : {Weiter::In_teilen, Weiter::In_einem_stueck, Weiter::Ohne_stand}) {
      const std::string name = "stopped after part " + std::to_string(k) + " / next run " +
                               std::to_string(static_cast<int>(weiter));
      Geraete g;
      for (Verbindung* v : {&g.a, &g.b}) still(*v, "DELETE FROM sync_geloescht;" + basis);
      still(g.b, auf_b);
      still(g.a, auf_a);
      auto sb = kh_server::sync::stand_bytes(g.b);
      ASSERT_TRUE(sb) << name;
      abgebrochen(g.a, sb.wert(), k);
      ASSERT_EQ(abfrage(g.a, "SELECT count(*) FROM eintraege WHERE uid = 'neu_b'"), "1") << name << ": part 1 wrote it";
      auto zwischen = kh_server::sync::stand_bytes(g.a);
      ASSERT_TRUE(zwischen) << name;
      EXPECT_EQ(zwischen->find("\"baumregeln\""), std::string::npos) << name << ": no claim for an unjudged tree";

      switch (weiter) {
        case Weiter::In_teilen: einlesung(g.a, sb.wert(), true); break;
        case Weiter::In_einem_stueck: einlesung(g.a, sb.wert()); break;
        case Weiter::Ohne_stand:
          einlesung(g.a, R"({"geraet":")" + abfrage(g.b, "SELECT wert FROM sync_meta WHERE schluessel = 'geraet'") +
                             R"(","tabellen":{}})", true);
          break;
      }
      if (weiter != Weiter::Ohne_stand) {
        EXPECT_EQ(abfrage(g.a, GANZ), ganz) << name << ": as the merge in one piece";
      }
      EXPECT_EQ(abfrage(g.a, GANZ_OHNE_FUELLUNG), ganz_ohne) << name << ": as the merge in one piece";
      auto danach = kh_server::sync::stand_bytes(g.a);
      ASSERT_TRUE(danach) << name;
      EXPECT_NE(danach->find("\"baumregeln\":1"), std::string::npos) << name << ": judged, claimed again";
      EXPECT_EQ(abfrage(g.a, "SELECT count(*) FROM sync_unfertig"), "0") << name;

      einlesen(g.b, g.a, true);
      einlesen(g.a, g.b, true);
      EXPECT_EQ(abfrage(g.a, GANZ), abfrage(g.b, GANZ)) << name;
      for (Verbindung* v : {&g.a, &g.b}) {
        EXPECT_EQ(abfrage(*v, "SELECT count(*) FROM eintraege WHERE titel = 'bearbeitet'"), "300") << name;
        EXPECT_FALSE(versteckt(*v, "neu_b")) << name;
        EXPECT_TRUE(versteckt(*v, "kiste")) << name;
      }
      const int64_t dachboden = std::stoll(abfrage(g.b, "SELECT id FROM eintraege WHERE uid = 'dachboden'"));
      ASSERT_TRUE(kh_server::store::endgueltig_loeschen(g.b, dachboden, kh_test::heute())) << name;
      abgleichen(g, Reihe::A_zuerst, true);
      for (Verbindung* v : {&g.a, &g.b})
        EXPECT_EQ(abfrage(*v, "SELECT uid || ',' || coalesce(eltern_id, '-') || ',' || status FROM eintraege "
                              "WHERE uid IN ('dachboden', 'kiste', 'neu_b')"),
                  "neu_b,-,offen")
            << name;
    }
  }
}

// B's clock runs an hour ahead: B trashes P, A moves C under P. The repair moves C to the top
// level on both, stamped just above A's move (not above B's trash), so A's rename of C a few
// minutes later wins on both devices.
TEST(SyncBaum, ARepairKeepsALaterEditWhenAClockRunsAnHourAhead) {
  for (Reihe r : {Reihe::Gleichzeitig, Reihe::A_zuerst, Reihe::B_zuerst}) {
    const std::string name = "order " + std::to_string(static_cast<int>(r));
    Geraete g;
    for (Verbindung* v : {&g.a, &g.b}) still(*v, neu("p", 1) + neu("c", 1));
    still(g.b, "UPDATE eintraege SET status_vorher = status, status = 'geloescht', geloescht_am = 'x', "
               "sync_stand = '20260101010000000-b' WHERE uid = 'p'");
    still(g.a, haengen("c", "p", 2, "a"));
    // Named by both devices, except where B only merges A's result (B never had C under P).
    EXPECT_EQ(abgleichen(g, r), r == Reihe::A_zuerst ? 1u : 2u) << name;
    for (Verbindung* v : {&g.a, &g.b})
      EXPECT_EQ(abfrage(*v, GANZ), "c,-,offen,20260101000000002-a~p p,-,geloescht,20260101010000000-b") << name;
    still(g.a, "UPDATE eintraege SET titel = 'C umbenannt', sync_stand = '20260101000500000-a' WHERE uid = 'c'");
    abgleichen(g, Reihe::Gleichzeitig);
    for (Verbindung* v : {&g.a, &g.b})
      EXPECT_EQ(abfrage(*v, BAUM_MIT_TITEL), "c,-,offen,C umbenannt p,-,geloescht,p") << name;
  }
}

// An entry row exactly as the previous release writes it into its snapshot (`eltern` as JSON).
std::string alte_zeile(const std::string& uid, const std::string& titel, const std::string& eltern,
                       const std::string& status, const std::string& stand, const std::string& erstellt = "e",
                       const std::string& geaendert = "g") {
  const std::string vorher = status == "geloescht" ? R"("offen")" : "null";
  const std::string am = status == "geloescht" ? "\"" + geaendert + "\"" : "null";
  return R"({"abstand_anzahl":null,"abstand_einheit":null,"beschreibung":"","bestellung":null,"eltern_uid":)" +
         eltern + R"(,"erledigt_am":null,"erstellt":")" + erstellt + R"(","faellig":null,"geaendert":")" +
         geaendert + R"(","geloescht_am":)" + am +
         R"(,"iv_anker":null,"iv_anzahl":null,"iv_berechnung":null,"iv_einheit":null,"iv_pause_bis":null,)"
         R"("iv_pause_von":null,"iv_pausiert":0,"kategorie_uid":null,"link":null,"mess_einheit":null,)"
         R"("mess_name":null,"naechster_schritt":"","person_uid":null,"prioritaet":"normal","quelle":"manuell",)"
         R"("stand":"","status":")" + status + R"(","status_vorher":)" + vorher + R"(,"sync_stand":")" + stand +
         R"(","titel":")" + titel + R"(","uid":")" + uid + R"(","zurueckgestellt_bis":null})";
}
// A snapshot of the previous release (no `baumregeln`) of device `geraet` with these entry rows
// and tombstones.
std::string alter_stand(const std::string& eintraege, const std::string& geloescht = "",
                        const std::string& geraet = "b", const std::string& regeln = "") {
  return R"({"geraet":")" + geraet + R"(","schema":8,)" + regeln +
         R"("tabellen":{"personen":[],"kategorien":[],"vorlagen":[],"eintraege":[)" + eintraege +
         R"(],"erledigungen":[]},"geloescht":[)" + geloescht + "]}";
}

// A snapshot exactly as the previous release writes it (no `baumregeln`): device A trashed
// "Dachboden" with "Alter Karton" under it, and stored "Neu auf B" (made on B, merged into A after
// the trash) there without judging the tree. On B "Neu auf B" is moved to the top level and named,
// "Alter Karton" stays with its parent, and emptying the trash on B deletes only what A had
// trashed. The same snapshot from a device that keeps the tree rules is believed for every row.
TEST(SyncBaum, AnOlderReleasesSnapshotHidesOnlyWhatItsDeviceHadThere) {
  const std::string zeilen =
      alte_zeile("dachboden", "Dachboden", "null", "geloescht", "20261217100500000-aaaaaaaaaaaa", "2026-12-01T10:00:00Z",
            "2026-12-17T10:05:00Z") + "," +
      alte_zeile("karton", "Alter Karton", R"("dachboden")", "offen", "20261210100000000-aaaaaaaaaaaa",
            "2026-12-10T10:00:00Z", "2026-12-10T10:00:00Z") + "," +
      alte_zeile("neu-auf-b", "Neu auf B", R"("dachboden")", "offen", "20261217100000000-bbbbbbbbbbbb",
            "2026-12-17T10:00:00Z", "2026-12-17T10:00:00Z");
  const auto stand = [&](const std::string& regeln) { return alter_stand(zeilen, "", "aaaaaaaaaaaa", regeln); };
  struct Versionsfall {
    const char* name;
    std::string stand;
    std::string erwartet;  // BAUM on B after the merge
    uint64_t umgehaengt;
  };
  const std::vector<Versionsfall> faelle = {
      {"previous release", stand(""), "dachboden,-,geloescht karton,dachboden,offen neu-auf-b,-,offen", 1},
      {"a release that keeps the tree rules", stand(R"("baumregeln":1,)"),
       "dachboden,-,geloescht karton,dachboden,offen neu-auf-b,dachboden,offen", 0},
  };
  for (const Versionsfall& f : faelle) {
    kh_test::TempOrdner o;
    auto b = kh_test::neue_datenbank(o / "b.db");
    still(b, "DELETE FROM sync_geloescht; UPDATE sync_meta SET wert = 'bbbbbbbbbbbb' WHERE schluessel = 'geraet';"
             "INSERT INTO eintraege(uid, titel, erstellt, geaendert, sync_stand) VALUES('dachboden', 'Dachboden', "
             "'e', 'g', '20261201100000000-aaaaaaaaaaaa');"
             "INSERT INTO eintraege(uid, titel, eltern_id, erstellt, geaendert, sync_stand) VALUES('karton', "
             "'Alter Karton', (SELECT id FROM eintraege WHERE uid = 'dachboden'), 'e', 'g', "
             "'20261210100000000-aaaaaaaaaaaa');"
             "INSERT INTO eintraege(uid, titel, eltern_id, erstellt, geaendert, sync_stand) VALUES('neu-auf-b', "
             "'Neu auf B', (SELECT id FROM eintraege WHERE uid = 'dachboden'), 'e', 'g', "
             "'20261217100000000-bbbbbbbbbbbb');");
    const auto e = einlesung(b, f.stand);
    EXPECT_EQ(abfrage(b, BAUM), f.erwartet) << f.name;
    EXPECT_EQ(e.umgehaengt, f.umgehaengt) << f.name;
    if (f.umgehaengt == 0) continue;
    EXPECT_EQ(e.erste_umhaengung, "„Neu auf B“ (sein Hauptvorgang liegt im Papierkorb)") << f.name;
    EXPECT_FALSE(versteckt(b, "neu-auf-b")) << f.name;
    const int64_t dachboden = std::stoll(abfrage(b, "SELECT id FROM eintraege WHERE uid = 'dachboden'"));
    ASSERT_TRUE(kh_server::store::endgueltig_loeschen(b, dachboden, kh_test::heute())) << f.name;
    EXPECT_EQ(abfrage(b, BAUM), "neu-auf-b,-,offen") << f.name;
  }
}

// The previous release judges the tree between the parts of its merge: A (this release) moved
// "X2" out of "Q2" into "R2", renamed it, then trashed "Q2"; the older device B merged Q2's trash
// before X2's new row and repaired the version it still held, stamped above A's edit
// ("<Q2's stamp>~<X2's former stamp>"). Such a repair never overwrites the newer version here: it
// stays, stamped just above the repair, and B (here a database holding B's rows, which weighs
// this row by its stamp alone, as the previous release does) takes it back. A repair made from
// the version held here, or from a newer one, still wins and is named.
TEST(SyncBaum, ARepairOfThePreviousReleaseNeverOverwritesANewerVersion) {
  const std::string basis = neu("q2", 1) + neu("r2", 1) + fuellung(200) + neu("x2", 1, "q2");
  const std::string x2_nach_r2 = haengen("x2", "r2", 2, "a") + "UPDATE eintraege SET titel = 'X2 in R2' WHERE uid = 'x2';";
  const std::string b_zeilen = alte_zeile("q2", "q2", "null", "geloescht", "20260101000000003-a") + "," +
                               alte_zeile("r2", "r2", "null", "offen", "20260101000000001-x");
  const auto x2_alt = [](const std::string& stand, const std::string& titel = "x2") {
    return alte_zeile("x2", titel, "null", "offen", stand);
  };
  struct Vorrangfall {
    const char* name;
    std::string auf_a;      // A's changes after the common rows, silenced
    std::string stand;      // B's snapshot as the previous release writes it
    std::string erwartet;   // x2 on A (and then on B) as "parent,title,stamp"; "" when deleted
    const char* genannt;    // the reason A names, or none
  };
  const std::vector<Vorrangfall> faelle = {
      {"its repair between parts of a row edited here later", x2_nach_r2 + papierkorb("q2", 3, "a"),
       alter_stand(b_zeilen + "," + x2_alt("20260101000000003-a~20260101000000001-x")),
       "r2,X2 in R2,20260101000000003-a~20260101000000001-x~v20260101000000002-a", nullptr},
      {"its repair of a row deleted here for good later",
       "DELETE FROM eintraege WHERE uid = 'x2'; INSERT INTO sync_geloescht(uid, tabelle, stand) "
       "VALUES('x2', 'eintraege', '20260101000000002-a');" + papierkorb("q2", 3, "a"),
       alter_stand(b_zeilen + "," + x2_alt("20260101000000003-a~20260101000000001-x")), "", nullptr},
      {"its repair of the version held here", papierkorb("q2", 3, "a"),
       alter_stand(b_zeilen + "," + x2_alt("20260101000000003-a~20260101000000001-x")),
       "-,x2,20260101000000003-a~20260101000000001-x", "sein Hauptvorgang liegt im Papierkorb"},
      {"its repair of a version newer than the one here", papierkorb("q2", 3, "a"),
       alter_stand(b_zeilen + "," + x2_alt("20260101000000004-b~20260101000000002-b", "X2 auf B")),
       "-,X2 auf B,20260101000000004-b~20260101000000002-b", "sein Hauptvorgang liegt im Papierkorb"},
  };
  const std::string x2 =
      "SELECT coalesce(p.uid, '-') || ',' || e.titel || ',' || e.sync_stand FROM eintraege e "
      "LEFT JOIN eintraege p ON p.id = e.eltern_id WHERE e.uid = 'x2'";
  for (const Vorrangfall& f : faelle) {
    for (bool in_teilen : {false, true}) {
      const std::string name = std::string(f.name) + (in_teilen ? " / in parts" : " / in one piece");
      Geraete g;
      for (Verbindung* v : {&g.a, &g.b}) {
        still(*v, "DELETE FROM sync_geloescht");
        still(*v, basis);
      }
      still(g.a, f.auf_a);
      // B: the common rows, then its own snapshot's rows (the previous release stores them as given).
      einlesung(g.b, f.stand, in_teilen);
      const auto e = einlesung(g.a, f.stand, in_teilen);
      EXPECT_EQ(abfrage(g.a, x2), f.erwartet) << name;
      const std::string titel = abfrage(g.a, "SELECT titel FROM eintraege WHERE uid = 'x2'");
      const std::string genannt = f.genannt ? "„" + titel + "“ (" + f.genannt + ")" : "";
      EXPECT_EQ(e.erste_umhaengung.value_or(""), genannt) << name;
      einlesung(g.b, kh_server::sync::stand_bytes(g.a).wert(), in_teilen);
      EXPECT_EQ(abfrage(g.b, x2), f.erwartet) << name << ": B takes it back";
      EXPECT_EQ(abfrage(g.a, GANZ_OHNE_FUELLUNG), abfrage(g.b, GANZ_OHNE_FUELLUNG)) << name;
      if (f.erwartet.empty()) {
        EXPECT_EQ(abfrage(g.a, "SELECT stand FROM sync_geloescht WHERE uid = 'x2'"),
                  "20260101000000003-a~20260101000000001-x~v20260101000000002-a") << name;
      }
      EXPECT_EQ(einlesen(g.a, g.b, in_teilen), 0u) << name << ": a second sync changes nothing";
    }
  }
}

// A device on the previous release trashed "Projekt P" with "Unterpunkt C" under it, C made or
// last edited on another device: its snapshot's word on C counts when its previous snapshot merged
// here already held that version of C, whoever made it, so C stays hidden with P. A sub-item that
// snapshot did not hold yet (stored by the older device under P after the trash, without judging
// the tree) goes to the top level and is named.
TEST(SyncBaum, AnOlderReleasesSnapshotHidesWhatItsPreviousSnapshotHeldThere) {
  const std::string p_offen = alte_zeile("p", "Projekt P", "null", "offen", "20261217090000000-aaaaaaaaaaaa");
  const std::string p_geloescht = alte_zeile("p", "Projekt P", "null", "geloescht", "20261217100500000-aaaaaaaaaaaa");
  const auto c_zeile = [](const std::string& stand) {
    return alte_zeile("c", "Unterpunkt C", R"("p")", "offen", stand);
  };
  const std::string anderes = alte_zeile("z", "Z", "null", "offen", "20261217093000000-bbbbbbbbbbbb");
  struct Vorfall {
    const char* name;
    std::string c_auf_b;      // C's stamp here before the merges
    std::string vorher;       // the older device's snapshot before the trash ("": none merged)
    std::string c_im_stand;   // C's stamp in its snapshot after the trash
    std::string erwartet;     // BAUM here at the end
    uint64_t umgehaengt;
  };
  const std::string versteckt_c = "c,p,offen p,-,geloescht z,-,offen";
  const std::string oben_c = "c,-,offen p,-,geloescht z,-,offen";
  const std::vector<Vorfall> faelle = {
      {"made here", "20261217080000000-bbbbbbbbbbbb", p_offen + "," + c_zeile("20261217080000000-bbbbbbbbbbbb") + "," + anderes,
       "20261217080000000-bbbbbbbbbbbb", versteckt_c, 0},
      {"made on a third device", "20261217080000000-cccccccccccc",
       p_offen + "," + c_zeile("20261217080000000-cccccccccccc") + "," + anderes, "20261217080000000-cccccccccccc",
       versteckt_c, 0},
      {"edited here after its previous snapshot", "20261217100000000-bbbbbbbbbbbb",
       p_offen + "," + c_zeile("20261217080000000-bbbbbbbbbbbb") + "," + anderes, "20261217080000000-bbbbbbbbbbbb",
       versteckt_c, 0},
      {"made here after its previous snapshot", "20261217100000000-bbbbbbbbbbbb", p_offen + "," + anderes,
       "20261217100000000-bbbbbbbbbbbb", oben_c, 1},
      {"made here, no previous snapshot merged", "20261217080000000-bbbbbbbbbbbb", "",
       "20261217080000000-bbbbbbbbbbbb", oben_c, 1},
  };
  for (const Vorfall& f : faelle) {
    for (bool in_teilen : {false, true}) {
      const std::string name = std::string(f.name) + (in_teilen ? " / in parts" : " / in one piece");
      kh_test::TempOrdner o;
      auto b = kh_test::neue_datenbank(o / "b.db");
      still(b, "DELETE FROM sync_geloescht; UPDATE sync_meta SET wert = 'bbbbbbbbbbbb' WHERE schluessel = 'geraet';"
               "INSERT INTO eintraege(uid, titel, erstellt, geaendert, sync_stand) VALUES('p', 'Projekt P', 'e', 'g', "
               "'20261217090000000-aaaaaaaaaaaa'), ('z', 'Z', 'e', 'g', '20261217093000000-bbbbbbbbbbbb');"
               "INSERT INTO eintraege(uid, titel, eltern_id, erstellt, geaendert, sync_stand) VALUES('c', "
               "'Unterpunkt C', (SELECT id FROM eintraege WHERE uid = 'p'), 'e', 'g', '" + f.c_auf_b + "');");
      if (!f.vorher.empty()) {
        EXPECT_EQ(einlesung(b, alter_stand(f.vorher, "", "aaaaaaaaaaaa"), in_teilen).umgehaengt, 0u) << name;
      }
      const auto e =
          einlesung(b, alter_stand(p_geloescht + "," + c_zeile(f.c_im_stand) + "," + anderes, "", "aaaaaaaaaaaa"), in_teilen);
      EXPECT_EQ(abfrage(b, BAUM), f.erwartet) << name;
      EXPECT_EQ(e.umgehaengt, f.umgehaengt) << name;
      EXPECT_EQ(versteckt(b, "c"), f.umgehaengt == 0) << name;
      if (f.umgehaengt) {
        EXPECT_EQ(e.erste_umhaengung, "„Unterpunkt C“ (sein Hauptvorgang liegt im Papierkorb)") << name;
      }
    }
  }
}

// The device whose user made the move that a repair undid names it too, when the repaired row
// arrives, with the title and a true reason: the one this release's stamp carries; for a repair
// of the previous release ("<stamp>~<the row's former stamp>", no reason), the rule the merged
// tree shows the former parent breaking, and where it shows none, only that an older device moved
// it. Judged on the whole merge also when it is taken in parts (the judging in a part of its own).
TEST(SyncBaum, ARepairIsNamedWhereTheRepairedRowArrives) {
  const std::string keller_regal = neu("keller", 1) + neu("regal", 1);
  const std::string regal_unter_keller =
      haengen("regal", "keller", 2, "a") + "UPDATE eintraege SET titel = 'Regal aufbauen' WHERE uid = 'regal'";
  // The previous release's repair of A's move of "regal" under "keller" (stamp 2-a) after B's
  // change of "keller" at 3-b.
  const std::string regal_alt =
      alte_zeile("regal", "Regal aufbauen", "null", "offen", "20260101000000003-b~20260101000000002-a");
  struct Namensfall {
    const char* name;
    std::string basis, auf_a;  // on A (and B), silenced
    std::string auf_b;         // B's change; B then merges A's snapshot and A merges B's
    std::string stand;         // else: the snapshot A merges, as the previous release wrote it
    std::string erwartet;      // Einlesung::erste_umhaengung on A; empty: nothing named
  };
  const std::vector<Namensfall> faelle = {
      {"this release's repair", keller_regal, regal_unter_keller, papierkorb("keller", 3, "b"), "",
       "„Regal aufbauen“ (sein Hauptvorgang liegt im Papierkorb)"},
      {"previous release, parent in the trash", keller_regal, regal_unter_keller, "",
       alter_stand(alte_zeile("keller", "keller", "null", "geloescht", "20260101000000003-b") + "," + regal_alt),
       "„Regal aufbauen“ (sein Hauptvorgang liegt im Papierkorb)"},
      {"previous release, parent deleted for good", keller_regal, regal_unter_keller, "",
       alter_stand(regal_alt, R"({"uid":"keller","tabelle":"eintraege","stand":"20260101000000003-b"})"),
       "„Regal aufbauen“ (sein Hauptvorgang wurde endgültig gelöscht)"},
      {"previous release, a loop", neu("x", 1) + neu("y", 1), haengen("y", "x", 3, "a"), "",
       alter_stand(alte_zeile("x", "x", R"("y")", "offen", "20260101000000002-b") + "," +
                   alte_zeile("y", "Y", "null", "offen", "20260101000000003-a~20260101000000003-a")),
       "„Y“ (er stand unter seinem eigenen Unterpunkt)"},
      {"previous release, four levels", neu("k1", 1) + neu("k2", 1, "k1") + neu("k3", 1) + neu("k4", 1),
       haengen("k3", "k2", 3, "a"), "",
       alter_stand(alte_zeile("k1", "k1", "null", "offen", "20260101000000001-x") + "," +
                   alte_zeile("k2", "k2", R"("k1")", "offen", "20260101000000001-x") + "," +
                   alte_zeile("k3", "K3", "null", "offen", "20260101000000003-a~20260101000000003-a") + "," +
                   alte_zeile("k4", "k4", R"("k3")", "offen", "20260101000000002-b")),
       "„K3“ (er läge tiefer als drei Ebenen)"},
      {"previous release, no rule broken here any more", keller_regal, regal_unter_keller, "",
       alter_stand(alte_zeile("keller", "keller", "null", "offen", "20260101000000004-b") + "," + regal_alt),
       "„Regal aufbauen“ (ein Gerät mit älterer Version hat ihn verschoben)"},
      {"previous release, the entry was at the top here", keller_regal, "", "",
       alter_stand(alte_zeile("keller", "keller", "null", "geloescht", "20260101000000003-b") + "," + regal_alt), ""},
  };
  for (const Namensfall& f : faelle) {
    for (bool in_teilen : {false, true}) {
      const std::string name = std::string(f.name) + (in_teilen ? " / in parts" : " / in one piece");
      Geraete g;
      for (Verbindung* v : {&g.a, &g.b}) still(*v, f.basis);
      still(g.a, f.auf_a);
      std::string stand = f.stand;
      if (stand.empty()) {
        still(g.b, f.auf_b);
        auto a_text = kh_server::sync::stand_bytes(g.a);
        ASSERT_TRUE(a_text) << name;
        EXPECT_EQ(einlesung(g.b, a_text.wert(), in_teilen).umgehaengt, 1u) << name << ": B repairs";
        auto b_text = kh_server::sync::stand_bytes(g.b);
        ASSERT_TRUE(b_text) << name;
        stand = b_text.wert();
      }
      const auto e = einlesung(g.a, stand, in_teilen);
      EXPECT_EQ(e.umgehaengt, f.erwartet.empty() ? 0u : 1u) << name;
      EXPECT_EQ(e.erste_umhaengung.value_or(""), f.erwartet) << name;
      if (f.stand.empty()) {
        EXPECT_EQ(abfrage(g.a, GANZ), abfrage(g.b, GANZ)) << name;
      }
    }
  }
}

// A hostile chain (each entry under the next, each link later than the one above) of thousands
// of entries is cut into pieces of three levels in one walk: the latest link of each piece goes,
// and every entry stays.
TEST(SyncBaum, ALongChainIsCutIntoPiecesOfThreeLevels) {
  constexpr int N = 3000;
  std::string zeilen;
  for (int i = 0; i < N; ++i) {
    const std::string eltern = i + 1 < N ? R"(,"eltern_uid":"k)" + std::to_string(i + 1) + "\"" : "";
    const std::string n = std::to_string(N - i);
    zeilen += (i ? "," : "") + kh_test::fremder_eintrag("k" + std::to_string(i),
                                                        "20260101" + std::string(9 - n.size(), '0') + n + "-x",
                                                        "K" + std::to_string(i), eltern);
  }
  kh_test::TempOrdner o;
  auto v = kh_test::neue_datenbank(o / "v.db");
  const auto e = einlesung(v, R"({"geraet":"x","tabellen":{"eintraege":[)" + zeilen + "]}}", true);
  EXPECT_EQ(abfrage(v, "SELECT count(*) FROM eintraege WHERE uid LIKE 'k%'"), std::to_string(N));
  EXPECT_EQ(e.umgehaengt, static_cast<uint64_t>((N - 1) / 3));
  // No entry lies deeper than the third level.
  EXPECT_EQ(abfrage(v, "SELECT count(*) FROM eintraege a JOIN eintraege b ON a.eltern_id = b.id "
                       "JOIN eintraege c ON b.eltern_id = c.id WHERE c.eltern_id IS NOT NULL"),
            "0");
}

}  // namespace
