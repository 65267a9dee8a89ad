/*
 * Reads the synced tables into a snapshot, either as a JSON tree (stand_lesen) or straight into
 * compact JSON text (stand_bytes), and parses such text back (stand_aus_text). Both readers work
 * inside one transaction. They first build each referenced table's local id → uid map, then plan
 * per table which object member each result column becomes: foreign-key ids are replaced by the
 * referenced row's uid, and templates get their points. Members are sorted by name, and the
 * snapshot also holds the tombstones from sync_geloescht, the device id and the tree-rule claim.
 * stand_text writes an already built tree as text.
 */
#include "sync/stand.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "db/transaktion.h"
#include "db/zellwert.h"
#include "gemeinsam/text.h"
#include "store/eintrag.h"
#include "sync/meta.h"
#include "sync/unfertig.h"

namespace kh_server::sync {

using kh_core::json::Wert;

// Never destroyed: the sync thread may still be in a run while the process ends.
const std::vector<SyncTabelle>& SYNC_TABELLEN() {
  // Each entry is a table name and its foreign keys as (column, member, referenced table). Every
  // referenced table must appear in uid_karten_lesen's list, because planen looks it up with at().
  // This vector's order is the order stand_lesen and stand_bytes visit the tables.
  static const auto* tabellen = new std::vector<SyncTabelle>{
      {"personen", {}},
      {"kategorien", {}},
      {"vorlagen", {{"kategorie_id", "kategorie_uid", "kategorien"}}},
      {"eintraege",
       {{"eltern_id", "eltern_uid", "eintraege"},
        {"kategorie_id", "kategorie_uid", "kategorien"},
        {"person_id", "person_uid", "personen"}}},
      {"erledigungen",
       {{"eintrag_id", "eintrag_uid", "eintraege"}, {"person_id", "person_uid", "personen"}}},
  };
  return *tabellen;
}

// A linear search over the five tables; an unknown name gives nullptr.
const SyncTabelle* sync_tabelle(std::string_view name) {
  for (const auto& t : SYNC_TABELLEN())
    if (t.name == name) return &t;
  return nullptr;
}

// Turns a JSON value into a database cell: a boolean becomes 1 or 0, and arrays and objects become
// their compact JSON text. An unsigned number above the int64 maximum cannot stay an integer, so
// it becomes a double; for example 2^63 turns into 9.223372036854776e18.
DbWert aus_json(const Wert& w) {
  switch (w.type()) {
    case Wert::value_t::null: return nullptr;
    case Wert::value_t::boolean: return int64_t{w.get<bool>() ? 1 : 0};
    case Wert::value_t::number_integer: return w.get<int64_t>();
    case Wert::value_t::number_unsigned: {
      const uint64_t u = w.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return static_cast<int64_t>(u);
      return static_cast<double>(u);
    }
    case Wert::value_t::number_float: return w.get<double>();
    case Wert::value_t::string: return w.get<std::string>();
    default: return kh_core::json::schreiben(w);
  }
}

// Returns the named member of an object only when it is a string; a non-object, a missing member
// or a member of any other type gives none.
std::optional<std::string> txt(const Wert& zeile, std::string_view name) {
  if (!zeile.is_object()) return std::nullopt;
  auto it = zeile.find(std::string(name));
  if (it == zeile.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The device id stored under "geraet" in sync_meta; an unset key gives an empty string rather than
// an error.
db::DbErgebnis<std::string> geraet_id(db::Verbindung& v) {
  auto r = meta(v, "geraet");
  KH_TRY(r);
  return r.wert().value_or("");
}

db::DbErgebnis<std::vector<std::string>> spalten(db::Verbindung& v, std::string_view tabelle) {
  auto a = v.anweisung("PRAGMA table_info(" + std::string(tabelle) + ")");
  KH_TRY(a);
  std::vector<std::string> namen;
  KH_TRY(a->fuer_jede_zeile([&](const db::Anweisung& z) -> db::DbErgebnis<void> {
    auto n = z.spalte<std::string>("name");
    KH_TRY(n);
    namen.push_back(std::move(n).wert());
    return kh_core::Ok{};
  }));
  return namen;
}

// Rows whose id is not stored as an integer, or whose uid is not text, are left out of the map. A
// foreign key pointing at such a row then finds no uid.
db::DbErgebnis<std::unordered_map<int64_t, std::string>> id_zu_uid(db::Verbindung& v,
                                                                   std::string_view tabelle) {
  static constexpr std::string_view SPALTEN[] = {"id", "uid"};
  auto a = v.anweisung("SELECT id, uid FROM " + std::string(tabelle) + " WHERE uid IS NOT NULL");
  KH_TRY(a);
  std::unordered_map<int64_t, std::string> karte;
  KH_TRY(a->fuer_jede_zeile(SPALTEN, [&](const db::Anweisung& z) {
    const db::Zellwert id = db::zellwert(z, 0);
    const db::Zellwert uid = db::zellwert(z, 1);
    if (id.art == db::Speicherart::Ganz && uid.art == db::Speicherart::Text) karte.emplace(id.ganz, uid.text);
  }));
  return karte;
}

namespace {

// Text as valid UTF-8: ill-formed parts become U+FFFD. Nearly every text is kept as it is.
std::string gueltig(std::string text) {
  // Text that is already valid is returned unchanged, which avoids a repair pass for nearly every
  // value.
  if (kh_core::text::ist_gueltiges_utf8(text)) return text;
  return kh_core::text::gueltiges_utf8(text);
}

// One cell as a JSON value. A non-finite real such as NaN or infinity becomes null because JSON
// has no such number, text is repaired to valid UTF-8, and any other storage class also gives
// null.
Wert spaltenwert(const db::Anweisung& zeile, int i) {
  const db::Zellwert w = db::zellwert(zeile, i);
  switch (w.art) {
    case db::Speicherart::Ganz: return w.ganz;
    case db::Speicherart::Real: return std::isfinite(w.real) ? Wert(w.real) : Wert(nullptr);
    case db::Speicherart::Text: return gueltig(std::string(w.text));
    case db::Speicherart::Null: break;
  }
  return nullptr;
}

// How one member of a row object is filled.
struct Mitglied {
  std::string name;
  int spalte = -1;                                          // result column
  const std::unordered_map<int64_t, std::string>* uids = nullptr;  // set for a foreign key
  bool punkte = false;                                      // the template's points
};

// The points of one template ordered by pos. Each point object has the four columns as members,
// and the whole point list is a single array member of the template's row.
db::DbErgebnis<Wert> punkte_lesen(db::Verbindung& v, int64_t vorlage_id) {
  static constexpr std::string_view SPALTEN[] = {"pos", "titel", "abstand_anzahl", "abstand_einheit"};
  auto a = v.anweisung(
      "SELECT pos, titel, abstand_anzahl, abstand_einheit FROM vorlage_punkte "
      "WHERE vorlage_id = ?1 ORDER BY pos");
  KH_TRY(a);
  a->binden(1, vorlage_id);
  Wert punkte = Wert::array();
  KH_TRY(a->fuer_jede_zeile(SPALTEN, [&](const db::Anweisung& z) {
    Wert p = Wert::object();  // members in byte order
    p["abstand_anzahl"] = spaltenwert(z, 2);
    p["abstand_einheit"] = spaltenwert(z, 3);
    p["pos"] = spaltenwert(z, 0);
    p["titel"] = spaltenwert(z, 1);
    punkte.push_back(std::move(p));
  }));
  return punkte;
}

using UidKarten = std::unordered_map<std::string_view, std::unordered_map<int64_t, std::string>>;

// Local id -> uid of every table a foreign key refers to.
db::DbErgebnis<UidKarten> uid_karten_lesen(db::Verbindung& v) {
  // These three are exactly the tables named as referenced tables in SYNC_TABELLEN.
  UidKarten karten;
  for (std::string_view ziel : {"personen", "kategorien", "eintraege"}) {
    auto k = id_zu_uid(v, ziel);
    KH_TRY(k);
    karten.emplace(ziel, std::move(k).wert());
  }
  return karten;
}

// The members of a table's row objects in byte order, with where each one comes from.
struct Plan {
  std::vector<Mitglied> mitglieder;
  int id_spalte = -1;
};
// The id column is only remembered, because zeilen_id needs it for the points, and it never
// becomes a member. A foreign-key column takes its member name and uid map; for example
// eintraege.eltern_id becomes "eltern_uid". Templates get an extra "punkte" member that has no
// column. The sort fixes the order in which zeile_anhaengen writes members.
Plan planen(const db::Anweisung& a, const SyncTabelle& t, const UidKarten& karten) {
  Plan p;
  for (int i = 0; i < a.spalten_zahl(); ++i) {
    const std::string name(a.spalten_name(i));
    if (name == "id") {
      p.id_spalte = i;
      continue;
    }
    Mitglied m{name, i, nullptr, false};
    for (const auto& f : t.fremd)
      if (f.spalte == name) {
        m.name = std::string(f.mitglied);
        // at() throws if the referenced table is missing from karten; see uid_karten_lesen.
        m.uids = &karten.at(f.tabelle);
      }
    p.mitglieder.push_back(std::move(m));
  }
  if (t.name == "vorlagen") p.mitglieder.push_back({"punkte", -1, nullptr, true});
  std::sort(p.mitglieder.begin(), p.mitglieder.end(),
            [](const Mitglied& x, const Mitglied& y) { return x.name < y.name; });
  return p;
}

// Gives 0 when the statement has no id column or the id cell is not an integer.
int64_t zeilen_id(const db::Anweisung& zeile, const Plan& p) {
  if (p.id_spalte < 0) return 0;
  const db::Zellwert id = db::zellwert(zeile, p.id_spalte);
  return id.art == db::Speicherart::Ganz ? id.ganz : 0;
}

// Returns null when the cell is not an integer or its id has no uid in the map, for example when
// the referenced row is gone or has no uid. The member then becomes null.
const std::string* fremde_uid(const db::Anweisung& zeile, const Mitglied& m) {
  const db::Zellwert id = db::zellwert(zeile, m.spalte);
  if (id.art != db::Speicherart::Ganz) return nullptr;
  auto it = m.uids->find(id.ganz);
  return it == m.uids->end() ? nullptr : &it->second;
}

// Only rows that have a uid take part in sync. Ordering by id keeps the row order of a snapshot
// the same from one read to the next.
std::string tabellen_abfrage(const SyncTabelle& t) {
  return "SELECT * FROM " + std::string(t.name) + " WHERE uid IS NOT NULL ORDER BY id";
}

// One row as an object. The columns come from the table itself (SELECT *): the plan is made
// from the statement's own names, so there is no fixed list to check them against.
db::DbErgebnis<Wert> zeile_lesen(db::Verbindung& v, const db::Anweisung& zeile, const Plan& plan) {
  Wert objekt = Wert::object();
  for (const auto& m : plan.mitglieder) {
    Wert wert;
    if (m.punkte) {
      auto p = punkte_lesen(v, zeilen_id(zeile, plan));
      KH_TRY(p);
      wert = std::move(p).wert();
    } else if (m.uids) {
      // A foreign key without a uid leaves `wert` as the default null value.
      if (const std::string* uid = fremde_uid(zeile, m)) wert = gueltig(*uid);
    } else {
      wert = spaltenwert(zeile, m.spalte);
    }
    objekt.emplace(m.name, std::move(wert));
  }
  return objekt;
}

// The plan is made once from the statement's columns and reused for every row.
db::DbErgebnis<Wert> tabelle_lesen(db::Verbindung& v, const SyncTabelle& t, const UidKarten& karten) {
  auto a = v.anweisung(tabellen_abfrage(t));
  KH_TRY(a);
  const Plan plan = planen(*a, t, karten);
  Wert zeilen = Wert::array();
  KH_TRY(a->fuer_jede_zeile([&](const db::Anweisung& z) -> db::DbErgebnis<void> {
    auto zeile = zeile_lesen(v, z, plan);
    KH_TRY(zeile);
    zeilen.push_back(std::move(zeile).wert());
    return kh_core::Ok{};
  }));
  return zeilen;
}

// Writes one cell into text the way spaltenwert turns it into a tree value. Non-finite reals
// become null, and finite reals go through Wert::dump so numbers are formatted as in the tree.
void text_anhaengen(std::string& ziel, const db::Zellwert& w) {
  switch (w.art) {
    case db::Speicherart::Ganz: ziel += std::to_string(w.ganz); break;
    case db::Speicherart::Real: ziel += std::isfinite(w.real) ? Wert(w.real).dump() : "null"; break;
    case db::Speicherart::Text: kh_core::json::zeichenkette_anhaengen(ziel, w.text); break;
    case db::Speicherart::Null: ziel += "null";
  }
}

// One row as compact JSON text, the same as zeile_lesen's object; `schluessel` holds each
// member's `"name":`.
db::DbErgebnis<void> zeile_anhaengen(db::Verbindung& v, const db::Anweisung& zeile, const Plan& plan,
                                     const std::vector<std::string>& schluessel, std::string& ziel) {
  ziel += '{';
  for (size_t k = 0; k < plan.mitglieder.size(); ++k) {
    const Mitglied& m = plan.mitglieder[k];
    if (k) ziel += ',';
    ziel += schluessel[k];
    // The points are built as a small tree per template and then written out, because they come
    // from a separate query.
    if (m.punkte) {
      auto p = punkte_lesen(v, zeilen_id(zeile, plan));
      KH_TRY(p);
      ziel += kh_core::json::schreiben(p.wert());
    } else if (m.uids) {
      if (const std::string* uid = fremde_uid(zeile, m))
        kh_core::json::zeichenkette_anhaengen(ziel, *uid);
      else
        ziel += "null";
    } else {
      text_anhaengen(ziel, db::zellwert(zeile, m.spalte));
    }
  }
  ziel += '}';
  return kh_core::Ok{};
}

// The same rows as tabelle_lesen, written straight into compact JSON text.
db::DbErgebnis<void> tabelle_schreiben(db::Verbindung& v, const SyncTabelle& t, const UidKarten& karten,
                                       std::string& ziel) {
  auto a = v.anweisung(tabellen_abfrage(t));
  KH_TRY(a);
  const Plan plan = planen(*a, t, karten);
  std::vector<std::string> schluessel;
  for (const auto& m : plan.mitglieder) schluessel.push_back("\"" + m.name + "\":");
  ziel += '[';
  bool erste_zeile = true;
  // A comma goes before every row except the first; an empty table gives "[]".
  KH_TRY(a->fuer_jede_zeile([&](const db::Anweisung& z) {
    if (!erste_zeile) ziel += ',';
    erste_zeile = false;
    return zeile_anhaengen(v, z, plan, schluessel, ziel);
  }));
  ziel += ']';
  return kh_core::Ok{};
}

// Tombstones are ordered by uid. A cell that is not text is kept as its JSON text (an integer 5
// becomes "5"), and NULL becomes an empty string.
db::DbErgebnis<std::vector<Grabstein>> grabsteine_lesen(db::Verbindung& v) {
  static constexpr std::string_view SPALTEN[] = {"uid", "tabelle", "stand"};
  auto a = v.anweisung("SELECT uid, tabelle, stand FROM sync_geloescht ORDER BY uid");
  KH_TRY(a);
  std::vector<Grabstein> alle;
  KH_TRY(a->fuer_jede_zeile(SPALTEN, [&](const db::Anweisung& z) {
    Grabstein g;
    for (auto [i, ziel] : {std::pair{0, &g.uid}, std::pair{1, &g.tabelle}, std::pair{2, &g.stand}}) {
      Wert w = spaltenwert(z, i);
      *ziel = w.is_string() ? w.get<std::string>() : (w.is_null() ? "" : w.dump());
    }
    alle.push_back(std::move(g));
  }));
  return alle;
}

// The tree rules this snapshot claims: none while a merge in parts has left rows unjudged
// (sync/unfertig.h), since then its tree may break them.
db::DbErgebnis<int64_t> baumregeln(db::Verbindung& v) {
  // Gives BAUMREGELN only when no device has an unfinished merge, otherwise 0. The writers leave
  // the member out entirely when it is 0.
  auto offen = unfertig::geraete(v);
  KH_TRY(offen);
  return offen.wert().empty() ? BAUMREGELN : int64_t{0};
}

}  // namespace

// All reads share one transaction, so the tables, the tombstones and the device id all come from
// the same database state. The uid maps are read first because planen needs them for every table.
db::DbErgebnis<Stand> stand_lesen(db::Verbindung& v) {
  auto tx = db::Transaktion::beginnen(v);
  KH_TRY(tx);
  Stand stand;
  auto karten = uid_karten_lesen(v);
  KH_TRY(karten);
  for (const auto& t : SYNC_TABELLEN()) {
    auto zeilen = tabelle_lesen(v, t, karten.wert());
    KH_TRY(zeilen);
    stand.tabellen[std::string(t.name)] = std::move(zeilen).wert();
  }
  auto g = grabsteine_lesen(v);
  KH_TRY(g);
  stand.geloescht = std::move(g).wert();
  auto id = geraet_id(v);
  KH_TRY(id);
  // The device id is repaired to valid UTF-8 like every other text in the tree.
  stand.geraet = gueltig(std::move(id).wert());
  stand.schema = SCHEMA_VERSION;
  auto regeln = baumregeln(v);
  KH_TRY(regeln);
  stand.baumregeln = regeln.wert();
  return stand;  // the read transaction ends with `tx`
}

// Builds the snapshot text directly, without a tree of all rows, in the order geraet, schema,
// baumregeln (only when nonzero), tabellen, geloescht.
db::DbErgebnis<std::string> stand_bytes(db::Verbindung& v) {
  auto tx = db::Transaktion::beginnen(v);
  KH_TRY(tx);
  auto karten = uid_karten_lesen(v);
  KH_TRY(karten);
  auto id = geraet_id(v);
  KH_TRY(id);
  auto regeln = baumregeln(v);
  KH_TRY(regeln);
  std::string text = "{\"geraet\":";
  kh_core::json::zeichenkette_anhaengen(text, id.wert());
  text += ",\"schema\":" + std::to_string(SCHEMA_VERSION);
  if (regeln.wert() != 0) text += ",\"baumregeln\":" + std::to_string(regeln.wert());
  text += ",\"tabellen\":{";
  bool erste = true;
  for (const auto& t : SYNC_TABELLEN()) {
    // Tables are written in SYNC_TABELLEN order, each table name followed by its array of rows.
    text += erste ? "\"" : ",\"";
    erste = false;
    text += std::string(t.name) + "\":";
    auto r = tabelle_schreiben(v, t, karten.wert(), text);
    KH_TRY(r);
  }
  text += "},\"geloescht\":[";
  auto g = grabsteine_lesen(v);
  KH_TRY(g);
  erste = true;
  for (const auto& stein : g.wert()) {
    // Each tombstone is written by hand as an object with uid, tabelle and stand.
    text += erste ? "{\"uid\":" : ",{\"uid\":";
    erste = false;
    kh_core::json::zeichenkette_anhaengen(text, stein.uid);
    text += ",\"tabelle\":";
    kh_core::json::zeichenkette_anhaengen(text, stein.tabelle);
    text += ",\"stand\":";
    kh_core::json::zeichenkette_anhaengen(text, stein.stand);
    text += '}';
  }
  text += "]}";
  return text;
}

// Only the small tombstone list is built as a tree; the table tree already held in `stand` is
// written in place.
std::string stand_text(const Stand& stand) {
  // Written piece by piece so the table tree is not copied.
  const auto kompakt = [](const Wert& w) {
    return kh_core::json::schreiben(w);
  };
  Wert g = Wert::array();
  for (const auto& t : stand.geloescht)
    g.push_back(Wert{{"uid", t.uid}, {"tabelle", t.tabelle}, {"stand", t.stand}});
  std::string text = "{\"geraet\":" + kompakt(Wert(stand.geraet)) + ",\"schema\":" + std::to_string(stand.schema);
  if (stand.baumregeln != 0) text += ",\"baumregeln\":" + std::to_string(stand.baumregeln);
  text += ",\"tabellen\":";
  text += kompakt(stand.tabellen);
  text += ",\"geloescht\":" + kompakt(g) + "}";
  return text;
}

// Refuses the whole text when it is not an object, when geraet is not a string, or when tabellen
// is not an object of arrays of objects. It is also refused when schema is present but is not an
// integer within int64, or when a tombstone lacks a string uid, tabelle or stand. A missing schema
// or geloescht keeps the Stand default.
std::optional<Stand> stand_aus_text(std::string_view text) {
  auto geparst = kh_core::json::parsen(text);
  if (!geparst) return std::nullopt;
  Wert& w = geparst.wert();
  if (!w.is_object()) return std::nullopt;
  Stand stand;
  auto geraet = w.find("geraet");
  auto tabellen = w.find("tabellen");
  if (geraet == w.end() || !geraet->is_string()) return std::nullopt;
  if (tabellen == w.end() || !tabellen->is_object()) return std::nullopt;
  stand.geraet = geraet->get<std::string>();
  for (const auto& [name, zeilen] : tabellen->items()) {
    if (!zeilen.is_array()) return std::nullopt;
    for (const auto& z : zeilen)
      if (!z.is_object()) return std::nullopt;
  }
  if (auto s = w.find("schema"); s != w.end()) {
    // An unsigned number also counts as an integer here. One above the int64 maximum, such as
    // 2^63, is refused so that get<int64_t> cannot wrap it to a negative value.
    if (!s->is_number_integer() ||
        (s->is_number_unsigned() &&
         s->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())))
      return std::nullopt;
    stand.schema = s->get<int64_t>();
  }
  // Only read: a value of another form counts as an older peer's.
  if (auto b = w.find("baumregeln"); b != w.end() && b->is_number_integer() &&
      !(b->is_number_unsigned() && b->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())))
    stand.baumregeln = b->get<int64_t>();
  if (auto g = w.find("geloescht"); g != w.end()) {
    if (!g->is_array()) return std::nullopt;
    for (const auto& e : *g) {
      auto uid = txt(e, "uid");
      auto tabelle = txt(e, "tabelle");
      auto st = txt(e, "stand");
      if (!uid || !tabelle || !st) return std::nullopt;
      stand.geloescht.push_back({std::move(*uid), std::move(*tabelle), std::move(*st)});
    }
  }
  // The table tree is moved rather than copied, and only after every check has passed.
  stand.tabellen = std::move(*tabellen);
  return stand;
}

}  // namespace kh_server::sync
