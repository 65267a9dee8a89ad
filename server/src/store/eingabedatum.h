// The rule every date a caller hands the store must meet: its year lies within the years a
// person means (kh_core::im_eingabebereich). The store's writers check each date of their input
// by it, before anything is written, and name the member in the refusal. Dates already stored
// are not checked again: an entry kept from before stays editable. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gemeinsam/datum.h"
#include "store/fehler.h"

namespace kh_server::store {

// Ungueltig "„feld“: Das Datum YYYY-MM-DD liegt außerhalb der Jahre 1900 bis 2200." when the
// date is given and outside; Ok when it is absent or within.
Ergebnis<void> eingabedatum_pruefen(std::string_view feld, const std::optional<kh_core::Datum>& datum);

}  // namespace kh_server::store
