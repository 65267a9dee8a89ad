// The import routes of the page's import dialog: the preview of a file and the import of the
// rows the user kept. The parsing runs inside the database job, like the import itself.
#pragma once

#include <string>
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it
#include <boost/asio/awaitable.hpp>

#include "gemeinsam/json.h"
#include "http/http.h"

namespace kh_server {

namespace asio = boost::asio;

// Body of POST /api/import/vorschau: the file's name and its whole text.
struct VorschauAnfrage {
  std::string dateiname;
  std::string text;
};

// POST /api/import/vorschau
asio::awaitable<Antwort> import_vorschau(Anfrage anfrage);
// POST /api/import
asio::awaitable<Antwort> importieren(Anfrage anfrage);

}  // namespace kh_server

namespace kh_core::json {
template <>
struct Leser<kh_server::VorschauAnfrage> {
  static FormErgebnis<kh_server::VorschauAnfrage> lesen(const Wert& w, const std::string& pfad);
  // The same, moving the text out of `w` (a body of 20 MiB is not copied).
  static FormErgebnis<kh_server::VorschauAnfrage> nehmen(Wert& w, const std::string& pfad);
};
}  // namespace kh_core::json
