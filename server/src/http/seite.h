// The page (GET /) and its two fonts (GET /assets/fonts/{name}), built into the program.
#pragma once

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it
#include <boost/asio/awaitable.hpp>

#include "http/http.h"

namespace kh_server {

namespace asio = boost::asio;

asio::awaitable<Antwort> ui(Anfrage anfrage);
asio::awaitable<Antwort> schrift(Anfrage anfrage);

}  // namespace kh_server
