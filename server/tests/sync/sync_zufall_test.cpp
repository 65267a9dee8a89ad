// Three devices with random changes and random merges, seeded and repeatable. Each step either
// changes one device through the store (create, edit, move, trash, restore, final delete,
// complete, take back, and the crossing moves: out of a parent then trashing it, into another
// then trashing the old one, a chain's end elsewhere then its head under another entry), or lets
// one device merge another's snapshot (a fresh one or the one it last left in the folder; in one
// piece or in parts of a few dozen rows, with the device's own changes between the parts, as
// requests arrive during a merge), or puts the third device's clock an hour ahead. At the end
// every device merges every other until nothing changes, and then:
// - all three hold the same rows in every column (stamps included) and a further round changes
//   nothing;
// - no loop and no chain deeper than three levels;
// - nothing is lost that nobody deleted for good;
// - every acknowledged change that wins by its stamp is there: the title the newest acknowledged
//   write of each entry left is the title the entry has.
//
// SQLite's "now" (every stamp the triggers write) and its randomness (uids, device ids) come from
// the default VFS; the test wraps the system's VFS with a clock it sets and a seeded generator,
// so a seed gives the same stamps every run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/eingabe.h"
#include "store/eintrag_schreiben.h"
#include "store/erledigen.h"
#include "store/papierkorb.h"
#include "sync/einlesen.h"
#include "sync/fremdstand.h"
#include "sync/stand.h"
#include "sync_hilfe.h"
#include "test_hilfe.h"

namespace {

namespace st = kh_server::store;
using kh_server::db::Verbindung;

// 2026-01-01 00:00:00 UTC as SQLite counts time: milliseconds since the Julian day's epoch.
constexpr int64_t ANFANG_MS = 210866760000000LL + 1767225600000LL;
constexpr int64_t STUNDE_MS = 3600000;

// The system's VFS with the clock and the randomness replaced; the default while it lives.
class Testuhr {
 public:
  static inline int64_t jetzt_ms = ANFANG_MS;
  static inline std::mt19937_64 zufall;

  explicit Testuhr(uint64_t saat) {
    zufall.seed(saat);
    jetzt_ms = ANFANG_MS;
    system_ = sqlite3_vfs_find(nullptr);
    vfs_ = *system_;
    vfs_.zName = "merivo-testuhr";
    vfs_.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* t) {
      *t = jetzt_ms;
      return SQLITE_OK;
    };
    vfs_.xCurrentTime = [](sqlite3_vfs*, double* t) {
      *t = static_cast<double>(jetzt_ms) / 86400000.0;
      return SQLITE_OK;
    };
    vfs_.xRandomness = [](sqlite3_vfs*, int n, char* aus) {
      for (int i = 0; i < n; ++i) aus[i] = static_cast<char>(zufall());
      return n;
    };
    sqlite3_vfs_register(&vfs_, 1);
    sqlite3_randomness(0, nullptr);  // reseeded from this VFS
  }
  ~Testuhr() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(system_, 1);
  }
  Testuhr(const Testuhr&) = delete;
  Testuhr& operator=(const Testuhr&) = delete;

 private:
  sqlite3_vfs vfs_{};
  sqlite3_vfs* system_ = nullptr;
};

// Sizes: small in the test command (fewer seeds under AddressSanitizer). By hand: `MERIVO_SAAT`
// repeats one seed (or starts at it); `MERIVO_SAATEN`, `MERIVO_SCHRITTE` and `MERIVO_EINTRAEGE`
// (entries all three share at the start) run more, longer and larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t SAATEN = 2;
#else
constexpr uint64_t SAATEN = 12;
#endif
uint64_t zahl(const char* name, uint64_t vorgabe) {
  const char* t = std::getenv(name);
  return t ? std::stoull(t) : vorgabe;
}

std::string abfrage(Verbindung& v, const std::string& sql) {
  return kh_test::abfrage(v, sql, "\n");
}

