// Reader for calendar files (iCalendar): the events and to-dos of the file become import rows.
// Not a full iCalendar parser: it takes the properties that carry tasks, and time zones only as
// far as the dates of a series need them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "gemeinsam/datum.h"
#include "import/eintrag.h"

namespace kh_core::import {

// Decodes the text escapes of a property value (\n, \N, \, \; and \\).
std::string ics_unescape(std::string_view wert);

// Reads a calendar text; keeps at most `hoechstens` rows but counts them all.
Leseergebnis ics_lesen(std::string_view text, Datum heute, std::size_t hoechstens = kein_limit);

}  // namespace kh_core::import
