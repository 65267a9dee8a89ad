// Keeping sub-item offsets alive when a due date changes: the entry's open, non-recurring
// direct sub-items with an offset move with the new date (never before today), and an entry
// that carries an offset itself gets it recomputed from its parent's due date.
// Runs inside the caller's unit of work; no transaction of its own.
#pragma once

#include <optional>

#include "db/verbindung.h"
#include "gemeinsam/datum.h"
#include "store/eintrag.h"
#include "store/fehler.h"

namespace kh_server::store {

// `vorher`: the entry as stored before the change; `neu`: its new due date.
store::Ergebnis<void> nach_terminaenderung(db::Verbindung& verbindung, const store::Eintrag& vorher,
                                           std::optional<kh_core::Datum> neu, kh_core::Datum heute);

}  // namespace kh_server::store
