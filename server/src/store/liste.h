// The list query: one view of the entries (open, paused, done, trash), narrowed by category,
// person, high priority and search words, in the order the page shows it. The open view also
// applies the categories' daily limits and is sorted by due-ness group.
//
// A view is read whole with fixed SQL and narrowed in memory; nothing is written. Callers hold
// the connection exclusively for the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/verbindung.h"
#include "gemeinsam/datum.h"
#include "gemeinsam/json.h"
#include "store/eintrag.h"
#include "store/fehler.h"

namespace kh_server::store {

enum class Ansicht { Offen, Pausiert, Erledigt, Papierkorb };
// "offen", "pausiert", "erledigt", "papierkorb"
std::string_view text(Ansicht a);
// Exactly one of the four texts, else none.
std::optional<Ansicht> ansicht_aus(std::string_view text);

struct Filter {
  Ansicht ansicht = Ansicht::Offen;
  std::optional<std::string> suche;  // words that must all occur; blank = no search
  std::optional<int64_t> kategorie;  // only entries of this category
  std::optional<int64_t> person;     // only entries of this person
  bool hoch = false;                 // only entries with effective priority "hoch"
};

// Decoded query parameters (name, value) in the order of the query string.
using QueryWerte = std::vector<std::pair<std::string, std::string>>;

// Reads a Filter from query parameters: unknown names are skipped, a name given twice is
// refused, `kategorie` and `person` are decimal integers, `hoch` is "true" or "false",
// `ansicht` one of the four view texts. The error describes the fault ("duplicate field
// `suche`", "invalid digit found in string", ...); the HTTP layer puts its own prefix before it.
kh_core::json::FormErgebnis<Filter> filter_aus_query(const QueryWerte& werte);

// The entries of a view for `heute` (see the header comment).
Ergebnis<std::vector<Eintrag>> liste(db::Verbindung& verbindung, const Filter& filter,
                                     Datum heute);

// The daily-limit step of the open view: entries of a category whose completions today reached
// its limit, and that are overdue or due today, rest until tomorrow (group "zurueckgestellt",
// `tageslimit_erreicht`). Marks the list in place; writes nothing.
Ergebnis<void> tageslimit_anwenden(db::Verbindung& verbindung, std::vector<Eintrag>& eintraege,
                                   Datum heute);

}  // namespace kh_server::store

namespace kh_core::json {
template <>
struct Leser<kh_server::store::Ansicht> {
  static FormErgebnis<kh_server::store::Ansicht> lesen(const Wert& w, const std::string& pfad);
};
}  // namespace kh_core::json
