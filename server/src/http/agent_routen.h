// The agent endpoint over HTTP: the settings behind the page's agent pane (GET and PUT
// /api/agent) and the tool protocol at POST /mcp, guarded by an Origin rule and the bearer key.
// GET /mcp is refused (no server-to-client event stream is offered).
//
// POST /mcp, in this order: no JSON content type is 415; then, from the headers alone and before
// the body is read (mcp_vorpruefen), an Origin other than http://127.0.0.1 or http://localhost
// (with an optional port) is 403 "Origin nicht erlaubt", and, under the connection lock, access
// off is 403 and a missing or wrong key 401, both "Agent-Zugang aus oder Schlüssel falsch"; a
// refused request is answered at once and its connection ends, its body unread. Then the body is read (413, 400) and the key checked again
// with the message; a reply is 200 JSON, no reply (a notification, a body that is not an object)
// 202 with an empty body.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it
#include <boost/asio/awaitable.hpp>

#include "db/verbindung.h"
#include "gemeinsam/json.h"
#include "http/http.h"

namespace kh_server {

namespace asio = boost::asio;

// The agent settings as the page sees them. JSON members in declared order, all present.
struct AgentZustand {
  bool ein = false;
  std::optional<std::string> schluessel;  // null when access is off
  std::optional<std::string> url;         // "http://127.0.0.1:{port}/mcp" once the port is known
  std::optional<std::string> befehl;      // the program path when it runs from an app folder
};
kh_core::json::Wert als_json(const AgentZustand& z);

// Body of PUT /api/agent: an object {"ein": bool, "neu": bool (optional)} or the array form.
struct AgentEingabe {
  bool ein = false;
  bool neu = false;
};

// Reads only; never fails.
AgentZustand agent_zustand_von(db::Verbindung& verbindung);

// `befehl` for a program path: kept when it lies inside ".app/Contents/MacOS/".
std::optional<std::string> befehl_aus(std::string_view programm_pfad);

// The Origin rule of /mcp.
bool mcp_origin_erlaubt(std::string_view origin);
// The key presented in an authorization header value: the text after "Bearer " (exact case,
// one blank, untrimmed, possibly empty); none without that prefix or with a byte that is not
// visible ASCII or tab.
std::optional<std::string_view> bearer_schluessel(std::string_view wert);

asio::awaitable<Antwort> agent_zustand(Anfrage anfrage);
asio::awaitable<Antwort> agent_aendern(Anfrage anfrage);
asio::awaitable<std::optional<Antwort>> mcp_vorpruefen(const Anfrage& anfrage);
asio::awaitable<Antwort> mcp(Anfrage anfrage);
asio::awaitable<Antwort> mcp_abweisen(Anfrage anfrage);

}  // namespace kh_server

namespace kh_core::json {
template <>
struct Leser<kh_server::AgentEingabe> {
  static FormErgebnis<kh_server::AgentEingabe> lesen(const Wert& w, const std::string& pfad);
};
}  // namespace kh_core::json