std::vector<std::string> zeilen(Verbindung& v, const std::string& sql) {
  std::vector<std::string> aus;
  const std::string t = abfrage(v, sql);
  std::size_t a = 0;
  while (!t.empty() && a <= t.size()) {
    const std::size_t e = t.find('\n', a);
    aus.push_back(t.substr(a, e == std::string::npos ? std::string::npos : e - a));
    if (e == std::string::npos) break;
    a = e + 1;
  }
  return aus;
}

// A table's rows as every device must hold them: every column but the local ids, the links as
// uids, ordered by uid.
std::string tabelle_ganz(Verbindung& v, const std::string& tabelle, const std::string& link,
                         const std::string& ziel) {
  std::string spalten;
  for (const std::string& s : zeilen(v, "SELECT name FROM pragma_table_info('" + tabelle + "')"))
    if (s != "id" && s != link) spalten += "t." + s + ", ";
  return abfrage(v, "SELECT " + spalten + "coalesce(z.uid, '-') FROM " + tabelle + " t LEFT JOIN " +
                        ziel + " z ON z.id = t." + link + " ORDER BY t.uid");
}
std::set<std::string> zeilen_von(const std::string& text) {
  std::set<std::string> aus;
  std::size_t a = 0;
  while (a < text.size()) {
    const std::size_t e = text.find('\n', a);
    aus.insert(text.substr(a, e == std::string::npos ? std::string::npos : e - a));
    if (e == std::string::npos) break;
    a = e + 1;
  }
  return aus;
}
std::string ganz(Verbindung& v) {
  return tabelle_ganz(v, "eintraege", "eltern_id", "eintraege") + "\n--\n" +
         tabelle_ganz(v, "erledigungen", "eintrag_id", "eintraege");
}

// Entries with a third ancestor: deeper than three levels, or in a loop.
constexpr const char* ZU_TIEF =
    "WITH RECURSIVE k(id, vorfahr, n) AS (SELECT id, eltern_id, 0 FROM eintraege UNION ALL "
    "SELECT k.id, e.eltern_id, k.n + 1 FROM k JOIN eintraege e ON e.id = k.vorfahr WHERE k.n < 3)\n"
    "SELECT DISTINCT (SELECT uid FROM eintraege WHERE id = k.id) FROM k WHERE k.n = 2 AND "
    "k.vorfahr IS NOT NULL";

// The stamp this device's triggers write now.
constexpr const char* STAMPF_JETZT =
    "(strftime('%Y%m%d%H%M%S', 'now') || substr(strftime('%f', 'now'), 4, 3) || '-' || "
    "(SELECT wert FROM sync_meta WHERE schluessel = 'geraet'))";

struct Geraet {
  Geraet(std::string n, Verbindung db) : name(std::move(n)), v(std::move(db)) {}
  std::string name;
  Verbindung v;
  int64_t vorlauf_ms = 0;  // how far its clock is ahead
  std::string im_ordner;   // the snapshot it last left in the shared folder
};

class Lauf {
 public:
  Lauf(uint64_t saat, const kh_test::TempOrdner& o) : uhr_(saat), rng_(saat) {
    for (const char* n : {"a", "b", "c"})
      geraete_.emplace_back(n, kh_test::neue_datenbank(o / (std::string(n) + ".db")));
  }

  std::vector<std::string> protokoll;  // what ran, for the failure message

  // All three start from `eintraege` entries made on A (a third of them sub-items).
  void anfangen(uint64_t eintraege) {
    basis_ = eintraege;
    for (auto& g : geraete_) kh_test::still(g.v, "PRAGMA synchronous = OFF");  // many small commits
    for (uint64_t i = 0; i < eintraege; ++i) {
      ticken();
      anlegen(geraete_[0], i % 3 == 2);
    }
    for (auto& g : geraete_) g.im_ordner = snapshot(g);
    for (std::size_t i = 1; i < geraete_.size(); ++i)
      einlesen(geraete_[i], geraete_[0].im_ordner, false);
    for (auto& g : geraete_) g.im_ordner = snapshot(g);
  }

  void schritt() {
    ticken();
    const int w = wuerfeln(100);
    if (w < 30) return einlesen_zufaellig();
    if (w < 33) return uhr_stellen();
    if (w < 36) {
      Geraet& g = geraete_[wuerfeln(3)];
      g.im_ordner = snapshot(g);
      protokoll.push_back(g.name + " leaves its snapshot");
      return;
    }
    aendern(geraete_[wuerfeln(3)]);
  }

