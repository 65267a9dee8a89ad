#include "sync/einlesen.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>

#include "db/transaktion.h"
#include "gemeinsam/text.h"
#include "sync/pruefen.h"

namespace kh_server::sync {

namespace {

using kh_core::json::Wert;
using Grabsteine = std::unordered_map<std::string, std::string>;

// The statements of one merge, prepared once each and reset before every use: compiling an
// INSERT compiles the table's triggers too, which would dominate a merge of many rows.
class Anweisungen {
 public:
  explicit Anweisungen(db::Verbindung& v) : v_(v) {}
  db::DbErgebnis<db::Anweisung*> holen(const std::string& sql) {
    auto it = alle_.find(sql);
    if (it == alle_.end()) {
      auto a = v_.anweisung(sql);
      if (!a) return kh_core::fehlschlag(std::move(a).fehler());
      it = alle_.emplace(sql, std::move(a).wert()).first;
    } else {
      it->second.zuruecksetzen();
    }
    return &it->second;
  }
  // The same by a short key, so a row's SQL text is only built the first time its shape occurs.
  enum class Art { Zeile, Id, Einfuegen, Aendern, Loeschen };
  using Schluessel = std::tuple<std::string_view, Art, uint64_t>;
  template <class Bauen>
  db::DbErgebnis<db::Anweisung*> holen(const Schluessel& k, const Bauen& sql) {
    auto it = nach_schluessel_.find(k);
    if (it != nach_schluessel_.end()) {
      it->second->zuruecksetzen();
      return it->second;
    }
    auto a = holen(sql());
    if (a) nach_schluessel_.emplace(k, a.wert());
    return a;
  }
  db::Verbindung& verbindung() { return v_; }

 private:
  db::Verbindung& v_;
  std::unordered_map<std::string, db::Anweisung> alle_;  // node-based: the pointers below stay valid
  std::map<Schluessel, db::Anweisung*> nach_schluessel_;
};

bool ist_constraint(const db::Fehler& f) {
  return f.art == db::Fehler::Art::Sqlite && (f.code & 0xff) == SQLITE_CONSTRAINT;
}

void binden(db::Anweisung& a, int i, const DbWert& w) {
  std::visit([&](const auto& x) { a.binden(i, x); }, w);
}

// Every trigger in the schema only acts outside a merge (its WHEN tests the merge flag); then
// switching triggers off for the merge changes nothing but saves running each one per row.
constexpr std::string_view NUR_AUSSERHALB = "when (select wert from sync_meta where schluessel = 'anwenden') = '0'";

// The guard must open the trigger's WHEN, and anything after it (up to the body) may only
// narrow it further: no OR that could make the trigger fire during a merge.
bool ruht_beim_abgleich(std::string_view sql) {
  const size_t koerper = sql.find("begin");
  const size_t waechter = sql.find(NUR_AUSSERHALB);
  if (koerper == std::string_view::npos || waechter == std::string_view::npos || waechter > koerper) return false;
  const std::string_view rest = sql.substr(waechter + NUR_AUSSERHALB.size(), koerper - waechter - NUR_AUSSERHALB.size());
  return rest.find("or") == std::string_view::npos;
}

db::DbErgebnis<bool> nur_abgleichs_trigger(db::Verbindung& v) {
  auto a = v.anweisung("SELECT sql FROM sqlite_schema WHERE type = 'trigger'");
  if (!a) return kh_core::fehlschlag(std::move(a).fehler());
  while (true) {
    auto s = a->schritt();
    if (!s) return kh_core::fehlschlag(std::move(s).fehler());
    if (!s.wert()) return true;
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(a->roh(), 0));
    if (!t || !ruht_beim_abgleich(kh_core::text::ascii_klein(t))) return false;
  }
}

// Triggers off for this connection while it lives; statements prepared meanwhile are
// re-prepared by SQLite once the setting is back.
class OhneTrigger {
 public:
  explicit OhneTrigger(sqlite3* db) : db_(db) {
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &vorher_);  // -1 only reads
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  }
  ~OhneTrigger() { sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, vorher_, nullptr); }
  OhneTrigger(const OhneTrigger&) = delete;
  OhneTrigger& operator=(const OhneTrigger&) = delete;

 private:
  sqlite3* db_;
  int vorher_ = 1;
};

