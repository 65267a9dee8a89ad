// Dates as foreign task lists write them: strict forms ("2024-03-05", "20240305", "05.03.2024",
// "3/5/24") and free words relative to today ("heute", "tomorrow", "15. März"). Pure functions.
#pragma once

#include <optional>
#include <string_view>

#include "gemeinsam/datum.h"

namespace kh_core::import {

// A date in one of the strict forms; a time after a capital "T" or a space is ignored.
std::optional<Datum> datum(std::string_view text);

// A strict date, "heute"/"today"/"tod", "morgen"/"tomorrow"/"tom", or a day with a month name
// (and maybe a year; without one the next such day on or after today).
std::optional<Datum> datum_frei(std::string_view text, Datum heute);

}  // namespace kh_core::import
