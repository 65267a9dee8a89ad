// Responsible people: the list, one person, creating and changing them. Names need not be
// unique; people are archived, never deleted. Callers hold the connection exclusively.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/verbindung.h"
#include "gemeinsam/json.h"
#include "store/fehler.h"

namespace kh_server::store {

struct Person {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> farbe;
  bool archiviert = false;
  friend bool operator==(const Person&, const Person&) = default;
};

// Body of creating and changing a person. `farbe` tells absent (keep) from null (clear);
// `archiviert` is ignored on creation (a new person is always active).
struct PersonEingabe {
  std::optional<std::string> name;
  kh_core::json::Aenderung<std::string> farbe;
  std::optional<bool> archiviert;
};

// {"id","name","farbe","archiviert"}
kh_core::json::Wert als_json(const Person& p);

// Active people first, then archived ones, each by name (ASCII case folded).
Ergebnis<std::vector<Person>> personen(db::Verbindung& verbindung);
// NichtGefunden "Person" for an unknown id.
Ergebnis<Person> person(db::Verbindung& verbindung, int64_t id);
Ergebnis<Person> person_anlegen(db::Verbindung& verbindung, const PersonEingabe& eingabe);
// Merges the given keys into the stored person; returns the record as written.
Ergebnis<Person> person_aendern(db::Verbindung& verbindung, int64_t id,
                                const PersonEingabe& eingabe);

}  // namespace kh_server::store

namespace kh_core::json {
template <>
struct Leser<kh_server::store::PersonEingabe> {
  static FormErgebnis<kh_server::store::PersonEingabe> lesen(const Wert& w,
                                                              const std::string& pfad);
};
}  // namespace kh_core::json