db::DbErgebnis<Grabsteine> grabsteine(db::Verbindung& v) {
  auto a = v.anweisung("SELECT uid, stand FROM sync_geloescht");
  if (!a) return kh_core::fehlschlag(std::move(a).fehler());
  Grabsteine alle;
  while (true) {
    auto s = a->schritt();
    if (!s) return kh_core::fehlschlag(std::move(s).fehler());
    if (!s.wert()) break;
    auto uid = a->spalte<std::string>(0);
    auto stand = a->spalte<std::string>(1);
    if (uid && stand) alle.emplace(std::move(uid).wert(), std::move(stand).wert());
  }
  return alle;
}

struct LokaleZeile {
  int64_t id = 0;
  std::string stand;
};

db::DbErgebnis<std::optional<LokaleZeile>> lokale_zeile(Anweisungen& v, std::string_view tabelle,
                                                        const std::string& uid) {
  auto a = v.holen({tabelle, Anweisungen::Art::Zeile, 0}, [&] {
    return "SELECT id, sync_stand FROM " + std::string(tabelle) + " WHERE uid = ?1";
  });
  if (!a) return kh_core::fehlschlag(std::move(a).fehler());
  (*a)->binden(1, uid);
  auto s = (*a)->schritt();
  if (!s) return kh_core::fehlschlag(std::move(s).fehler());
  if (!s.wert()) return std::optional<LokaleZeile>{};
  sqlite3_stmt* st = (*a)->roh();
  LokaleZeile z;
  z.id = sqlite3_column_int64(st, 0);
  if (const auto* t = sqlite3_column_text(st, 1))
    z.stand.assign(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, 1)));
  return std::optional<LokaleZeile>{std::move(z)};
}

db::DbErgebnis<std::optional<int64_t>> lokale_id(Anweisungen& v, std::string_view tabelle,
                                                 const std::string& uid) {
  auto a = v.holen({tabelle, Anweisungen::Art::Id, 0},
                   [&] { return "SELECT id FROM " + std::string(tabelle) + " WHERE uid = ?1"; });
  if (!a) return kh_core::fehlschlag(std::move(a).fehler());
  (*a)->binden(1, uid);
  auto s = (*a)->schritt();
  if (!s) return kh_core::fehlschlag(std::move(s).fehler());
  if (!s.wert()) return std::optional<int64_t>{};
  return std::optional<int64_t>{sqlite3_column_int64((*a)->roh(), 0)};
}

