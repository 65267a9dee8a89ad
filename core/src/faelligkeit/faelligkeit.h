// Due-ness groups of open entries. Pure functions; `heute` is handed in.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "gemeinsam/datum.h"

namespace kh_core::faelligkeit {

// Ordered: the list's sections follow this order, and values below Demnaechst count as due.
enum class Gruppe { Ueberfaellig, Heute, Demnaechst, Spaeter, OhneTermin, Zurueckgestellt };

// "ueberfaellig", "heute", "demnaechst", "spaeter", "ohne_termin", "zurueckgestellt"
std::string_view text(Gruppe g);

Gruppe gruppe(std::optional<Datum> faellig, std::optional<Datum> zurueckgestellt_bis, Datum heute);
// Days from the due date to today; never negative, 0 without a due date.
int64_t tage_ueberfaellig(std::optional<Datum> faellig, Datum heute);

}  // namespace kh_core::faelligkeit