  // Every device merges every other's fresh snapshot, in parts, until a round changes nothing
  // (at most RUNDEN rounds).
  static constexpr int RUNDEN = 8;
  void beruhigen() {
    ticken();
    for (int runde = 0; runde < RUNDEN; ++runde) {
      uint64_t geaendert = 0;
      for (auto& g : geraete_)
        for (auto& von : geraete_)
          if (&g != &von) geaendert += einlesen(g, snapshot(von), true, true);
      if (geaendert == 0) return;
    }
  }

  // The checks of the end; each failure names what it found.
  void pruefen() {
    const auto a = zeilen_von(ganz(geraete_[0].v));
    for (std::size_t i = 1; i < geraete_.size(); ++i) {
      const auto andere = zeilen_von(ganz(geraete_[i].v));
      std::string unterschied;
      for (const auto& z : a)
        if (!andere.count(z)) unterschied += "\n  only on a:  " + z;
      for (const auto& z : andere)
        if (!a.count(z)) unterschied += "\n  only on " + geraete_[i].name + ":  " + z;
      EXPECT_EQ(unterschied, "") << "device " << geraete_[i].name << " differs from a";
    }
    uint64_t noch = 0;
    for (auto& g : geraete_)
      for (auto& von : geraete_)
        if (&g != &von) noch += einlesen(g, snapshot(von), false);
    EXPECT_EQ(noch, 0u) << "a further round still changes rows";

    for (auto& g : geraete_) {
      EXPECT_EQ(abfrage(g.v, ZU_TIEF), "") << g.name << ": loop or deeper than three levels";
      std::set<std::string> da;
      for (auto& z : zeilen(g.v, "SELECT uid FROM eintraege")) da.insert(z);
      for (const std::string& uid : angelegt_) {
        if (!geloescht_.count(uid)) {
          EXPECT_TRUE(da.count(uid)) << g.name << ": " << uid << " lost, nobody deleted it";
        }
      }
      for (const auto& [uid, s] : neueste_) {
        if (!da.count(uid)) continue;
        const auto zeile =
            zeilen(g.v, "SELECT titel, sync_stand FROM eintraege WHERE uid = '" + uid + "'");
        ASSERT_EQ(zeile.size(), 1u);
        EXPECT_EQ(zeile[0].substr(0, zeile[0].rfind(',')), s.titel)
            << g.name << ": " << uid << ": the write stamped " << s.stand
            << " wins by its stamp, the row is " << zeile[0];
      }
    }
  }

 private:
  struct Schreibung {
    std::string stand, titel;
  };

  Testuhr uhr_;
  std::mt19937_64 rng_;
  std::vector<Geraet> geraete_;
  int64_t zeit_ms_ = ANFANG_MS + 1000;
  uint64_t zaehler_ = 0;
  uint64_t basis_ = 0;  // entries all three start with
  std::set<std::string> angelegt_, geloescht_;
  std::map<std::string, Schreibung>
      neueste_;  // per uid: the acknowledged write with the highest stamp

