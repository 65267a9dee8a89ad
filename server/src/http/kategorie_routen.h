// The category and people routes of the settings sheet and the side bar.
#pragma once

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it
#include <boost/asio/awaitable.hpp>

#include "http/http.h"

namespace kh_server {

namespace asio = boost::asio;

asio::awaitable<Antwort> kategorien(Anfrage anfrage);
asio::awaitable<Antwort> kategorie_anlegen(Anfrage anfrage);
asio::awaitable<Antwort> kategorien_ordnen(Anfrage anfrage);
asio::awaitable<Antwort> kategorie_aendern(Anfrage anfrage);
asio::awaitable<Antwort> kategorie_loeschen(Anfrage anfrage);
asio::awaitable<Antwort> personen(Anfrage anfrage);
asio::awaitable<Antwort> person_anlegen(Anfrage anfrage);
asio::awaitable<Antwort> person_aendern(Anfrage anfrage);

}  // namespace kh_server
