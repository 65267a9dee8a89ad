// The entry routes: list, create, read, change, trash or delete, and the six actions on one
// entry. Each is a thin handler of the router's pattern around one store operation.
#pragma once

#include <optional>

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it
#include <boost/asio/awaitable.hpp>

#include "gemeinsam/datum.h"
#include "gemeinsam/json.h"
#include "http/http.h"
#include "store/liste.h"

namespace kh_server {

namespace asio = boost::asio;

// Body of POST /api/eintraege/{id}/zurueckstellen: {"bis": "YYYY-MM-DD" | null} or [bis].
struct ZurueckstellenEingabe {
  std::optional<kh_core::Datum> bis;
};

// Query of DELETE /api/eintraege/{id}: endgueltig=true|false, absent = false.
struct LoeschenQuery {
  bool endgueltig = false;
};
// The cause text of a query that does not fit.
kh_core::Ergebnis<LoeschenQuery, std::string> loeschen_query_lesen(const Query& query);

// The list filter from query parameters, read in order: unknown names are skipped, a name given
// twice is refused, `kategorie` and `person` are decimal integers, `hoch` is "true" or "false",
// `ansicht` one of the four view texts. The error is the cause text for query_abweisung().
kh_core::json::FormErgebnis<store::Filter> filter_aus_query(const QueryWerte& werte);

asio::awaitable<Antwort> liste(Anfrage anfrage);
asio::awaitable<Antwort> anlegen(Anfrage anfrage);
asio::awaitable<Antwort> detail(Anfrage anfrage);
asio::awaitable<Antwort> aendern(Anfrage anfrage);
asio::awaitable<Antwort> loeschen(Anfrage anfrage);
asio::awaitable<Antwort> erledigen(Anfrage anfrage);
asio::awaitable<Antwort> zuruecknehmen(Anfrage anfrage);
asio::awaitable<Antwort> zurueckstellen(Anfrage anfrage);
asio::awaitable<Antwort> pausieren(Anfrage anfrage);
asio::awaitable<Antwort> fortsetzen(Anfrage anfrage);
asio::awaitable<Antwort> wiederherstellen(Anfrage anfrage);

}  // namespace kh_server

namespace kh_core::json {
template <>
struct Leser<kh_server::ZurueckstellenEingabe> {
  static FormErgebnis<kh_server::ZurueckstellenEingabe> lesen(const Wert& w,
                                                              const std::string& pfad);
};
}  // namespace kh_core::json
