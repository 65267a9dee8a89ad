/*
 * Implements the two helpers that are not templates: one trims an optional text down to its
 * content or to none, the other reads one entry's status through a single-value query.
 */
#include "store/hilfe.h"

#include "gemeinsam/text.h"

namespace kh_server::store {

std::optional<std::string> leer_zu_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = kh_core::text::trimmen(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

db::DbErgebnis<std::optional<std::string>> status_von(db::Verbindung& verbindung, int64_t id) {
  return verbindung.erster_wert<std::string>("SELECT status FROM eintraege WHERE id = ?1", id);
}

}  // namespace kh_server::store
