// The trash of entries: moving an entry there (its sub-items stay as they are; the lists hide
// them by their parent), restoring it to the status it had, and deleting it for good with its
// sub-items and completions (the schema's cascades; the delete triggers leave tombstones for
// sync). Callers hold the connection exclusively for the call.
#pragma once

#include <cstdint>

#include "db/verbindung.h"
#include "gemeinsam/datum.h"
#include "store/eintrag.h"
#include "store/fehler.h"

namespace kh_server::store {

// An entry already in the trash is returned unchanged.
Ergebnis<Eintrag> in_papierkorb(db::Verbindung& verbindung, int64_t id, Datum heute);
// Only from the trash, and only when no ancestor is in the trash (the entry would stay hidden).
Ergebnis<Eintrag> wiederherstellen(db::Verbindung& verbindung, int64_t id, Datum heute);
// Only from the trash.
Ergebnis<void> endgueltig_loeschen(db::Verbindung& verbindung, int64_t id, Datum heute);

}  // namespace kh_server::store
