// The router: the route table with its matching rules, the handler signature and the shared
// state attached to every request.
//
// A handler is a coroutine `asio::awaitable<Antwort> name(Anfrage)`. It receives its own copy
// of the state, the {id} (already read as a signed 64-bit integer) or {name} segment, the raw
// query and, for routes that read one, the body. Database routes are one call of
// beantworten() (http/auftrag.h), which also holds the rule for jobs and co_await.
//
// Matching: paths are compared exactly and case-sensitively, segment by segment; a literal
// segment wins over a parameter; an unknown path is 404 (empty body), a known path with another
// method 405 with "allow" (GET routes also answer HEAD). Then the {id} segment is read (400
// "Invalid URL: ..."), then the session checks the content type (415), runs the route's
// `vorpruefung` when it has one, and reads the body (413, 400) for routes that read one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it
#include <boost/asio/awaitable.hpp>

#include "db/verbindung.h"
#include "laufzeit/abgleich.h"
#include "http/http.h"
#include "laufzeit/zustand.h"

namespace kh_server {

namespace asio = boost::asio;

using Handler = asio::awaitable<Antwort> (*)(Anfrage);
// A check of a route that reads a body, run on the request's headers before the body is read: its
// answer refuses the request, which is answered at once; its body is never read or parsed and
// the connection ends after the answer. The request lives until the check ends.
using Vorpruefung = asio::awaitable<std::optional<Antwort>> (*)(const Anfrage&);

enum class Methode { Get, Post, Put, Patch, Delete };

// What the session reads of the body before the handler runs.
enum class Koerper {
  Kein,            // nothing; any body sent is skipped unread and no content type is checked
  Json,            // JSON content type required (415), body read up to the limit
  JsonWennTyp,     // no Content-Type header: no body; otherwise as Json
};

// 20 MiB, for every route that reads its body (chunked bodies included).
inline constexpr uint64_t KOERPER_GRENZE = 20u * 1024u * 1024u;

struct Route {
  std::string_view pfad;  // "/api/eintraege/{id}/erledigen"; parameters {id} and {name}
  Methode methode;
  Koerper koerper;
  Handler handler;
  Vorpruefung vorpruefung = nullptr;  // none: the body is read when the headers pass the session
};

// What matching a request found.
struct Treffer {
  enum class Art { Route, Unbekannt, FalscheMethode, UngueltigerPfad } art = Art::Unbekannt;
  const Route* route = nullptr;  // Art::Route
  std::string allow;             // Art::FalscheMethode: "GET,HEAD,PATCH"
  std::string fehler;            // Art::UngueltigerPfad: the 400 body
  int64_t id = 0;
  std::string name;
};

class Router {
 public:
  Router(std::vector<Route> routen, Zustand zustand);

  // `methode` as sent ("HEAD" matches GET routes); `pfad` without the query.
  Treffer suchen(std::string_view methode, std::string_view pfad) const;
  const Zustand& zustand() const { return zustand_; }

 private:
  std::vector<Route> routen_;
  std::vector<std::vector<std::string_view>> muster_;  // each route's path segments, split once
  Zustand zustand_;
};

// The complete route table, in registration order.
std::vector<Route> routen();

const char* methoden_text(Methode methode);

}  // namespace kh_server
