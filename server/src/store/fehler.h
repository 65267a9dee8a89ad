// The store's one error type. Every store operation returns its value or a Fehler; the HTTP
// layer decides how it is answered. Plain value.
#pragma once

#include <string>

#include "db/fehler.h"
#include "gemeinsam/ergebnis.h"

namespace kh_server::store {

class Fehler {
 public:
  enum class Art { NichtGefunden, Ungueltig, Datenbank };

  // `was` is a fixed word: "Eintrag", "Hauptvorgang", "Kategorie", "Person", "Vorlage".
  static Fehler nicht_gefunden(std::string was);
  // A complete German sentence for the user.
  static Fehler ungueltig(std::string meldung);
  // Every failure of the database layer is Datenbank, unchanged (implicit on purpose, so that
  // `return kh_core::fehlschlag(db_fehler);` works in store operations).
  Fehler(db::Fehler datenbank);

  Art art() const { return art_; }
  // NichtGefunden: the word; Ungueltig: the message; Datenbank: the database error's text.
  const std::string& inhalt() const { return inhalt_; }
  // Only for Datenbank: the database error as it came.
  const db::Fehler& datenbank() const { return datenbank_; }

  // "{} nicht gefunden.", the message, or "Datenbankfehler: {}".
  std::string text() const;

 private:
  Fehler(Art art, std::string inhalt) : art_(art), inhalt_(std::move(inhalt)) {}
  Art art_;
  std::string inhalt_;
  db::Fehler datenbank_;
};

template <class T>
using Ergebnis = kh_core::Ergebnis<T, Fehler>;

// Shorthands that convert into any Ergebnis<T, Fehler>.
inline kh_core::Fehlschlag<Fehler> ungueltig(std::string meldung) {
  return kh_core::fehlschlag(Fehler::ungueltig(std::move(meldung)));
}
inline kh_core::Fehlschlag<Fehler> nicht_gefunden(std::string was) {
  return kh_core::fehlschlag(Fehler::nicht_gefunden(std::move(was)));
}

// An internal failure (a fault of the program or its surroundings, not of the input): logged
// with its cause at error level, and Ungueltig "Interner Fehler: {ursache}".
Fehler interner_fehler(const std::string& ursache);

}  // namespace kh_server::store
