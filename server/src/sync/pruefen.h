// The column rules a foreign value must meet before the merge writes it: the same rules the
// store's row readers apply to its own rows (dates as "YYYY-MM-DD" of a real day, integers in the
// range the reader takes, the enumerations the schema allows, texts where a text is required,
// references as uids), so that a merged row can always be read back.
//
// Columns without a rule (such as one a later schema adds) take any value. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sync/fremdstand.h"

namespace kh_server::sync {

// The first value of row `i` of `zeilen` (a table of SYNC_TABELLEN named `tabelle`) that its
// column refuses, as a short German description naming the column and the value; none when
// the row may be written. A required member that is missing is refused as well.
std::optional<std::string> zeile_pruefen(std::string_view tabelle, const FremdeZeilen& zeilen, std::size_t i);

}  // namespace kh_server::sync
