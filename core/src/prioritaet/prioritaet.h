// Priority of an entry or template, and its escalation when an entry stays overdue.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "gemeinsam/datum.h"
#include "gemeinsam/json.h"

namespace kh_core::prioritaet {

enum class Prioritaet { Normal, Hoch };

// "normal", "hoch"
std::string_view text(Prioritaet p);
std::optional<Prioritaet> aus_text(std::string_view text);

// "hoch" once the entry is overdue for `eskalation_tage` days (0 counts as 1); never lowers.
Prioritaet eskalation(Prioritaet prioritaet, std::optional<Datum> faellig,
                      std::optional<uint32_t> eskalation_tage, Datum heute);

}  // namespace kh_core::prioritaet

namespace kh_core::json {
template <>
struct Leser<prioritaet::Prioritaet> {
  static FormErgebnis<prioritaet::Prioritaet> lesen(const Wert& w, const std::string& pfad);
};
}  // namespace kh_core::json
