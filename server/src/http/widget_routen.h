// The widget's open request: hands the page the id of an entry the widget asked to open, once.
#pragma once

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it
#include <boost/asio/awaitable.hpp>

#include "http/http.h"

namespace kh_server {

namespace asio = boost::asio;

// Takes the pending id out of WIDGET_OEFFNEN (the cell is empty afterwards) and answers it as a
// JSON number, or null when none is waiting. Reads no body and touches no database.
asio::awaitable<Antwort> widget_oeffnen_holen(Anfrage anfrage);

}  // namespace kh_server
