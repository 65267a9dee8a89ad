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
  auto a = verbindung.anweisung("SELECT status FROM eintraege WHERE id = ?1");
  KH_TRY(a);
  a->binden(1, id);
  auto s = a->schritt();
  KH_TRY(s);
  if (!s.wert()) return std::optional<std::string>{};
  auto t = a->spalte<std::string>(0);
  KH_TRY(t);
  return std::optional<std::string>{std::move(t).wert()};
}

}  // namespace kh_server::store
