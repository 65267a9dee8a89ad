// Status document, counters of the open view, and the per-device settings of the page (rows
// "ui:..." of sync_meta, never synced; their limits are in sync/meta.h). A PUT /api/geraet body
// over 1 MiB is refused 400 before it is read (by its declared length) or parsed.
#pragma once

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it
#include <boost/asio/awaitable.hpp>

#include "http/http.h"

namespace kh_server {

namespace asio = boost::asio;

asio::awaitable<Antwort> status(Anfrage anfrage);
asio::awaitable<Antwort> zaehler_lesen(Anfrage anfrage);
asio::awaitable<Antwort> geraet_lesen(Anfrage anfrage);
asio::awaitable<std::optional<Antwort>> geraet_vorpruefen(const Anfrage& anfrage);
asio::awaitable<Antwort> geraet_setzen(Anfrage anfrage);

// The status document (keys in ascending byte order).
kh_core::json::Wert status_dokument(const Zustand& zustand);

}  // namespace kh_server
