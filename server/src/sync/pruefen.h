// The check of a foreign row before the merge writes it: the row against the store's one table of
// column rules (store/spaltenregeln.h), its single values and what must hold across its columns,
// the same rules the store's writers and readers use, so that a merged row can always be read
// back, changed, restored, completed, taken back and postponed. No rule lives here.
//
// Columns without a rule (such as one a later schema adds) take any value. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sync/fremdstand.h"

namespace kh_server::sync {

// The first value of row `i` of `zeilen` (a table of SYNC_TABELLEN named `tabelle`) that its
// column refuses, or the first rule across its columns that it breaks, as a short German
// description naming the column and the value (or the store's message for a recurrence); none
// when the row may be written. A required member that is missing is refused as well
// (store::zeile_verstoss).
std::optional<std::string> zeile_pruefen(std::string_view tabelle, const FremdeZeilen& zeilen, std::size_t i);

}  // namespace kh_server::sync
