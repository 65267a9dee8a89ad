/*
 * Builds the three kinds of store error and renders each as user text; `interner_fehler` also logs
 * the cause at error level before reporting it as Ungueltig.
 */
#include "store/fehler.h"

#include <spdlog/spdlog.h>

namespace kh_server::store {

Fehler Fehler::nicht_gefunden(std::string was) { return Fehler(Art::NichtGefunden, std::move(was)); }

Fehler Fehler::ungueltig(std::string meldung) { return Fehler(Art::Ungueltig, std::move(meldung)); }

Fehler::Fehler(db::Fehler datenbank)
    : art_(Art::Datenbank), inhalt_(datenbank.kette()), datenbank_(std::move(datenbank)) {}

std::string Fehler::text() const {
  switch (art_) {
    case Art::NichtGefunden: return inhalt_ + " nicht gefunden.";
    case Art::Ungueltig: return inhalt_;
    case Art::Datenbank: return "Datenbankfehler: " + inhalt_;
  }
  // Reached only if `art_` holds a value outside the enum; the raw content is returned then.
  return inhalt_;
}

Fehler interner_fehler(const std::string& ursache) {
  spdlog::error("Interner Fehler: {}", ursache);
  return Fehler::ungueltig("Interner Fehler: " + ursache);
}

}  // namespace kh_server::store
