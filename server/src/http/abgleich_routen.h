// The sync routes: the status (GET /api/abgleich), a run now (POST /api/abgleich/jetzt) and this
// device's switch and name (PUT /api/abgleich, stored in sync_meta 'aus' and 'name'). Every
// answer is a copy of the sync status; the status lock is never held with the connection's.
#pragma once

#include <optional>
#include <string>

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it
#include <boost/asio/awaitable.hpp>

#include "http/http.h"

namespace kh_server {

namespace asio = boost::asio;

// Body of PUT /api/abgleich: both members optional, null counts as absent, others ignored.
struct AbgleichEingabe {
  std::optional<std::string> name;
  std::optional<bool> ein;
};

asio::awaitable<Antwort> abgleich_zustand(Anfrage anfrage);
asio::awaitable<Antwort> abgleich_jetzt(Anfrage anfrage);
asio::awaitable<Antwort> abgleich_aendern(Anfrage anfrage);

}  // namespace kh_server

namespace kh_core::json {
template <>
struct Leser<kh_server::AbgleichEingabe> {
  static FormErgebnis<kh_server::AbgleichEingabe> lesen(const Wert& w, const std::string& pfad);
};
}  // namespace kh_core::json
