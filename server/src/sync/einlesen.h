// einlesen: merges one other device's snapshot into this database, row by row, last writer
// wins (stamps compared byte by byte), in one transaction with the sync triggers silenced.
//
// Foreign keys arrive as uids and become local ids; a sub-item or a completion whose owner is
// unknown here is skipped. A row that would be written is first checked against the column
// rules (sync/pruefen.h): a refused row is not written, the others still are, and the first
// refusal is reported. A name taken here is tried with the suffixes " (2)" to " (9)"; when all
// are taken, or the database refuses a row by a constraint, that row alone is refused the same
// way. Only the local table's own columns are written: members that are not local columns are
// ignored and never reach SQL text; table names come from SYNC_TABELLEN.
// Any other database error rolls the whole merge back (the silencing flag included) and is
// returned. The caller holds the connection.
#pragma once

#include <cstdint>

#include "db/verbindung.h"
#include <optional>
#include <string>

#include "sync/fremdstand.h"
#include "sync/stand.h"

namespace kh_server::sync {

struct Einlesung {
  uint64_t zahl = 0;       // rows written and deleted
  uint64_t abgelehnt = 0;  // rows refused by a column rule
  std::optional<std::string> erste_ablehnung;  // "table uid: column: value" of the first one
};

db::DbErgebnis<Einlesung> einlesen(db::Verbindung& v, const FremderStand& stand);
// The same for a snapshot held as a JSON tree; the number of rows written and deleted.
db::DbErgebnis<uint64_t> einlesen(db::Verbindung& v, const Stand& stand);

}  // namespace kh_server::sync
