#include "http/widget_routen.h"

#include "laufzeit/widget_zellen.h"

namespace kh_server {

asio::awaitable<Antwort> widget_oeffnen_holen(Anfrage) {
  std::optional<int64_t> id;
  {
    std::lock_guard sperre(WIDGET_OEFFNEN.mutex);
    id = std::exchange(WIDGET_OEFFNEN.wert, std::nullopt);
  }
  co_return json_antwort(id ? nlohmann::json(*id) : nlohmann::json(nullptr));
}

}  // namespace kh_server
