// Shared pieces of the import reader tests: a date from text and the fixed "today".
#pragma once

#include <string>
#include <vector>

#include "gemeinsam/datum.h"

namespace kh_import_test {

inline kh_core::Datum D(const char* t) { return *kh_core::Datum::lesen(t); }
inline const kh_core::Datum kHeute = D("2024-06-10");
using Hinweise = std::vector<std::string>;

}  // namespace kh_import_test
