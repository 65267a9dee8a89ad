#include "store/hilfe.h"

#include "gemeinsam/text.h"

namespace kh_server::store {

std::optional<std::string> leer_zu_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = kh_core::text::trimmen(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace kh_server::store
