// Abstand: the signed offset of a sub-item's due date from its reference date (its parent's due
// date), in days, weeks or calendar months. Stored in the columns abstand_anzahl and
// abstand_einheit of eintraege and vorlage_punkte. Plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "gemeinsam/datum.h"
#include "gemeinsam/json.h"

namespace kh_server::store {

enum class AbstandEinheit { Tage, Wochen, Monate };

// "tage", "wochen", "monate"
std::string_view text(AbstandEinheit e);
// Exactly one of the three texts (same case, no spaces), else none.
std::optional<AbstandEinheit> abstand_einheit_aus(std::string_view text);

struct Abstand {
  int32_t anzahl = 0;  // negative = before the reference date
  AbstandEinheit einheit = AbstandEinheit::Tage;

  // The date the offset points to from `bezug`; months clamp the day to the target month's
  // end. A result that cannot be represented gives `bezug` itself.
  kh_core::Datum ab(kh_core::Datum bezug) const;
  // An offset only when both columns hold a value and the unit text is one of the three.
  static std::optional<Abstand> aus(std::optional<int32_t> anzahl,
                                    std::optional<std::string_view> einheit);

  friend bool operator==(const Abstand&, const Abstand&) = default;
};

// {"anzahl":n,"einheit":"..."}
kh_core::json::Wert als_json(const Abstand& a);

}  // namespace kh_server::store

namespace kh_core::json {
template <>
struct Leser<kh_server::store::AbstandEinheit> {
  static FormErgebnis<kh_server::store::AbstandEinheit> lesen(const Wert& w,
                                                                  const std::string& pfad);
};
// Both keys required.
template <>
struct Leser<kh_server::store::Abstand> {
  static FormErgebnis<kh_server::store::Abstand> lesen(const Wert& w, const std::string& pfad);
};
}  // namespace kh_core::json
