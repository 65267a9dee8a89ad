#include "store/fehler.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

namespace kh_server::store {

Fehler Fehler::nicht_gefunden(std::string was) { return Fehler(Art::NichtGefunden, std::move(was)); }

Fehler Fehler::ungueltig(std::string meldung) { return Fehler(Art::Ungueltig, std::move(meldung)); }

Fehler::Fehler(db::Fehler datenbank)
    : art_(Art::Datenbank), inhalt_(datenbank.kette()), datenbank_(std::move(datenbank)) {}

unsigned Fehler::status() const {
  switch (art_) {
    case Art::NichtGefunden: return 404;
    case Art::Ungueltig: return 400;
    case Art::Datenbank: return 500;
  }
  return 500;
}

std::string Fehler::text() const {
  switch (art_) {
    case Art::NichtGefunden: return inhalt_ + " nicht gefunden.";
    case Art::Ungueltig: return inhalt_;
    case Art::Datenbank: return "Datenbankfehler: " + inhalt_;
  }
  return inhalt_;
}

HttpForm http_form(const Fehler& fehler) {
  if (fehler.art() == Fehler::Art::Datenbank) spdlog::error("Datenbank: {}", fehler.inhalt());
  nlohmann::ordered_json koerper;
  koerper["fehler"] = fehler.text();
  // Replace rather than throw on bytes that are not UTF-8 (file names in SQLite's messages).
  return {fehler.status(), koerper.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace kh_server::store