// Rows of `eintraege` ordered by their depth in the parent chain (stable; at most 11).
std::vector<std::size_t> nach_tiefe(const FremdeZeilen& zeilen) {
  const auto uid_name = zeilen.index("uid");
  const auto eltern_name = zeilen.index("eltern_uid");
  std::unordered_map<std::string_view, std::string_view> eltern;
  for (std::size_t i = 0; i < zeilen.zahl(); ++i) {
    auto uid = zeilen.text(i, uid_name);
    auto e = zeilen.text(i, eltern_name);
    if (uid && e) eltern[*uid] = *e;
  }
  std::vector<std::pair<int, std::size_t>> mit_tiefe;
  mit_tiefe.reserve(zeilen.zahl());
  for (std::size_t i = 0; i < zeilen.zahl(); ++i) {
    int tiefe = 0;
    if (auto uid = zeilen.text(i, uid_name)) {
      std::string_view aktuell = *uid;
      for (auto it = eltern.find(aktuell); it != eltern.end(); it = eltern.find(aktuell)) {
        if (tiefe == 10) {
          tiefe = 11;
          break;
        }
        ++tiefe;
        aktuell = it->second;
      }
    }
    mit_tiefe.emplace_back(tiefe, i);
  }
  std::stable_sort(mit_tiefe.begin(), mit_tiefe.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::size_t> aus;
  aus.reserve(mit_tiefe.size());
  for (const auto& [t, i] : mit_tiefe) aus.push_back(i);
  return aus;
}

DbWert als_db_wert(const Feld& f) {
  switch (f.art) {
    case Wertart::Null: return nullptr;
    case Wertart::Ganz: return f.ganz;
    case Wertart::Real: return f.real;
    case Wertart::Text:
    case Wertart::Json: break;
  }
  return std::string(f.text);
}

db::DbErgebnis<void> punkte_ersetzen(Anweisungen& c, int64_t vorlage_id, const Feld* punkte) {
  auto weg = c.holen("DELETE FROM vorlage_punkte WHERE vorlage_id = ?1");
  if (!weg) return kh_core::fehlschlag(std::move(weg).fehler());
  auto r = (*weg)->binden(1, vorlage_id).ausfuehren();
  if (!r) return r;
  if (!punkte || punkte->art != Wertart::Json) return {};
  const auto liste = Wert::parse(punkte->text, nullptr, false);
  if (!liste.is_array()) return {};
  for (const auto& p : liste) {
    auto h = c.holen(
        "INSERT INTO vorlage_punkte(vorlage_id, pos, titel, abstand_anzahl, abstand_einheit) "
        "VALUES(?1, ?2, ?3, ?4, ?5)");
    if (!h) return kh_core::fehlschlag(std::move(h).fehler());
    db::Anweisung* a = h.wert();
    a->binden(1, vorlage_id);
    int i = 2;
    for (const char* name : {"pos", "titel", "abstand_anzahl", "abstand_einheit"}) {
      auto m = p.is_object() ? p.find(name) : p.end();
      binden(*a, i++, (p.is_object() && m != p.end()) ? aus_json(*m) : DbWert(nullptr));
    }
    auto s = a->ausfuehren();
    if (!s) return s;
  }
  return {};
}

// One local column that a row object may fill, with the member that fills it.
struct Ziel {
  std::string spalte;
  std::string mitglied;                 // the column's name, or the foreign key's uid member
  const Fremdschluessel* fk = nullptr;
};

struct Tabelle {
  const SyncTabelle* t;
  std::vector<Ziel> ziele;  // the local columns in table order, without `id`
  std::vector<int> ziel_fuer_name;  // by member name index of the foreign rows: column or -1
  std::optional<uint16_t> uid, stand, punkte;

  Tabelle(const SyncTabelle* tabelle, const std::vector<std::string>& spalten, const FremdeZeilen& zeilen)
      : t(tabelle), uid(zeilen.index("uid")), stand(zeilen.index("sync_stand")), punkte(zeilen.index("punkte")) {
    std::unordered_map<std::string, size_t> nach_mitglied;
    for (const auto& spalte : spalten) {
      if (spalte == "id") continue;
      Ziel z{spalte, spalte, nullptr};
      for (const auto& f : t->fremd)
        if (f.spalte == spalte) {
          z.fk = &f;
          z.mitglied = std::string(f.mitglied);
        }
      nach_mitglied.emplace(z.mitglied, ziele.size());
      ziele.push_back(std::move(z));
    }
    for (const auto& name : zeilen.namen()) {
      auto it = nach_mitglied.find(name);
      ziel_fuer_name.push_back(it == nach_mitglied.end() ? -1 : static_cast<int>(it->second));
    }
  }
};

enum class Ausgang { Gleich, Geschrieben, Abgelehnt };

// One foreign row.
db::DbErgebnis<Ausgang> zeile_einlesen(Anweisungen& v, const Tabelle& tab, const FremdeZeilen& zeilen,
                                       std::size_t zeile_nr, const Grabsteine& steine,
                                       std::optional<std::string>& abgelehnt) {
  auto uid_sicht = zeilen.text(zeile_nr, tab.uid);
  auto stand_sicht = zeilen.text(zeile_nr, tab.stand);
  if (!uid_sicht || !stand_sicht) return Ausgang::Gleich;
  const std::string uid(*uid_sicht);
  const std::string_view stand = *stand_sicht;
  if (auto g = steine.find(uid); g != steine.end() && g->second >= stand) return Ausgang::Gleich;
  auto lokal = lokale_zeile(v, tab.t->name, uid);
  if (!lokal) return kh_core::fehlschlag(std::move(lokal).fehler());
  if (lokal.wert() && lokal.wert()->stand >= stand) return Ausgang::Gleich;
  if (auto f = zeile_pruefen(tab.t->name, zeilen, zeile_nr)) {
    abgelehnt = std::string(tab.t->name) + " " + uid + ": " + *f;
    return Ausgang::Abgelehnt;
  }

  // Each member finds its column once; members that fill no local column are ignored; a member
  // given twice counts with its last value.
  const std::vector<Feld> felder = zeilen.zeile(zeile_nr);
  std::vector<const Feld*> gefunden(tab.ziele.size(), nullptr);
  const Feld* punkte = nullptr;
  for (const Feld& f : felder) {
    const int z = tab.ziel_fuer_name[f.name];
    if (z >= 0) gefunden[static_cast<size_t>(z)] = &f;
    if (tab.punkte && f.name == *tab.punkte) punkte = &f;
  }
  std::vector<std::string_view> namen;
  std::vector<DbWert> werte;
  uint64_t maske = 0;  // which of the table's columns the row sets
  bool ohne_besitzer = false;
  std::optional<size_t> name_index;
  for (size_t i = 0; i < tab.ziele.size(); ++i) {
    const std::string& spalte = tab.ziele[i].spalte;
    const Fremdschluessel* fk = tab.ziele[i].fk;
    const Feld* m = gefunden[i];
    if (!m) continue;
    if (i < 64) maske |= uint64_t{1} << i;
    if (fk) {
      DbWert wert = nullptr;
      if (m->art == Wertart::Text) {
        auto id = lokale_id(v, fk->tabelle, std::string(m->text));
        if (!id) return kh_core::fehlschlag(std::move(id).fehler());
        if (id.wert()) wert = *id.wert();
      }
      const bool besitzer = spalte == "eltern_id" || spalte == "eintrag_id";
      if (besitzer && m->art != Wertart::Null && std::holds_alternative<std::nullptr_t>(wert))
        ohne_besitzer = true;
      namen.push_back(spalte);
      werte.push_back(std::move(wert));
      continue;
    }
    if (spalte == "name" && m->art == Wertart::Text) name_index = werte.size();
    namen.push_back(spalte);
    werte.push_back(als_db_wert(*m));
  }
  if (ohne_besitzer) return Ausgang::Gleich;
  if (namen.empty() && lokal.wert()) return Ausgang::Gleich;  // nothing to set; an UPDATE would not parse

  const auto sql_bauen = [&] {
    std::string sql;
    if (namen.empty()) return "INSERT INTO " + std::string(tab.t->name) + " DEFAULT VALUES";
    if (!lokal.wert()) {
      sql = "INSERT INTO " + std::string(tab.t->name) + "(";
      std::string platz;
      for (size_t i = 0; i < namen.size(); ++i) {
        if (i) {
          sql += ", ";
          platz += ", ";
        }
        sql += namen[i];
        platz += "?" + std::to_string(i + 1);
      }
      sql += ") VALUES(" + platz + ")";
    } else {
      sql = "UPDATE " + std::string(tab.t->name) + " SET ";
      for (size_t i = 0; i < namen.size(); ++i) {
        if (i) sql += ", ";
        sql += std::string(namen[i]) + " = ?" + std::to_string(i + 1);
      }
      sql += " WHERE id = ?" + std::to_string(namen.size() + 1);
    }
    return sql;
  };
  // A table wider than the mask keys its statements by their text.
  const bool mit_maske = tab.ziele.size() <= 64;
  const Anweisungen::Schluessel schluessel{
      tab.t->name, lokal.wert() ? Anweisungen::Art::Aendern : Anweisungen::Art::Einfuegen, maske};

  const std::string basis = name_index ? std::get<std::string>(werte[*name_index]) : std::string();
  int64_t id = lokal.wert() ? lokal.wert()->id : 0;
  for (int versuch = 1;; ++versuch) {
    if (versuch > 1) werte[*name_index] = basis + " (" + std::to_string(versuch) + ")";
    auto h = mit_maske ? v.holen(schluessel, sql_bauen) : v.holen(sql_bauen());
    if (!h) return kh_core::fehlschlag(std::move(h).fehler());
    db::Anweisung* a = h.wert();
    for (size_t i = 0; i < werte.size(); ++i) binden(*a, static_cast<int>(i + 1), werte[i]);
    if (lokal.wert()) a->binden(static_cast<int>(werte.size() + 1), id);
    auto r = a->ausfuehren();
    if (r) break;
    if (!ist_constraint(r.fehler()) || !name_index || versuch >= 9)
      return kh_core::fehlschlag(std::move(r).fehler());
  }
  if (!lokal.wert()) id = v.verbindung().letzte_id();
  if (tab.t->name == "vorlagen") {
    auto p = punkte_ersetzen(v, id, punkte);
    if (!p) return kh_core::fehlschlag(std::move(p).fehler());
  }
  return Ausgang::Geschrieben;
}

db::DbErgebnis<uint64_t> grabsteine_einlesen(Anweisungen& c, const FremderStand& stand) {
  uint64_t zahl = 0;
  for (std::size_t i = 0; i < stand.grabstein_zahl(); ++i) {
    const FremderGrabstein g = stand.grabstein(i);
    const SyncTabelle* t = sync_tabelle(g.tabelle);
    if (!t) continue;
    const std::string uid(g.uid), st(g.stand);
    auto lokal = lokale_zeile(c, t->name, uid);
    if (!lokal) return kh_core::fehlschlag(std::move(lokal).fehler());
    if (lokal.wert() && lokal.wert()->stand < st) {
      auto weg = c.holen({t->name, Anweisungen::Art::Loeschen, 0},
                         [&] { return "DELETE FROM " + std::string(t->name) + " WHERE id = ?1"; });
      if (!weg) return kh_core::fehlschlag(std::move(weg).fehler());
      auto r = (*weg)->binden(1, lokal.wert()->id).ausfuehren();
      if (!r) return kh_core::fehlschlag(std::move(r).fehler());
      ++zahl;
    }
    auto h = c.holen(
        "INSERT INTO sync_geloescht(uid, tabelle, stand) VALUES(?1, ?2, ?3)\n"
        "ON CONFLICT(uid) DO UPDATE SET stand = excluded.stand WHERE excluded.stand > sync_geloescht.stand");
    if (!h) return kh_core::fehlschlag(std::move(h).fehler());
    auto r = (*h)->binden(1, uid).binden(2, std::string(t->name)).binden(3, st).ausfuehren();
    if (!r) return kh_core::fehlschlag(std::move(r).fehler());
  }
  return zahl;
}

}  // namespace

