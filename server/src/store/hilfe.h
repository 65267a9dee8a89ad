// Small helpers shared by the store's operations: trimming optional texts, the keep/clear/set
// rule of three-way keys, and the status of an entry row by id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/verbindung.h"
#include "gemeinsam/json.h"

namespace kh_server::store {

// Trims Unicode white space at both ends; absent stays absent, a blank text becomes absent.
std::optional<std::string> leer_zu_none(const std::optional<std::string>& text);

// The value of a three-way key; none when the key is absent or null (what a new row stores).
template <class T>
std::optional<T> wert_von(const kh_core::json::Aenderung<T>& schluessel) {
  return schluessel && *schluessel ? std::optional<T>(**schluessel) : std::nullopt;
}

// Keep/clear/set: an absent key keeps `gespeichert`, null clears it, a value replaces it.
template <class T>
std::optional<T> gemischt(const kh_core::json::Aenderung<T>& schluessel,
                          const std::optional<T>& gespeichert) {
  return schluessel ? *schluessel : gespeichert;
}

// The status text of the entry row `id` ("offen", "erledigt", "geloescht"); none when there is
// no such row.
db::DbErgebnis<std::optional<std::string>> status_von(db::Verbindung& verbindung, int64_t id);

}  // namespace kh_server::store
