// einlesen: merges one other device's snapshot into this database, row by row, last writer
// wins (stamps compared byte by byte), in one transaction with the sync triggers silenced.
//
// Foreign keys arrive as uids and become local ids; a sub-item or a completion whose owner is
// unknown here is skipped. Only the local table's own columns are written: members that are not
// local columns are ignored and never reach SQL text; table names come from SYNC_TABELLEN.
// Any database error rolls the whole merge back (the silencing flag included) and is returned.
// The caller holds the connection.
#pragma once

#include <cstdint>

#include "db/verbindung.h"
#include "sync/stand.h"

namespace kh_server::sync {

// The number of rows written and deleted.
db::DbErgebnis<uint64_t> einlesen(db::Verbindung& v, const Stand& stand);

}  // namespace kh_server::sync
