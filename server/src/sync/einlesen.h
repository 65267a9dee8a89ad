// einlesen: merges one other device's snapshot into this database, row by row, last writer
// wins (stamps compared byte by byte), in one transaction with the sync triggers silenced.
//
// Foreign keys arrive as uids and become local ids; a sub-item or a completion whose owner is
// unknown here is skipped (it waits for a later merge), except a sub-item whose parent was deleted
// here for good without it: that one is kept at the top level; and a sub-item whose parent names
// no entry at all (neither here nor in the snapshot): that one is refused like a row a column
// rule refuses. The merge ends with the entry tree
// judged as the whole merge leaves it and mended (sync/baum.h, sync/umhaengen.h): no loop, at
// most three levels, and no active entry under a trashed one unless a device had it there; a
// tombstone takes along only the sub-items the deleting device knew; a repair of the previous
// release made from an older version than the one here never overwrites it. Moved entries are counted
// and named, also those a peer moved and this merge brings (their stamp names the reason). A
// row that would be written is first checked against the column
// rules (sync/pruefen.h): a refused row is not written, the others still are, and the first
// refusal is reported. A name taken here is tried with the suffixes " (2)" to " (9)"; when all
// are taken, or the database refuses a row by a constraint, that row alone is refused the same
// way. Only the local table's own columns are written: members that are not local columns are
// ignored and never reach SQL text; table names come from SYNC_TABELLEN.
// Any other database error rolls the merge (or the part of it under way) back, the silencing
// flag included, and is returned. Tombstones here are looked up row by row, so local deletes
// between parts count.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "db/verbindung.h"

#include "sync/fremdstand.h"
#include "sync/stand.h"

namespace kh_server::sync {

struct Einlesung {
  uint64_t zahl = 0;       // rows written and deleted
  uint64_t abgelehnt = 0;  // rows refused by a column rule, or already while reading
  std::optional<std::string> erste_ablehnung;  // "table uid: column: value" of the first one
  uint64_t umgehaengt = 0;  // entries moved to the top level to keep the tree within the rules
  std::optional<std::string> erste_umhaengung;  // "„title“ (reason)" of the first one
};

// The whole merge as one transaction; the caller holds the connection.
db::DbErgebnis<Einlesung> einlesen(db::Verbindung& v, const FremderStand& stand);

// Runs the given work with the connection held (the sync run's way of taking the lock).
using MitDb = std::function<void(const std::function<void(db::Verbindung&)>&)>;
// The merge in parts so that no request waits on it for long: each part is one transaction run
// through `mit` and ends after about `teil_dauer` (between parts the connection is free); the
// entry tree is judged after the last rows (sync/baum.h). The merge order is worked out before
// the first part. Parts already committed stay when a later
// one fails; merging the same snapshot again gives the same result (last writer wins). A part
// that leaves the tree unjudged records in its own transaction what the judging needs
// (sync/unfertig.h), and every merge of that device's snapshot (in parts or in one piece) starts
// from such a record: a merge cut off between its parts, however it ended, is judged whole by the
// next one. A snapshot of that device with no rows (`geraet` only) judges such a tree with no
// word of the peer: for a device whose snapshot is gone or cannot be merged.
db::DbErgebnis<Einlesung> einlesen_in_teilen(const MitDb& mit, const FremderStand& stand,
                                             std::chrono::milliseconds teil_dauer);
// The same for a snapshot held as a JSON tree; the number of rows written and deleted.
db::DbErgebnis<uint64_t> einlesen(db::Verbindung& v, const Stand& stand);

}  // namespace kh_server::sync