db::DbErgebnis<Einlesung> einlesen(db::Verbindung& v, const FremderStand& stand) {
  auto tx = db::Transaktion::beginnen(v);
  if (!tx) return kh_core::fehlschlag(std::move(tx).fehler());
  auto r = v.ausfuehren("UPDATE sync_meta SET wert = '1' WHERE schluessel = 'anwenden'");
  if (!r) return kh_core::fehlschlag(std::move(r).fehler());
  auto steine = grabsteine(v);
  if (!steine) return kh_core::fehlschlag(std::move(steine).fehler());
  auto inert = nur_abgleichs_trigger(v);
  if (!inert) return kh_core::fehlschlag(std::move(inert).fehler());
  std::optional<OhneTrigger> ohne;
  if (inert.wert()) ohne.emplace(v.roh());

  auto cache = std::make_unique<Anweisungen>(v);
  Anweisungen& c = *cache;
  Einlesung ergebnis;
  for (const auto& t : SYNC_TABELLEN()) {
    const FremdeZeilen* zeilen = stand.tabelle(t.name);
    if (!zeilen) continue;
    auto sp = spalten(v, t.name);
    if (!sp) return kh_core::fehlschlag(std::move(sp).fehler());
    const Tabelle tab(&t, sp.wert(), *zeilen);
    std::vector<std::size_t> reihe;
    if (t.name == "eintraege") {
      reihe = nach_tiefe(*zeilen);
    } else {
      reihe.resize(zeilen->zahl());
      for (std::size_t i = 0; i < reihe.size(); ++i) reihe[i] = i;
    }
    for (std::size_t i : reihe) {
      std::optional<std::string> grund;
      auto w = zeile_einlesen(c, tab, *zeilen, i, steine.wert(), grund);
      if (!w) return kh_core::fehlschlag(std::move(w).fehler());
      if (w.wert() == Ausgang::Geschrieben) ++ergebnis.zahl;
      if (w.wert() == Ausgang::Abgelehnt) {
        if (!ergebnis.erste_ablehnung) ergebnis.erste_ablehnung = std::move(grund);
        ++ergebnis.abgelehnt;
      }
    }
  }
  auto geloescht = grabsteine_einlesen(c, stand);
  if (!geloescht) return kh_core::fehlschlag(std::move(geloescht).fehler());
  ergebnis.zahl += geloescht.wert();

  cache.reset();  // no statement may still be running at the commit
  ohne.reset();
  r = v.ausfuehren("UPDATE sync_meta SET wert = '0' WHERE schluessel = 'anwenden'");
  if (!r) return kh_core::fehlschlag(std::move(r).fehler());
  auto fest = tx->festschreiben();
  if (!fest) return kh_core::fehlschlag(std::move(fest).fehler());
  return ergebnis;
}

db::DbErgebnis<uint64_t> einlesen(db::Verbindung& v, const Stand& stand) {
  auto fremd = fremdstand_aus_text(stand_text(stand));
  if (!fremd) return uint64_t{0};
  auto e = einlesen(v, fremd.wert());
  if (!e) return kh_core::fehlschlag(std::move(e).fehler());
  return e->zahl;
}

}  // namespace kh_server::sync
