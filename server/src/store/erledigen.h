// Moving an entry along its life without editing its fields: completing it, taking back its
// newest completion, postponing it, and pausing and resuming its recurrence.
//
// Each operation checks the entry first (a refused operation writes nothing), writes, and
// returns the entry read again for `heute`, so its derived fields reflect the change. Completing
// and taking back change two tables and run in one transaction. Callers hold the connection
// exclusively for the whole call (the job runner's lock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/verbindung.h"
#include "gemeinsam/datum.h"
#include "gemeinsam/json.h"
#include "intervall/intervall.h"
#include "store/eintrag.h"
#include "store/fehler.h"

namespace kh_server::store {

// The optional details of a completion (request body of the completion route).
struct ErledigenEingabe {
  std::optional<Datum> datum;       // none: the completion day is today
  std::optional<int64_t> person_id; // who did it
  std::string notiz;                // stored trimmed
  std::optional<double> wert;       // kept only when the entry records values
};

// Writes a completion row. A one-time entry becomes "erledigt"; a recurring one stays open,
// gets its next due date and loses its postponement (a pause stays as it is).
Ergebnis<Eintrag> erledigen(db::Verbindung& verbindung, int64_t id,
                            const ErledigenEingabe& eingabe, Datum heute);

// Marks the newest completion that is not yet taken back as taken back and restores the due
// date it replaced; the entry is open again. A recurring entry keeps its due date when the
// completion replaced none (its recurrence was set later and needs one).
Ergebnis<Eintrag> erledigung_zuruecknehmen(db::Verbindung& verbindung, int64_t id, Datum heute);

// Postpones an open entry until `bis` (a day after today); none ends a postponement.
Ergebnis<Eintrag> zurueckstellen(db::Verbindung& verbindung, int64_t id,
                                 std::optional<Datum> bis, Datum heute);

// Pauses the recurrence of an open recurring entry (again without error when already paused).
Ergebnis<Eintrag> pausieren(db::Verbindung& verbindung, int64_t id, Datum heute);

// Resumes a paused recurrence with the due date the rule gives for `heute`. The status is not
// tested: a done or trashed entry with a paused recurrence is resumed as well.
Ergebnis<Eintrag> fortsetzen(db::Verbindung& verbindung, int64_t id, Datum heute);

// The rule of an entry's recurrence; the anchor falls back to the due date, then to `ersatz`.
kh_core::intervall::Intervall regel(const IntervallDaten& intervall,
                                    std::optional<Datum> faellig, Datum ersatz);

}  // namespace kh_server::store

namespace kh_core::json {
// An object (or array in field order) with the four optional keys; null means absent for
// `datum`, `person_id` and `wert`; `notiz` must be a text.
template <>
struct Leser<kh_server::store::ErledigenEingabe> {
  static FormErgebnis<kh_server::store::ErledigenEingabe> lesen(const Wert& w,
                                                                 const std::string& pfad);
};
}  // namespace kh_core::json
