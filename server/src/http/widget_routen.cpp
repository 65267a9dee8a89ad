/*
 * Hands out the widget's pending open request once: the stored id is swapped out for empty under
 * the lock and answered, or null.
 */
#include "http/widget_routen.h"

#include "laufzeit/widget_zellen.h"

namespace kh_server {

asio::awaitable<Antwort> widget_oeffnen_holen(Anfrage) {
  const std::optional<int64_t> id = WIDGET_OEFFNEN.gesperrt(
      [](std::optional<int64_t>& wert) { return std::exchange(wert, std::nullopt); });
  co_return json_antwort(id ? kh_core::json::Wert(*id) : kh_core::json::Wert(nullptr));
}

}  // namespace kh_server
