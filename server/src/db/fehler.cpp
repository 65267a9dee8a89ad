/*
 * Implements the database error's methods: the UNIQUE test, the joined context chain, and
 * prepending an outer step.
 */
#include "db/fehler.h"

#include <sqlite3.h>

namespace kh_server::db {

bool Fehler::ist_eindeutig_verletzt() const {
  return art == Art::Sqlite && code == SQLITE_CONSTRAINT_UNIQUE;
}

std::string Fehler::kette() const {
  std::string aus;
  for (const auto& k : kontext) {
    aus += k;
    aus += ": ";
  }
  // Kontext {"Datenbank öffnen"} with text "busy" gives "Datenbank öffnen: busy".
  aus += text;
  return aus;
}

Fehler Fehler::mit_kontext(std::string schritt) && {
  kontext.insert(kontext.begin(), std::move(schritt));
  return std::move(*this);
}

}  // namespace kh_server::db
