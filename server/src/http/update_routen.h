// The update routes: the snapshot of the update state, a check, and starting an installation
// through the shell's Aktualisierer. They read no input and touch no database.
#pragma once

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it
#include <boost/asio/awaitable.hpp>

#include "laufzeit/aktualisierer.h"
#include "http/http.h"

namespace kh_server {

namespace asio = boost::asio;

// {"moeglich", "verfuegbar", "notizen", "geprueft", "fehler", "laeuft"} in this order.
kh_core::json::Wert update_jetzt();

asio::awaitable<Antwort> update_status(Anfrage anfrage);
asio::awaitable<Antwort> update_pruefen(Anfrage anfrage);
asio::awaitable<Antwort> update_installieren(Anfrage anfrage);

}  // namespace kh_server
