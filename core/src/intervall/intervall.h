// Recurrence rules and the next due dates they give. Pure functions: no clock, no I/O; the
// caller hands in today's date and the completion date.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "gemeinsam/datum.h"
#include "gemeinsam/json.h"

namespace kh_core::intervall {

enum class Einheit { Tage, Wochen, Monate, Jahre };
enum class Berechnung { FixAbFaelligkeit, AbErledigung };

struct Saisonpause {
  uint32_t von_monat = 1;
  uint32_t bis_monat = 1;
  friend bool operator==(const Saisonpause&, const Saisonpause&) = default;
};

struct Intervall {
  uint32_t anzahl = 1;
  Einheit einheit = Einheit::Tage;
  Berechnung berechnung = Berechnung::FixAbFaelligkeit;
  Datum anker = Datum::kleinstes();
  std::optional<Saisonpause> saisonpause;

  // The new due date after a completion on `erledigt_am`, given the due date before it.
  Datum naechster_termin(std::optional<Datum> faellig, Datum erledigt_am) const;
  // The due date of a paused recurring entry resumed on `heute`.
  Datum termin_beim_fortsetzen(std::optional<Datum> faellig, Datum heute) const;
};

// "tage", "wochen", "monate", "jahre"
std::string_view text(Einheit e);
std::optional<Einheit> einheit_aus(std::string_view text);
// "fix_ab_faelligkeit", "ab_erledigung"
std::string_view text(Berechnung b);
std::optional<Berechnung> berechnung_aus(std::string_view text);

// {"von_monat": n, "bis_monat": m}
json::Wert als_json(const Saisonpause& p);

}  // namespace kh_core::intervall

namespace kh_core::json {
template <>
struct Leser<intervall::Einheit> {
  static FormErgebnis<intervall::Einheit> lesen(const Wert& w, const std::string& pfad);
};
template <>
struct Leser<intervall::Berechnung> {
  static FormErgebnis<intervall::Berechnung> lesen(const Wert& w, const std::string& pfad);
};
template <>
struct Leser<intervall::Saisonpause> {
  static FormErgebnis<intervall::Saisonpause> lesen(const Wert& w, const std::string& pfad);
};
}  // namespace kh_core::json
