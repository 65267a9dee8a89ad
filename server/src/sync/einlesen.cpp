#include "sync/einlesen.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "db/transaktion.h"
#include "db/zellwert.h"
#include "gemeinsam/json.h"
#include "gemeinsam/text.h"
#include "store/sync_meta.h"
#include "sync/anweisungen.h"
#include "sync/baum.h"
#include "sync/pruefen.h"
#include "sync/umhaengen.h"
#include "sync/unfertig.h"
#include "vorlagen/vorlagen.h"

namespace kh_server::sync {

namespace {

using kh_core::json::Wert;
using db::Spaltennamen;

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
  static constexpr std::string_view SPALTEN[] = {"sql"};
  auto a = v.anweisung("SELECT sql FROM sqlite_schema WHERE type = 'trigger'");
  KH_TRY(a);
  return a->fuer_jede_zeile(SPALTEN, [](const db::Anweisung& z) -> db::DbErgebnis<bool> {
    const db::Zellwert sql = db::zellwert(z, 0);
    return sql.art == db::Speicherart::Text && ruht_beim_abgleich(kh_core::text::ascii_klein(sql.text));
  });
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

struct LokaleZeile {
  int64_t id = 0;
  std::string stand;
};

// The row of `uid` in `tabelle`, read by `spalten` from a one-row statement; false when there
// is none.
template <class Lesen>
db::DbErgebnis<bool> eine_zeile(Anweisungen& c, std::string_view tabelle, Anweisungen::Art art,
                                Spaltennamen spalten, const std::string& uid, const Lesen& lesen) {
  auto a = c.holen({tabelle, art, 0}, [&] {
    std::string sql = "SELECT ";
    for (size_t i = 0; i < spalten.size(); ++i) sql += (i ? ", " : "") + std::string(spalten[i]);
    return sql + " FROM " + std::string(tabelle) + " WHERE uid = ?1";
  });
  KH_TRY(a);
  (*a)->binden(1, uid);
  bool gefunden = false;
  KH_TRY((*a)->fuer_jede_zeile(spalten, [&](const db::Anweisung& z) -> db::DbErgebnis<bool> {
    gefunden = true;
    KH_TRY(lesen(z));
    return false;  // uid is unique: one row at most
  }));
  return gefunden;
}

db::DbErgebnis<std::optional<LokaleZeile>> lokale_zeile(Anweisungen& c, std::string_view tabelle,
                                                        const std::string& uid) {
  static constexpr std::string_view SPALTEN[] = {"id", "sync_stand"};
  LokaleZeile zeile;
  auto da = eine_zeile(c, tabelle, Anweisungen::Art::Zeile, SPALTEN, uid, [&](const db::Anweisung& z) -> db::DbErgebnis<void> {
    auto id = z.spalte<int64_t>(0);
    KH_TRY(id);
    zeile.id = id.wert();
    // A stamp that is not text (never written so) compares as the smallest.
    if (const db::Zellwert stand = db::zellwert(z, 1); stand.art == db::Speicherart::Text) zeile.stand = stand.text;
    return kh_core::Ok{};
  });
  KH_TRY(da);
  return da.wert() ? std::optional<LokaleZeile>(std::move(zeile)) : std::nullopt;
}

// The stamp of the local tombstone of `uid`, or none. Looked up per row rather than read once,
// since a merge taken in parts lets local deletes in between.
db::DbErgebnis<std::optional<std::string>> grabstein_stand(Anweisungen& c, const std::string& uid) {
  static constexpr std::string_view SPALTEN[] = {"stand"};
  std::optional<std::string> stand;
  auto da = eine_zeile(c, "sync_geloescht", Anweisungen::Art::Grabstein, SPALTEN, uid,
                       [&](const db::Anweisung& z) -> db::DbErgebnis<void> {
                         if (const db::Zellwert w = db::zellwert(z, 0); w.art == db::Speicherart::Text) stand = w.text;
                         return kh_core::Ok{};
                       });
  KH_TRY(da);
  return stand;
}

db::DbErgebnis<std::optional<int64_t>> lokale_id(Anweisungen& c, std::string_view tabelle,
                                                 const std::string& uid) {
  static constexpr std::string_view SPALTEN[] = {"id"};
  int64_t id = 0;
  auto da = eine_zeile(c, tabelle, Anweisungen::Art::Id, SPALTEN, uid, [&](const db::Anweisung& z) -> db::DbErgebnis<void> {
    auto gelesen = z.spalte<int64_t>(0);
    KH_TRY(gelesen);
    id = gelesen.wert();
    return kh_core::Ok{};
  });
  KH_TRY(da);
  return da.wert() ? std::optional<int64_t>(id) : std::nullopt;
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

// A foreign point as a stored row. The column rules have checked it (pos an integer, titel a
// text, the offset an int32 or null, the unit a text or null); anything else stays empty, and a
// point without a title is left out by the writer.
vorlagen::PunktZeile punkt_zeile(const Wert& p) {
  vorlagen::PunktZeile z;
  if (!p.is_object()) return z;
  const auto mitglied = [&](const char* name) {
    auto it = p.find(name);
    return it == p.end() ? nullptr : &*it;
  };
  if (const Wert* w = mitglied("pos"); w && w->is_number_integer()) z.pos = w->get<int64_t>();
  if (const Wert* w = mitglied("titel"); w && w->is_string()) z.titel = w->get_ref<const std::string&>();
  if (const Wert* w = mitglied("abstand_anzahl"); w && w->is_number_integer())
    z.abstand_anzahl = static_cast<int32_t>(w->get<int64_t>());
  if (const Wert* w = mitglied("abstand_einheit"); w && w->is_string())
    z.abstand_einheit = w->get_ref<const std::string&>();
  return z;
}

// Replaces a merged template's points with the foreign ones, through the templates' own writer
// (none when the member is missing or not a list).
db::DbErgebnis<void> fremde_punkte_schreiben(db::Verbindung& v, int64_t vorlage_id, const Feld* punkte) {
  Wert liste;
  if (punkte && punkte->art == Wertart::Json) liste = Wert::parse(punkte->text, nullptr, false);
  std::vector<vorlagen::PunktZeile> zeilen;
  if (liste.is_array())
    for (const auto& p : liste) zeilen.push_back(punkt_zeile(p));
  return vorlagen::punkte_schreiben(v, vorlage_id, zeilen);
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

// What a foreign row sets: the local columns it fills, in table order, with their values.
struct Belegung {
  std::vector<std::string_view> namen;
  std::vector<DbWert> werte;
  uint64_t maske = 0;                 // which of the table's columns the row sets
  std::optional<size_t> name_index;   // the `name` value, varied when the name is taken here
  const Feld* punkte = nullptr;       // a template's points
  bool ohne_besitzer = false;         // a sub-item or completion whose owner is unknown here
};

// The member that fills each column, found once per member; members that fill no local column
// are ignored; a member given twice counts with its last value.
std::vector<const Feld*> felder_zuordnen(const Tabelle& tab, const std::vector<Feld>& felder,
                                         const Feld*& punkte) {
  std::vector<const Feld*> gefunden(tab.ziele.size(), nullptr);
  for (const Feld& f : felder) {
    const int z = tab.ziel_fuer_name[f.name];
    if (z >= 0) gefunden[static_cast<size_t>(z)] = &f;
    if (tab.punkte && f.name == *tab.punkte) punkte = &f;
  }
  return gefunden;
}

// A foreign key's local id: the row of that uid here, else NULL.
db::DbErgebnis<DbWert> verweis_aufloesen(Anweisungen& c, const Fremdschluessel& fk, const Feld& feld) {
  if (feld.art != Wertart::Text) return DbWert(nullptr);
  auto id = lokale_id(c, fk.tabelle, std::string(feld.text));
  KH_TRY(id);
  return id.wert() ? DbWert(*id.wert()) : DbWert(nullptr);
}

db::DbErgebnis<Belegung> belegen(Anweisungen& c, const Tabelle& tab, const std::vector<Feld>& felder) {
  Belegung b;
  const std::vector<const Feld*> gefunden = felder_zuordnen(tab, felder, b.punkte);
  for (size_t i = 0; i < tab.ziele.size(); ++i) {
    const Ziel& ziel = tab.ziele[i];
    const Feld* m = gefunden[i];
    if (!m) continue;
    if (i < 64) b.maske |= uint64_t{1} << i;
    if (ziel.fk) {
      auto wert = verweis_aufloesen(c, *ziel.fk, *m);
      KH_TRY(wert);
      const bool besitzer = ziel.spalte == "eltern_id" || ziel.spalte == "eintrag_id";
      if (besitzer && m->art != Wertart::Null && std::holds_alternative<std::nullptr_t>(wert.wert()))
        b.ohne_besitzer = true;
      b.werte.push_back(std::move(wert).wert());
    } else {
      if (ziel.spalte == "name" && m->art == Wertart::Text) b.name_index = b.werte.size();
      b.werte.push_back(als_db_wert(*m));
    }
    b.namen.push_back(ziel.spalte);
  }
  return b;
}

std::string einfuegen_sql(std::string_view tabelle, const std::vector<std::string_view>& namen) {
  if (namen.empty()) return "INSERT INTO " + std::string(tabelle) + " DEFAULT VALUES";
  std::string spalten, platz;
  for (size_t i = 0; i < namen.size(); ++i) {
    if (i) {
      spalten += ", ";
      platz += ", ";
    }
    spalten += namen[i];
    platz += "?" + std::to_string(i + 1);
  }
  return "INSERT INTO " + std::string(tabelle) + "(" + spalten + ") VALUES(" + platz + ")";
}

std::string aendern_sql(std::string_view tabelle, const std::vector<std::string_view>& namen) {
  std::string sql = "UPDATE " + std::string(tabelle) + " SET ";
  for (size_t i = 0; i < namen.size(); ++i) {
    if (i) sql += ", ";
    sql += std::string(namen[i]) + " = ?" + std::to_string(i + 1);
  }
  return sql + " WHERE id = ?" + std::to_string(namen.size() + 1);
}

// How a row's write ended: its local id, or why it was refused.
struct Geschrieben {
  std::optional<int64_t> id;
  std::string abgelehnt;
};

// Inserts the row, or updates the local row `lokal`. A name that is taken here (a unique
// constraint) is tried again as "name (2)" up to "name (9)"; when all are taken, or the database
// refuses the row by another constraint the column rules did not foresee, the row is refused
// and the merge goes on. Only a failure that ended the transaction, or one that is no
// constraint, fails the merge.
db::DbErgebnis<Geschrieben> zeile_schreiben(Anweisungen& c, const Tabelle& tab, Belegung& b,
                                            const std::optional<LokaleZeile>& lokal) {
  const auto sql = [&] { return lokal ? aendern_sql(tab.t->name, b.namen) : einfuegen_sql(tab.t->name, b.namen); };
  // A table wider than the mask keys its statements by their text.
  const bool mit_maske = tab.ziele.size() <= 64;
  const Anweisungen::Schluessel schluessel{
      tab.t->name, lokal ? Anweisungen::Art::Aendern : Anweisungen::Art::Einfuegen, b.maske};
  const std::string basis = b.name_index ? std::get<std::string>(b.werte[*b.name_index]) : std::string();
  for (int versuch = 1;; ++versuch) {
    if (versuch > 1) b.werte[*b.name_index] = basis + " (" + std::to_string(versuch) + ")";
    auto h = mit_maske ? c.holen(schluessel, sql) : c.holen(sql());
    KH_TRY(h);
    db::Anweisung* a = h.wert();
    for (size_t i = 0; i < b.werte.size(); ++i) binden(*a, static_cast<int>(i + 1), b.werte[i]);
    if (lokal) a->binden(static_cast<int>(b.werte.size() + 1), lokal->id);
    auto r = a->ausfuehren();
    if (r) return Geschrieben{lokal ? lokal->id : c.verbindung().letzte_id(), {}};
    if (!ist_constraint(r.fehler()) || !c.verbindung().in_transaktion())
      return kh_core::fehlschlag(std::move(r).fehler());
    const bool name_vergeben = r.fehler().ist_eindeutig_verletzt() && b.name_index;
    if (name_vergeben && versuch < 9) continue;
    if (name_vergeben)
      return Geschrieben{std::nullopt, "Name „" + basis + "“ ist hier bis „" + basis + " (9)“ vergeben"};
    return Geschrieben{std::nullopt, r.fehler().text};
  }
}

// The tombstone of `uid` takes the stamp `stand` (sync/baum.h, vorrang_stand).
db::DbErgebnis<void> grabstein_stempeln(Anweisungen& c, const std::string& uid, const std::string& stand) {
  auto a = c.holen("UPDATE sync_geloescht SET stand = ?2 WHERE uid = ?1");
  KH_TRY(a);
  return (*a)->binden(1, uid).binden(2, stand).ausfuehren();
}

// The local entry `id` takes the stamp `stand`, its content stays.
db::DbErgebnis<void> eintrag_stempeln(Anweisungen& c, int64_t id, const std::string& stand) {
  auto a = c.holen("UPDATE eintraege SET sync_stand = ?2 WHERE id = ?1");
  KH_TRY(a);
  return (*a)->binden(1, id).binden(2, stand).ausfuehren();
}

// The local row of a foreign row that is newer than both its tombstone here and the local row;
// none (and `neuer` false) when the foreign row is not newer or has no uid or stamp. A foreign
// entry that is a repair of the previous release made from an older version than the one here
// (or its tombstone) is not newer: the version here stays and takes the stamp that puts it above
// that repair (`behalten`, true: the local row or tombstone was stamped so).
struct Vergleich {
  bool neuer = false;
  std::optional<LokaleZeile> lokal;
  bool behalten = false;
};
db::DbErgebnis<Vergleich> vergleichen(Anweisungen& c, std::string_view tabelle, const std::string& uid,
                                      std::string_view stand) {
  const bool eintrag = tabelle == "eintraege";
  auto stein = grabstein_stand(c, uid);
  KH_TRY(stein);
  if (stein.wert() && *stein.wert() >= stand) return Vergleich{};
  if (stein.wert() && eintrag) {
    if (auto neu = baum::vorrang_stand(*stein.wert(), stand)) {
      KH_TRY(grabstein_stempeln(c, uid, *neu));
      return Vergleich{false, std::nullopt, true};
    }
  }
  auto lokal = lokale_zeile(c, tabelle, uid);
  KH_TRY(lokal);
  if (lokal.wert() && lokal.wert()->stand >= stand) return Vergleich{};
  if (lokal.wert() && eintrag) {
    if (auto neu = baum::vorrang_stand(lokal.wert()->stand, stand)) {
      KH_TRY(eintrag_stempeln(c, lokal.wert()->id, *neu));
      spdlog::info("Abgleich: Eintrag {} bleibt in der hier neueren Fassung ({}), nicht in der Reparatur {} eines "
                   "Geräts mit älterer Version.", uid, lokal.wert()->stand, stand);
      return Vergleich{false, std::nullopt, true};
    }
  }
  return Vergleich{true, std::move(lokal).wert()};
}

// Every synced table present in the snapshot with its merge order, and the snapshot's entries
// and tombstones found by uid: worked out before any lock.
struct Plan {
  struct Teil {
    const SyncTabelle* t;
    const FremdeZeilen* zeilen;
    const std::vector<uint32_t>* reihe;  // the rows' order; none: as they came
    uint32_t zeile(std::size_t pos) const { return reihe ? (*reihe)[pos] : static_cast<uint32_t>(pos); }
  };
  std::vector<Teil> tabellen;
  baum::FremdeEintraege eintraege;
  baum::FremdeGrabsteine steine;

  // Entries parents first; the others as they came.
  explicit Plan(const FremderStand& stand) : eintraege(stand), steine(stand) {
    for (const auto& t : SYNC_TABELLEN())
      if (const FremdeZeilen* zeilen = stand.tabelle(t.name))
        tabellen.push_back({&t, zeilen, t.name == "eintraege" ? &eintraege.reihe() : nullptr});
  }
};

// An entry moved to the top level, named in the sync status and the log.
struct Umhaengung {
  std::string uid;
  std::string titel;
  baum::Grund grund;
};
// How many moves of one merge are named by their title (and logged).
constexpr std::size_t GENANNT_HOECHSTENS = 20;

// A received repair of the previous release that moved an entry held here away from `eltern`,
// the parent it had here: named once the merged tree shows why (alte_benennen).
struct AlteReparatur {
  std::string uid;
  std::string eltern;
};

// What one part of a merge does to the entry tree.
struct Baumteil {
  Plan& plan;
  Baumbuch& buch;
  std::size_t schon_genannt;  // by the parts before
  bool beruehrt = false;      // an entry was written or deleted
  uint64_t umgehaengt = 0;
  std::vector<Umhaengung> genannt;
  std::vector<AlteReparatur> alte;

  Melden melden(Anweisungen& c) {
    return [this, &c](const std::string& uid, baum::Grund grund) -> db::DbErgebnis<void> {
      ++umgehaengt;
      if (schon_genannt + genannt.size() >= GENANNT_HOECHSTENS) return kh_core::Ok{};
      auto titel = titel_von(c, uid);
      KH_TRY(titel);
      genannt.push_back({uid, std::move(titel).wert(), grund});
      return kh_core::Ok{};
    };
  }
};

// The row's parent becomes NULL and its stamp `stand`.
void nach_oben(Belegung& b, std::string stand) {
  for (size_t i = 0; i < b.namen.size(); ++i) {
    if (b.namen[i] == "eltern_id") b.werte[i] = nullptr;
    if (b.namen[i] == "sync_stand") b.werte[i] = stand;
  }
  b.ohne_besitzer = false;
}

// Whether a foreign entry row is written at the top level, and why: a loop of the snapshot cut
// at it, or its parent deleted here for good while the row itself was not (the deleting device
// did not know it: added or moved there elsewhere meanwhile); else it keeps its parent, or waits
// for one that is not here yet.
db::DbErgebnis<std::optional<baum::Grund>> oben_einordnen(Anweisungen& c, const Plan& plan, const FremdeZeilen& zeilen,
                                                          uint32_t nr, const std::string& uid,
                                                          std::string_view stand, Belegung& b) {
  if (auto schnitt = plan.eintraege.schnitt(nr)) {
    nach_oben(b, std::move(*schnitt));
    return std::optional<baum::Grund>(baum::Grund::Schleife);
  }
  if (!b.ohne_besitzer) return std::optional<baum::Grund>();
  auto eltern = zeilen.text(nr, zeilen.index("eltern_uid"));
  if (!eltern) return std::optional<baum::Grund>();
  auto eltern_stein = grabstein_stand(c, std::string(*eltern));
  KH_TRY(eltern_stein);
  if (!eltern_stein.wert()) return std::optional<baum::Grund>();
  auto eigener = grabstein_stand(c, uid);
  KH_TRY(eigener);
  if (eigener.wert()) return std::optional<baum::Grund>();
  nach_oben(b, baum::reparatur_stand(stand, baum::Grund::Geloescht));
  return std::optional<baum::Grund>(baum::Grund::Geloescht);
}

// A peer's repair that moves an entry held here from under its parent to the top level: named
// here too, with the reason its stamp carries; one of the previous release, whose stamp carries
// none, is kept in `bt` to be judged on the merged tree. None for any other row.
std::optional<baum::Grund> fremde_reparatur(Baumteil& bt, const std::string& uid, std::string_view stand,
                                            const Belegung& b) {
  const auto grund = baum::reparatur_grund(stand);
  if (!grund && !baum::alte_reparatur(stand)) return std::nullopt;
  bool nach_oben = false;
  for (size_t i = 0; i < b.namen.size(); ++i)
    if (b.namen[i] == "eltern_id") nach_oben = std::holds_alternative<std::nullptr_t>(b.werte[i]);
  const auto vorher = bt.buch.vorher(uid);
  if (!nach_oben || !vorher || !*vorher || !(*vorher)->eltern) return std::nullopt;
  if (!grund) bt.alte.push_back({uid, *(*vorher)->eltern});
  return grund;
}

// How many levels lie below the entry `uid` (up to 3), or none when it is not at the top level
// (gone, or moved again).
db::DbErgebnis<std::optional<int64_t>> hoehe_oben(Anweisungen& c, const std::string& uid) {
  static constexpr std::string_view SPALTEN[] = {"hoehe"};
  auto a = c.holen(
      "WITH RECURSIVE unten(id, n) AS (SELECT id, 0 FROM eintraege WHERE uid = ?1 AND eltern_id IS NULL "
      "UNION ALL SELECT e.id, u.n + 1 FROM eintraege e JOIN unten u ON e.eltern_id = u.id WHERE u.n < 3) "
      "SELECT max(n) AS hoehe FROM unten");
  KH_TRY(a);
  (*a)->binden(1, uid);
  std::optional<int64_t> hoehe;
  KH_TRY((*a)->fuer_jede_zeile(SPALTEN, [&](const db::Anweisung& z) {
    if (const db::Zellwert h = db::zellwert(z, 0); h.art == db::Speicherart::Ganz) hoehe = h.ganz;
  }));
  return hoehe;
}

// The entry `uid` and those above it, nearest first (at most 17): uid and whether in the trash.
db::DbErgebnis<std::vector<std::pair<std::string, bool>>> kette_nach_oben(Anweisungen& c, const std::string& uid) {
  static constexpr std::string_view SPALTEN[] = {"uid", "papierkorb"};
  auto a = c.holen(
      "WITH RECURSIVE oben(eltern_id, uid, papierkorb, n) AS (SELECT eltern_id, uid, status = 'geloescht', 0 "
      "FROM eintraege WHERE uid = ?1 UNION ALL SELECT e.eltern_id, e.uid, e.status = 'geloescht', o.n + 1 "
      "FROM eintraege e JOIN oben o ON e.id = o.eltern_id WHERE o.n < 16) "
      "SELECT uid, papierkorb FROM oben ORDER BY n");
  KH_TRY(a);
  (*a)->binden(1, uid);
  std::vector<std::pair<std::string, bool>> kette;
  KH_TRY((*a)->fuer_jede_zeile(SPALTEN, [&](const db::Anweisung& z) {
    const db::Zellwert u = db::zellwert(z, 0), p = db::zellwert(z, 1);
    kette.emplace_back(u.art == db::Speicherart::Text ? std::string(u.text) : std::string(),
                       p.art == db::Speicherart::Ganz && p.ganz == 1);
  }));
  return kette;
}

// Why a repair of the previous release moved the entry away from its former parent, as the merged
// tree shows it: that parent under the entry itself, that parent or one above it in the trash,
// that parent deleted here for good, or the entry with its sub-items deeper than three levels
// there. When none of these holds (the older device judged a tree this one no longer has), only
// that an older device moved it is true. None when the entry is no longer at the top level.
db::DbErgebnis<std::optional<baum::Grund>> alter_grund(Anweisungen& c, const AlteReparatur& r) {
  auto hoehe = hoehe_oben(c, r.uid);
  KH_TRY(hoehe);
  if (!hoehe.wert()) return std::optional<baum::Grund>();
  auto kette = kette_nach_oben(c, r.eltern);
  KH_TRY(kette);
  const auto& k = kette.wert();
  if (k.empty()) {
    auto stein = grabstein_stand(c, r.eltern);
    KH_TRY(stein);
    return std::optional<baum::Grund>(stein.wert() ? baum::Grund::Geloescht : baum::Grund::Aeltere_version);
  }
  if (std::any_of(k.begin(), k.end(), [&](const auto& e) { return e.first == r.uid; }))
    return std::optional<baum::Grund>(baum::Grund::Schleife);
  if (std::any_of(k.begin(), k.end(), [](const auto& e) { return e.second; }))
    return std::optional<baum::Grund>(baum::Grund::Papierkorb);
  // Under the former parent the entry would be one level below it, its sub-items further down.
  if (static_cast<int64_t>(k.size()) + *hoehe.wert() > 2) return std::optional<baum::Grund>(baum::Grund::Zu_tief);
  return std::optional<baum::Grund>(baum::Grund::Aeltere_version);
}

// Names the previous release's repairs this merge received, judged once its tree is final.
db::DbErgebnis<void> alte_benennen(Anweisungen& c, Baumteil& bt, const std::vector<AlteReparatur>& frueher) {
  const Melden melden = bt.melden(c);
  const std::vector<AlteReparatur>& jetzt = bt.alte;
  for (const auto* liste : {&frueher, &jetzt})
    for (const AlteReparatur& r : *liste) {
      auto grund = alter_grund(c, r);
      KH_TRY(grund);
      if (grund.wert()) KH_TRY(melden(r.uid, *grund.wert()));
    }
  return kh_core::Ok{};
}

// Why a foreign sub-item whose parent is not here is refused: its parent names no entry, neither
// one of the snapshot's nor one deleted here (a category's, a person's or a completion's uid, or
// none at all), so no later merge brings it. None when it waits for a parent of the snapshot that
// was not written (refused itself, and named so).
db::DbErgebnis<std::optional<std::string>> ohne_eintrag(Anweisungen& c, const Plan& plan, const FremdeZeilen& zeilen,
                                                        uint32_t nr) {
  auto eltern = zeilen.text(nr, zeilen.index("eltern_uid"));
  if (!eltern || plan.eintraege.finden(*eltern)) return std::optional<std::string>();
  auto stein = grabstein_stand(c, std::string(*eltern));
  KH_TRY(stein);
  if (stein.wert()) return std::optional<std::string>();
  return std::optional<std::string>("„eltern_uid“: " + kh_core::json::schreiben(Wert(std::string(*eltern))) +
                                    " nennt keinen Eintrag");
}

// One foreign row.
db::DbErgebnis<Ausgang> zeile_einlesen(Anweisungen& c, Baumteil& bt, const Tabelle& tab, const FremdeZeilen& zeilen,
                                       uint32_t zeile_nr, std::optional<std::string>& abgelehnt) {
  auto uid_sicht = zeilen.text(zeile_nr, tab.uid);
  auto stand_sicht = zeilen.text(zeile_nr, tab.stand);
  if (!uid_sicht || !stand_sicht) return Ausgang::Gleich;
  const std::string uid(*uid_sicht);
  auto vergleich = vergleichen(c, tab.t->name, uid, *stand_sicht);
  KH_TRY(vergleich);
  if (vergleich->behalten) {
    bt.beruehrt = true;  // the tree is judged on the version that stays
    return Ausgang::Geschrieben;
  }
  if (!vergleich->neuer) return Ausgang::Gleich;
  const std::optional<LokaleZeile>& lokal = vergleich->lokal;
  if (auto f = zeile_pruefen(tab.t->name, zeilen, zeile_nr)) {
    abgelehnt = std::string(tab.t->name) + " " + uid + ": " + *f;
    return Ausgang::Abgelehnt;
  }

  const std::vector<Feld> felder = zeilen.zeile(zeile_nr);
  auto belegung = belegen(c, tab, felder);
  KH_TRY(belegung);
  Belegung& b = belegung.wert();
  const bool eintrag = tab.t->name == "eintraege";
  std::optional<baum::Grund> oben;
  if (eintrag) KH_TRY_SETZEN(oben, oben_einordnen(c, bt.plan, zeilen, zeile_nr, uid, *stand_sicht, b));
  if (b.ohne_besitzer && eintrag) {
    auto grund = ohne_eintrag(c, bt.plan, zeilen, zeile_nr);
    KH_TRY(grund);
    if (!grund.wert()) return Ausgang::Gleich;
    abgelehnt = std::string(tab.t->name) + " " + uid + ": " + *grund.wert();
    return Ausgang::Abgelehnt;
  }
  if (b.ohne_besitzer) return Ausgang::Gleich;
  if (b.namen.empty() && lokal) return Ausgang::Gleich;  // nothing to set; an UPDATE would not parse
  if (eintrag) {
    if (lokal) {
      KH_TRY(bt.buch.merken(c, lokal->id, uid));
      if (!oben) oben = fremde_reparatur(bt, uid, *stand_sicht, b);
    } else {
      bt.buch.neu(zeile_nr, uid);
    }
    bt.beruehrt = true;
  }
  auto geschrieben = zeile_schreiben(c, tab, b, lokal);
  KH_TRY(geschrieben);
  if (!geschrieben->id) {
    abgelehnt = std::string(tab.t->name) + " " + uid + ": " + geschrieben->abgelehnt;
    return Ausgang::Abgelehnt;
  }
  if (tab.t->name == "vorlagen") KH_TRY(fremde_punkte_schreiben(c.verbindung(), *geschrieben->id, b.punkte));
  if (oben) KH_TRY(bt.melden(c)(uid, *oben));
  return Ausgang::Geschrieben;
}

// A foreign tombstone: deletes the local row when the tombstone is newer, and keeps the newer
// of the two tombstones; 1 when a row was deleted. An entry takes along only the sub-items the
// deleting device knew (sync/umhaengen.h).
db::DbErgebnis<uint64_t> grabstein_einlesen(Anweisungen& c, Baumteil& bt, const FremderGrabstein& g) {
  const SyncTabelle* t = sync_tabelle(g.tabelle);
  if (!t) return uint64_t{0};
  const std::string uid(g.uid), st(g.stand);
  auto lokal = lokale_zeile(c, t->name, uid);
  KH_TRY(lokal);
  uint64_t zahl = 0;
  if (lokal.wert() && lokal.wert()->stand < st) {
    if (t->name == "eintraege") {
      KH_TRY(bt.buch.merken(c, lokal.wert()->id, uid));
      KH_TRY(kinder_retten(c, bt.buch, lokal.wert()->id, bt.plan.steine, bt.melden(c)));
      bt.beruehrt = true;
    }
    auto weg = c.holen({t->name, Anweisungen::Art::Loeschen, 0},
                       [&] { return "DELETE FROM " + std::string(t->name) + " WHERE id = ?1"; });
    KH_TRY(weg);
    KH_TRY((*weg)->binden(1, lokal.wert()->id).ausfuehren());
    zahl = 1;
  }
  auto h = c.holen(
      "INSERT INTO sync_geloescht(uid, tabelle, stand) VALUES(?1, ?2, ?3)\n"
      "ON CONFLICT(uid) DO UPDATE SET stand = excluded.stand WHERE excluded.stand > sync_geloescht.stand");
  KH_TRY(h);
  KH_TRY((*h)->binden(1, uid).binden(2, std::string(t->name)).binden(3, st).ausfuehren());
  return zahl;
}

// Where a merge in parts stands: the table (its rows, then the tombstones after the last table)
// and the position within it.
struct Fortschritt {
  std::size_t tabelle = 0;
  std::size_t pos = 0;
  bool fertig = false;    // every row and tombstone merged
  bool geurteilt = false;  // and the tree judged
};

void zaehlen(Einlesung& ergebnis, Ausgang w, std::optional<std::string>& grund) {
  if (w == Ausgang::Geschrieben) ++ergebnis.zahl;
  if (w == Ausgang::Abgelehnt) {
    if (!ergebnis.erste_ablehnung) ergebnis.erste_ablehnung = std::move(grund);
    ++ergebnis.abgelehnt;
  }
}

// Merges from `f` on until everything is merged or `frist` has passed (checked every 64 rows);
// `f` is moved along.
db::DbErgebnis<void> bis_zur_frist(Anweisungen& c, Baumteil& bt, const FremderStand& stand, Fortschritt& f,
                                   std::optional<std::chrono::steady_clock::time_point> frist, Einlesung& ergebnis) {
  std::size_t seit_blick = 0;
  const auto abgelaufen = [&] {
    if (!frist || ++seit_blick < 64) return false;
    seit_blick = 0;
    return std::chrono::steady_clock::now() >= *frist;
  };
  const Plan& plan = bt.plan;
  for (; f.tabelle < plan.tabellen.size(); ++f.tabelle, f.pos = 0) {
    const Plan::Teil& teil = plan.tabellen[f.tabelle];
    auto sp = spalten(c.verbindung(), teil.t->name);
    KH_TRY(sp);
    const Tabelle tab(teil.t, sp.wert(), *teil.zeilen);
    while (f.pos < teil.zeilen->zahl()) {
      if (abgelaufen()) return kh_core::Ok{};
      std::optional<std::string> grund;
      auto w = zeile_einlesen(c, bt, tab, *teil.zeilen, teil.zeile(f.pos), grund);
      KH_TRY(w);
      zaehlen(ergebnis, w.wert(), grund);
      ++f.pos;
    }
  }
  while (f.pos < stand.grabstein_zahl()) {
    if (abgelaufen()) return kh_core::Ok{};
    auto n = grabstein_einlesen(c, bt, stand.grabstein(f.pos));
    KH_TRY(n);
    ergebnis.zahl += n.wert();
    ++f.pos;
  }
  f.fertig = true;
  return kh_core::Ok{};
}

// Counts the moves of a committed part and logs those named.
void umhaengungen_melden(Einlesung& gesamt, std::size_t& genannt, const Baumteil& bt) {
  for (const auto& u : bt.genannt) {
    spdlog::info("Abgleich: „{}“ ({}) auf die oberste Ebene verschoben: {}.", u.titel, u.uid, baum::grund_text(u.grund));
    if (!gesamt.erste_umhaengung)
      gesamt.erste_umhaengung = "„" + u.titel + "“ (" + std::string(baum::grund_text(u.grund)) + ")";
  }
  genannt += bt.genannt.size();
  gesamt.umgehaengt += bt.umgehaengt;
}

// What a merge keeps across its parts.
struct Merge {
  Plan plan;
  Baumbuch buch;
  Fortschritt f;
  std::size_t genannt = 0;
  bool beruehrt = false;  // a committed part wrote or deleted an entry
  std::vector<AlteReparatur> alte;  // received by committed parts
  bool angeknuepft = false;  // the record of an earlier start was looked for
  bool vermerkt = false;     // the database holds a record of this merge (sync/unfertig.h)
  explicit Merge(const FremderStand& stand) : plan(stand), buch(plan.eintraege) {}
};

// Before the first part: an earlier start of this device's merge that was cut off before its
// judging left how the entries it changed were before it; the tree is judged as if that start
// and this merge were one piece.
db::DbErgebnis<void> anknuepfen(Anweisungen& c, const FremderStand& stand, Merge& m) {
  if (m.angeknuepft) return kh_core::Ok{};
  auto satz = unfertig::laden(c, stand.geraet);
  KH_TRY(satz);
  m.angeknuepft = true;
  if (!satz.wert()) return kh_core::Ok{};
  for (auto& [uid, lage] : satz.wert()->vorher) m.buch.frueher(std::move(uid), std::move(lage));
  for (auto& [uid, eltern] : satz.wert()->alte) m.alte.push_back({std::move(uid), std::move(eltern)});
  m.beruehrt = m.vermerkt = true;
  spdlog::info("Abgleich: ein abgebrochenes Einlesen von {} wird zu Ende geführt.", stand.geraet);
  return kh_core::Ok{};
}

// At the end of a part: a part that leaves the tree unjudged keeps with its rows what the
// judging will need; the part that judges removes the record.
db::DbErgebnis<void> vermerken(Anweisungen& c, const FremderStand& stand, Merge& m, const Baumteil& bt,
                               bool geurteilt) {
  if (geurteilt) {
    if (m.vermerkt) KH_TRY(unfertig::loeschen(c, stand.geraet));
    return kh_core::Ok{};
  }
  if (!m.beruehrt && !bt.beruehrt) return kh_core::Ok{};
  std::vector<unfertig::AlteReparatur> alte;
  for (const AlteReparatur& r : bt.alte) alte.emplace_back(r.uid, r.eltern);
  return unfertig::sichern(c, stand.geraet, m.buch.ungesichert(), alte);
}

// One part of a merge as one transaction with the sync triggers silenced; the last part ends
// with the entry tree judged and mended, as the whole merge leaves it (sync/baum.h). Its counts
// are added to `gesamt` and `f` moved along only once it is committed.

db::DbErgebnis<void> teil_einlesen(db::Verbindung& v, const FremderStand& stand, Merge& m,
                                   std::optional<std::chrono::milliseconds> dauer, Einlesung& gesamt) {
  std::optional<std::chrono::steady_clock::time_point> frist;
  if (dauer) frist = std::chrono::steady_clock::now() + *dauer;
  auto tx = db::Transaktion::beginnen(v);
  KH_TRY(tx);
  KH_TRY(store::meta_setzen(v, "anwenden", "1"));
  auto inert = nur_abgleichs_trigger(v);
  KH_TRY(inert);
  std::optional<OhneTrigger> ohne;
  if (inert.wert()) ohne.emplace(v.roh());

  Fortschritt neu = m.f;
  Einlesung teil;
  Baumteil bt{m.plan, m.buch, m.genannt, false, 0, {}, {}};
  auto cache = std::make_unique<Anweisungen>(v);
  KH_TRY(anknuepfen(*cache, stand, m));
  KH_TRY(bis_zur_frist(*cache, bt, stand, neu, frist, teil));
  // Judged once, after the last row: a tree half merged is never judged. Also when no entry
  // changed but a tree stored broken earlier (by a version without this check) has a loop or too
  // many levels: it is mended the same way as a peer mends it when it arrives. Last rows that
  // took most of the part's time leave the judging to a part of its own, so that no request
  // waits for both.
  const bool beruehrt = m.beruehrt || bt.beruehrt;
  const bool danach = frist && neu.fertig && !m.f.fertig && beruehrt &&
                      std::chrono::steady_clock::now() >= *frist - *dauer / 2;
  neu.geurteilt = neu.fertig && !danach;
  bool pruefen = neu.geurteilt && beruehrt;
  if (!pruefen && neu.geurteilt) KH_TRY_SETZEN(pruefen, baum_krumm(*cache));
  if (neu.geurteilt) KH_TRY(gekanntes_lesen(*cache, m.plan.eintraege));
  if (pruefen) KH_TRY(baum_pruefen(*cache, m.buch, m.plan.eintraege, bt.melden(*cache)));
  if (neu.geurteilt) KH_TRY(gekanntes_merken(*cache, m.plan.eintraege));
  if (neu.geurteilt) KH_TRY(alte_benennen(*cache, bt, m.alte));
  KH_TRY(vermerken(*cache, stand, m, bt, neu.geurteilt));
  cache.reset();  // no statement may still be running at the commit
  ohne.reset();
  KH_TRY(store::meta_setzen(v, "anwenden", "0"));
  KH_TRY(tx->festschreiben());
  m.f = neu;
  m.vermerkt = !neu.geurteilt && (m.beruehrt || bt.beruehrt);
  m.beruehrt = m.beruehrt || bt.beruehrt;
  m.alte.insert(m.alte.end(), std::make_move_iterator(bt.alte.begin()), std::make_move_iterator(bt.alte.end()));
  gesamt.zahl += teil.zahl;
  gesamt.abgelehnt += teil.abgelehnt;
  if (!gesamt.erste_ablehnung) gesamt.erste_ablehnung = std::move(teil.erste_ablehnung);
  umhaengungen_melden(gesamt, m.genannt, bt);
  return kh_core::Ok{};
}

// Rows the reader refused count as refused by the merge.
Einlesung vom_lesen(const FremderStand& stand) {
  Einlesung e;
  e.abgelehnt = stand.abgelehnt;
  e.erste_ablehnung = stand.erste_ablehnung;
  return e;
}

}  // namespace

db::DbErgebnis<Einlesung> einlesen(db::Verbindung& v, const FremderStand& stand) {
  Merge m(stand);
  Einlesung ergebnis = vom_lesen(stand);
  KH_TRY(teil_einlesen(v, stand, m, std::nullopt, ergebnis));
  return ergebnis;
}

db::DbErgebnis<Einlesung> einlesen_in_teilen(const MitDb& mit, const FremderStand& stand,
                                             std::chrono::milliseconds teil_dauer) {
  Merge m(stand);
  Einlesung ergebnis = vom_lesen(stand);
  while (!m.f.geurteilt) {
    std::optional<db::DbErgebnis<void>> teil;
    mit([&](db::Verbindung& v) { teil.emplace(teil_einlesen(v, stand, m, teil_dauer, ergebnis)); });
    if (!teil) return kh_core::fehlschlag(db::Fehler{db::Fehler::Art::Sqlite, 0, "nicht eingelesen", {}});
    KH_TRY(*teil);
  }
  return ergebnis;
}

db::DbErgebnis<uint64_t> einlesen(db::Verbindung& v, const Stand& stand) {
  auto fremd = fremdstand_aus_text(stand_text(stand));
  if (!fremd) return uint64_t{0};
  auto e = einlesen(v, fremd.wert());
  KH_TRY(e);
  return e->zahl;
}

}  // namespace kh_server::sync
