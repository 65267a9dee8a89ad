// Connecting templates with entries: applying a template to an open entry (its points become
// dated sub-items, the entry's due date being their reference date), a new entry made from a
// template, and a template made from an entry's sub-items.
//
// Entries are created and changed only through the store's eintrag_anlegen / eintrag_aendern,
// so every store rule applies to them. Each function runs inside one job of `kh_server::mit`
// and receives that job's `heute`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/verbindung.h"
#include "gemeinsam/datum.h"
#include "store/eintrag.h"
#include "store/fehler.h"
#include "vorlagen/vorlagen.h"

namespace kh_server::vorlagen {

// Applies the template to the entry and returns the entry read afresh. A given `termin` first
// becomes the entry's due date, and category and priority are handed over; those two writes
// stay when a later check refuses. The sub-items themselves are created in one transaction:
// all of them or none.
store::Ergebnis<store::Eintrag> anwenden(db::Verbindung& v, int64_t eintrag_id,
                                         int64_t vorlage_id, std::optional<kh_core::Datum> termin,
                                         kh_core::Datum heute);

// Creates a top-level entry from the template (title: the trimmed `titel`, else the template's
// name) and applies the template to it. When applying fails, the new entry stays.
store::Ergebnis<store::Eintrag> neu_aus_vorlage(db::Verbindung& v, int64_t vorlage_id,
                                                std::optional<std::string> titel,
                                                std::optional<kh_core::Datum> termin,
                                                kh_core::Datum heute);

// A new template from the entry's direct sub-items that are not in the trash, their dates
// turned back into offsets, named after the entry (with " 2", " 3", ... when taken).
store::Ergebnis<Vorlage> aus_eintrag(db::Verbindung& v, int64_t eintrag_id, kh_core::Datum heute);

}  // namespace kh_server::vorlagen
