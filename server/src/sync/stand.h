// The snapshot format: the synced tables and their foreign keys, the snapshot of this device
// (`Stand`) with its tombstones (`Grabstein`), built from the database (as a tree or straight as
// its text) and read back from a file's text, and the mapping of column values to JSON and back.
// The device card lives in sync/karte.h, the atomic file write in sync/schreiben.h.
//
// Every function here works on the caller's connection, which the caller holds locked. Files
// from other devices are untrusted: the readers check every type and refuse a file as a whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "db/schema.h"
#include "db/verbindung.h"
#include "gemeinsam/ergebnis.h"
#include "gemeinsam/json.h"

namespace kh_server::sync {

// A snapshot carries the schema version of the database it was written from.
using db::SCHEMA_VERSION;
// And, as `baumregeln`, the version of the entry tree's rules its device's merges keep
// (sync/baum.h). A snapshot without it comes from an older release that stores what it merges
// without judging the tree; older releases ignore the member. A device leaves it out while a
// merge of its own in parts is cut off before its judging (sync/unfertig.h).
inline constexpr int64_t BAUMREGELN = 1;

struct Fremdschluessel {
  std::string_view spalte;     // local column, e.g. "kategorie_id"
  std::string_view mitglied;   // JSON member carrying the uid, e.g. "kategorie_uid"
  std::string_view tabelle;    // referenced table
};

struct SyncTabelle {
  std::string_view name;
  std::vector<Fremdschluessel> fremd;
};

// The synced tables in the order of export and import. Table names in SQL come only from here.
const std::vector<SyncTabelle>& SYNC_TABELLEN();
// The entry of that name, or nullptr for a name that is not a synced table.
const SyncTabelle* sync_tabelle(std::string_view name);

struct Grabstein {
  std::string uid;
  std::string tabelle;
  std::string stand;
};

// One device's snapshot. `tabellen` is an object: table name -> array of row objects.
struct Stand {
  std::string geraet;
  int64_t schema = 0;
  int64_t baumregeln = 0;  // written only when not 0
  kh_core::json::Wert tabellen = kh_core::json::Wert::object();
  std::vector<Grabstein> geloescht;
};

// A database value as the merge binds it.
using DbWert = std::variant<std::nullptr_t, int64_t, double, std::string>;

// JSON -> database value: null NULL, booleans 1/0, integers in the signed 64-bit range INTEGER,
// larger integers and other numbers REAL, strings TEXT, arrays and objects their compact JSON.
DbWert aus_json(const kh_core::json::Wert& wert);
// The member as text when it is a JSON string; else none.
std::optional<std::string> txt(const kh_core::json::Wert& zeile, std::string_view name);

// sync_meta 'geraet', or "" when missing.
db::DbErgebnis<std::string> geraet_id(db::Verbindung& v);
// The table's column names in table order (`tabelle` from SYNC_TABELLEN only).
db::DbErgebnis<std::vector<std::string>> spalten(db::Verbindung& v, std::string_view tabelle);
// Local id -> uid of every row with a uid.
db::DbErgebnis<std::unordered_map<int64_t, std::string>> id_zu_uid(db::Verbindung& v,
                                                                   std::string_view tabelle);

// This device's snapshot, read inside one read transaction so that a commit of another process
// between the queries cannot tear it.
db::DbErgebnis<Stand> stand_lesen(db::Verbindung& v);

// The same snapshot's compact text (equal to stand_text(stand_lesen(v))), written straight from
// the rows without building the JSON tree.
db::DbErgebnis<std::string> stand_bytes(db::Verbindung& v);
// Compact JSON text of a snapshot (equal content gives equal bytes).
std::string stand_text(const Stand& stand);
// The snapshot in a file's text; none when it is not a readable snapshot.
std::optional<Stand> stand_aus_text(std::string_view text);

}  // namespace kh_server::sync
