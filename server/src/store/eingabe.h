// EintragEingabe: the writable form of an entry for creating and changing it. Eight keys are
// three-way (absent = keep, or none on creation; null = clear; a value = set); the other six
// treat null like an absent key. Callers inside the program build it directly with the same
// meaning; request bodies are read with Leser<EintragEingabe> (unknown keys ignored, a key given
// twice refused, or an array of the fourteen fields in this order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "gemeinsam/datum.h"
#include "gemeinsam/json.h"
#include "prioritaet/prioritaet.h"
#include "store/eintrag.h"

namespace kh_server::store {

struct EintragEingabe {
  std::optional<std::string> titel;
  std::optional<std::string> beschreibung;
  std::optional<std::string> stand;
  std::optional<std::string> naechster_schritt;
  kh_core::json::Aenderung<int64_t> eltern_id;
  kh_core::json::Aenderung<int64_t> kategorie_id;
  kh_core::json::Aenderung<int64_t> person_id;
  std::optional<kh_core::prioritaet::Prioritaet> prioritaet;
  kh_core::json::Aenderung<Datum> faellig;
  kh_core::json::Aenderung<std::string> link;
  std::optional<std::string> quelle;
  kh_core::json::Aenderung<IntervallDaten> intervall;
  kh_core::json::Aenderung<Messwert> messwert;
  kh_core::json::Aenderung<Bestellung> bestellung;  // its "verlauf" is never taken from the form
};

}  // namespace kh_server::store

namespace kh_core::json {
template <>
struct Leser<kh_server::store::EintragEingabe> {
  static FormErgebnis<kh_server::store::EintragEingabe> lesen(const Wert& w,
                                                               const std::string& pfad);
};
}  // namespace kh_core::json
