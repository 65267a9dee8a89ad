// The template routes: list, create, change and delete templates, apply one to an entry, make a
// new entry from one, and save an entry's sub-items as a template. Thin handlers of the router's
// pattern around the functions of kh_server::vorlagen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it
#include <boost/asio/awaitable.hpp>

#include "gemeinsam/datum.h"
#include "gemeinsam/json.h"
#include "http/http.h"

namespace kh_server {

namespace asio = boost::asio;

// Body of POST /api/eintraege/{id}/vorlage.
struct VorlageWahl {
  int64_t vorlage_id = 0;               // required
  std::optional<kh_core::Datum> termin;  // absent or null: keep the entry's due date
};

// Body of POST /api/vorlagen/{id}/verwenden.
struct VorlageVerwenden {
  std::optional<std::string> titel;      // absent, null or blank: the template's name
  std::optional<kh_core::Datum> termin;  // the new entry's due date
};

asio::awaitable<Antwort> vorlagen_liste(Anfrage anfrage);
asio::awaitable<Antwort> vorlage_anlegen(Anfrage anfrage);
asio::awaitable<Antwort> vorlage_aendern(Anfrage anfrage);
asio::awaitable<Antwort> vorlage_loeschen(Anfrage anfrage);
asio::awaitable<Antwort> vorlage_anwenden(Anfrage anfrage);
asio::awaitable<Antwort> vorlage_verwenden(Anfrage anfrage);
asio::awaitable<Antwort> als_vorlage(Anfrage anfrage);

}  // namespace kh_server

namespace kh_core::json {
template <>
struct Leser<kh_server::VorlageWahl> {
  static FormErgebnis<kh_server::VorlageWahl> lesen(const Wert& w, const std::string& pfad);
};
template <>
struct Leser<kh_server::VorlageVerwenden> {
  static FormErgebnis<kh_server::VorlageVerwenden> lesen(const Wert& w, const std::string& pfad);
};
}  // namespace kh_core::json