  int wuerfeln(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
  void ticken() { zeit_ms_ += 1 + wuerfeln(3); }
  void uhr_auf(const Geraet& g) { Testuhr::jetzt_ms = zeit_ms_ + g.vorlauf_ms; }

  std::string snapshot(Geraet& g) {
    uhr_auf(g);
    auto t = kh_server::sync::stand_bytes(g.v);
    EXPECT_TRUE(t) << t.fehler().kette();
    return t ? std::move(t).wert() : std::string();
  }

  // A random entry of the device (none when it has none); `im_korb` picks one in the trash. Half
  // the picks go to the few entries every device changes (the first dozen and those made during
  // the run), so changes cross often.
  std::optional<int64_t> irgendeins(Geraet& g, bool im_korb = false, const std::string& mehr = "") {
    std::string wo = im_korb ? "status = 'geloescht'" : "1";
    if (wuerfeln(2) == 0)
      wo += " AND (uid < 'u1000013' OR uid > 'u" + std::to_string(1000000 + basis_) + "')";
    auto ids = zeilen(g.v, "SELECT id FROM eintraege e WHERE " + wo + mehr + " ORDER BY uid");
    if (ids.empty())
      ids = zeilen(g.v, "SELECT id FROM eintraege e WHERE " +
                            std::string(im_korb ? "status = 'geloescht'" : "1") + mehr +
                            " ORDER BY uid");
    if (ids.empty()) return std::nullopt;
    return std::stoll(ids[static_cast<std::size_t>(wuerfeln(static_cast<int>(ids.size())))]);
  }
  std::string uid_von(Geraet& g, int64_t id) {
    return abfrage(g.v, "SELECT uid FROM eintraege WHERE id = " + std::to_string(id));
  }
  std::set<std::string> uids(Geraet& g) {
    const auto z = zeilen(g.v, "SELECT uid FROM eintraege");
    return {z.begin(), z.end()};
  }

  // Remembers every entry row the device's last call stamped: each one acknowledged.
  void quittieren(Geraet& g) {
    for (const auto& z : zeilen(
             g.v, std::string("SELECT uid, sync_stand, titel FROM eintraege WHERE sync_stand = ") +
                      STAMPF_JETZT)) {
      const auto k1 = z.find(','), k2 = z.find(',', k1 + 1);
      const std::string uid = z.substr(0, k1), stand = z.substr(k1 + 1, k2 - k1 - 1),
                        titel = z.substr(k2 + 1);
      auto& n = neueste_[uid];
      if (stand > n.stand) n = Schreibung{stand, titel};
    }
  }

  void anlegen(Geraet& g, bool unter) {
    uhr_auf(g);
    st::EintragEingabe e;
    e.titel = "n" + std::to_string(++zaehler_);
    if (unter)
      if (auto p = irgendeins(g)) e.eltern_id = std::optional<int64_t>(*p);
    auto r = st::eintrag_anlegen(g.v, e, kh_test::heute());
    if (!r) {
      protokoll.push_back(g.name + " creates " + *e.titel + " refused: " + r.fehler().text());
      return;
    }
    // The store's uids come from the system's random source: replaced by a counted one, so a
    // seed gives the same merge orders every run.
    const std::string uid = "u" + std::to_string(1000000 + zaehler_);
    kh_test::still(g.v,
                   "UPDATE eintraege SET uid = '" + uid + "' WHERE id = " + std::to_string(r->id));
    protokoll.push_back(g.name + " creates " + *e.titel + " as " + uid);
    angelegt_.insert(uid);
    quittieren(g);
  }

  // One change through the store, acknowledged when it succeeds.
  template <class F>
  void einzeln(Geraet& g, const std::string& was, F&& aufruf) {
    ticken();
    uhr_auf(g);
    std::optional<std::string> fehler;
    if (auto r = aufruf(); !r) fehler = r.fehler().text();
    protokoll.push_back(g.name + " " + was + (fehler ? " refused: " + *fehler : ""));
    if (!fehler) quittieren(g);
  }
  std::string id_text(int64_t id) { return std::to_string(id); }
  int64_t eltern_von(Geraet& g, int64_t id) {
    return std::stoll(
        abfrage(g.v, "SELECT coalesce(eltern_id, 0) FROM eintraege WHERE id = " + id_text(id)));
  }

  // The crossing moves users make: a sub-item moved out of its parent and renamed, then the parent
  // trashed; a sub-item moved into another entry, then its old parent trashed; the last of a chain
  // of three moved elsewhere, then the chain's head put under another entry.
  void kreuzen(Geraet& g) {
    const auto kind = irgendeins(g, false, " AND status = 'offen' AND eltern_id IS NOT NULL");
    if (!kind) return;
    const int64_t eltern = eltern_von(g, *kind);
    const std::string uid = uid_von(g, *kind), eltern_uid = uid_von(g, eltern);
    switch (wuerfeln(3)) {
      case 0: {
        st::EintragEingabe e;
        e.titel = "t" + std::to_string(++zaehler_);
        e.eltern_id = std::optional<int64_t>{};
        einzeln(g, "moves " + uid + " to the top as " + *e.titel,
                [&] { return st::eintrag_aendern(g.v, *kind, e, kh_test::heute()); });
        einzeln(g, "trashes " + eltern_uid,
                [&] { return st::in_papierkorb(g.v, eltern, kh_test::heute()); });
        return;
      }
      case 1: {
        const auto ziel = irgendeins(
            g, false, " AND status = 'offen' AND eltern_id IS NULL AND id != " + id_text(eltern));
        if (!ziel) return;
        st::EintragEingabe e;
        e.eltern_id = std::optional<int64_t>(*ziel);
        einzeln(g, "moves " + uid + " under " + uid_von(g, *ziel),
                [&] { return st::eintrag_aendern(g.v, *kind, e, kh_test::heute()); });
        einzeln(g, "trashes " + eltern_uid,
                [&] { return st::in_papierkorb(g.v, eltern, kh_test::heute()); });
        return;
      }
      default: {
        // `kind` is the chain's middle or end: its parent (or grandparent) is the head.
        const int64_t kopf = eltern_von(g, eltern) ? eltern_von(g, eltern) : eltern;
        const auto anderswo = irgendeins(
            g, false, " AND status = 'offen' AND eltern_id IS NULL AND id != " + id_text(kopf));
        const auto ziel = irgendeins(
            g, false, " AND status = 'offen' AND eltern_id IS NULL AND id != " + id_text(kopf));
        if (!anderswo || !ziel) return;
        st::EintragEingabe weg, unter;
        weg.eltern_id = std::optional<int64_t>(*anderswo);
        unter.eltern_id = std::optional<int64_t>(*ziel);
        einzeln(g, "moves " + uid + " under " + uid_von(g, *anderswo),
                [&] { return st::eintrag_aendern(g.v, *kind, weg, kh_test::heute()); });
        einzeln(g, "moves " + uid_von(g, kopf) + " under " + uid_von(g, *ziel),
                [&] { return st::eintrag_aendern(g.v, kopf, unter, kh_test::heute()); });
        return;
      }
    }
  }

  void aendern(Geraet& g) {
    const int w = wuerfeln(100);
    if (w < 15) return anlegen(g, wuerfeln(2) == 0);
    if (w < 25) return kreuzen(g);
    const auto id = irgendeins(g, w >= 80);
    if (!id) return;
    const std::string uid = uid_von(g, *id);
    uhr_auf(g);
    std::string was;
    std::optional<std::string> fehler;
    const auto merken = [&](const auto& r) {
      if (!r) fehler = r.fehler().text();
    };
    if (w < 42) {
      st::EintragEingabe e;
      e.titel = "t" + std::to_string(++zaehler_);
      was = "renames " + uid + " " + *e.titel;
      merken(st::eintrag_aendern(g.v, *id, e, kh_test::heute()));
    } else if (w < 60) {
      st::EintragEingabe e;
      const auto p = wuerfeln(3) == 0 ? std::nullopt : irgendeins(g);
      e.eltern_id = p;
      was = "moves " + uid + " under " + (p ? uid_von(g, *p) : std::string("the top"));
      merken(st::eintrag_aendern(g.v, *id, e, kh_test::heute()));
    } else if (w < 70) {
      was = "trashes " + uid;
      merken(st::in_papierkorb(g.v, *id, kh_test::heute()));
    } else if (w < 76) {
      was = "completes " + uid;
      merken(st::erledigen(g.v, *id, st::ErledigenEingabe{}, kh_test::heute()));
    } else if (w < 80) {
      was = "takes back " + uid;
      merken(st::erledigung_zuruecknehmen(g.v, *id, kh_test::heute()));
    } else if (w < 92) {
      was = "restores " + uid;
      merken(st::wiederherstellen(g.v, *id, kh_test::heute()));
    } else {
      was = "deletes for good " + uid;
      const auto vorher = uids(g);
      merken(st::endgueltig_loeschen(g.v, *id, kh_test::heute()));
      const auto nachher = uids(g);
      for (const auto& u : vorher)
        if (!nachher.count(u)) geloescht_.insert(u);
    }
    protokoll.push_back(g.name + " " + was + (fehler ? " refused: " + *fehler : ""));
    if (!fehler) quittieren(g);
  }

  // The third device's clock goes an hour ahead and stays there: a clock put back would let the
  // device's own later writes carry lower stamps than its earlier ones, which no rule can order.
  void uhr_stellen() {
    Geraet& c = geraete_[2];
    if (c.vorlauf_ms) return;
    c.vorlauf_ms = STUNDE_MS;
    protokoll.push_back("c's clock goes an hour ahead");
  }

  void einlesen_zufaellig() {
    const int i = wuerfeln(3), j = (i + 1 + wuerfeln(2)) % 3;
    Geraet& g = geraete_[static_cast<std::size_t>(i)];
    Geraet& von = geraete_[static_cast<std::size_t>(j)];
    const bool frisch = wuerfeln(2) == 0;
    if (frisch) von.im_ordner = snapshot(von);
    const bool in_teilen = wuerfeln(4) != 0;
    protokoll.push_back(g.name + " merges " + von.name + "'s " + (frisch ? "fresh" : "left") +
                        " snapshot" + (in_teilen ? " in parts" : ""));
    einlesen(g, von.im_ordner, in_teilen);
  }

  // Rows written and entries moved; in parts with the device's own changes between them now and
  // then (unless `still_halten`). Every failure of the merge fails the test.
  uint64_t einlesen(Geraet& g, const std::string& text, bool in_teilen, bool still_halten = false) {
    auto fremd = kh_server::sync::fremdstand_aus_text(text);
    EXPECT_TRUE(fremd) << fremd.fehler().text;
    if (!fremd) return 0;
    const auto vorher = uids(g);
    uhr_auf(g);
    kh_server::db::DbErgebnis<kh_server::sync::Einlesung> e = kh_server::sync::Einlesung{};
    if (in_teilen) {
      // No time per part: each part ends at the first look at the clock, after a few dozen rows.
      e = kh_server::sync::einlesen_in_teilen(
          [&](const std::function<void(Verbindung&)>& arbeit) {
            uhr_auf(g);
            arbeit(g.v);
            if (!still_halten && wuerfeln(4) == 0) {
              ticken();
              aendern(g);
            }
            ticken();
            uhr_auf(g);
          },
          fremd.wert(), std::chrono::milliseconds(0));
    } else {
      e = kh_server::sync::einlesen(g.v, fremd.wert());
    }
    EXPECT_TRUE(e) << e.fehler().kette();
    if (!e) return 0;
    EXPECT_EQ(e->abgelehnt, 0u) << e->erste_ablehnung.value_or("");
    const auto nachher = uids(g);
    for (const auto& u : vorher)
      if (!nachher.count(u) && !geloescht_.count(u))
        ADD_FAILURE() << g.name << ": the merge deleted " << u << ", which nobody deleted for good";
    return e->zahl + e->umgehaengt;
  }
};

TEST(SyncZufall, ThreeDevicesEndEqualAndKeepEveryEditThatWins) {
  const uint64_t erste = zahl("MERIVO_SAAT", 1);
  const uint64_t saaten = zahl("MERIVO_SAATEN", std::getenv("MERIVO_SAAT") ? 1 : SAATEN);
  const uint64_t schritte = zahl("MERIVO_SCHRITTE", 150);
  const uint64_t eintraege = zahl("MERIVO_EINTRAEGE", 90);
  for (uint64_t saat = erste; saat < erste + saaten; ++saat) {
    SCOPED_TRACE("seed " + std::to_string(saat) + " (MERIVO_SAAT=" + std::to_string(saat) + ")");
    kh_test::TempOrdner o;
    Lauf lauf(saat, o);
    lauf.anfangen(eintraege);
    for (uint64_t i = 0; i < schritte; ++i) lauf.schritt();
    lauf.beruhigen();
    lauf.pruefen();
    if (::testing::Test::HasFailure()) {
      std::string alles;
      for (const auto& s : lauf.protokoll) alles += s + "\n";
      ADD_FAILURE() << "steps of seed " << saat << ":\n" << alles;
      return;
    }
  }
}

}  // namespace
