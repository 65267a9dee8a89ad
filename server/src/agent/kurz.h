// The short task form in which every agent tool shows an entry: id, title, due date, group,
// priority and status always; category, person, repeat rule, days overdue, parent, next step,
// hiding, open sub-items and the reference-date flag only when they apply. English words for
// the groups and units. Members sorted by name when written (agent::kompakt, agent::schoen). Pure function.
#pragma once

#include <vector>

#include "gemeinsam/json.h"
#include "store/eintrag.h"
#include "store/kategorien.h"
#include "store/personen.h"

namespace kh_server::agent {

// Category and person are looked up by id in the lists passed in (archived people included);
// an id without a match leaves the member out.
kh_core::json::Wert kurz(const store::Eintrag& eintrag,
                         const std::vector<store::Kategorie>& kategorien,
                         const std::vector<store::Person>& personen);

}  // namespace kh_server::agent
