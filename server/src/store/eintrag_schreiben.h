// Creating and changing entries: the only place an entry's user-owned fields are written.
// Both share one validation (parent rules: no cycles, at most three levels, no parent in the
// trash or hidden under an ancestor there; recurrence rules) that also yields the recurrence's
// anchor. Every check runs before the first write, so a refused form changes nothing; the
// writes of one call are atomic (a savepoint, so the call also nests inside a caller's
// transaction). Changing a due date re-dates the open offset sub-items; changing the priority
// pushes it down to open sub-items.
// Callers hold the connection exclusively for the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/verbindung.h"
#include "gemeinsam/datum.h"
#include "store/eingabe.h"
#include "store/eintrag.h"
#include "store/fehler.h"

namespace kh_server::store {

// The new entry, read back. Title required; a recurrence without due date gets `heute`.
Ergebnis<Eintrag> eintrag_anlegen(db::Verbindung& verbindung, const EintragEingabe& eingabe,
                                  Datum heute);
// Merges the form's keys into the stored entry (not in the trash) and returns it read back.
Ergebnis<Eintrag> eintrag_aendern(db::Verbindung& verbindung, int64_t id,
                                  const EintragEingabe& eingabe, Datum heute);

// The parent and recurrence checks; `eigene_id` is none on creation. Result: the anchor (the
// recurrence's own one, else the due date; none without recurrence).
Ergebnis<std::optional<Datum>> pruefen_und_anker(db::Verbindung& verbindung,
                                                 std::optional<int64_t> eigene_id,
                                                 std::optional<int64_t> eltern_id,
                                                 std::optional<Datum> faellig,
                                                 const std::optional<IntervallDaten>& intervall);

// The id itself, its parent, the parent's parent, ... (stops at a cycle and after 11 ids).
db::DbErgebnis<std::vector<int64_t>> vorfahren(db::Verbindung& verbindung, int64_t id);
// Whether the entry or any of its ancestors (as far as `vorfahren` reaches) lies in the trash.
// An entry there is hidden with it, however open it is itself: the one parent rule of every
// writer that puts an entry under another or brings one back.
db::DbErgebnis<bool> im_papierkorb_verborgen(db::Verbindung& verbindung, int64_t id);
// Height of the entry's subtree (0 = no sub-items), counting sub-items of every status, at
// most 10.
db::DbErgebnis<int64_t> hoehe(db::Verbindung& verbindung, int64_t id);

// The order to store: the stored history continued (the form's is ignored) with a step for a
// new status, return and warranty dates filled when the order arrives, texts trimmed.
Bestellung bestellung_fortschreiben(const std::optional<Bestellung>& gespeichert,
                                    const Bestellung& neu, Datum heute);

// (mess_name, mess_einheit): both none without a definition or with a blank name; else the
// trimmed name and the trimmed unit (possibly empty).
std::pair<std::optional<std::string>, std::optional<std::string>> mess_sql(
    const std::optional<Messwert>& messwert);

}  // namespace kh_server::store
