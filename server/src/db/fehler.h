// The error value of the database layer: what SQLite (or the file system around the database
// file) reported, with SQLite's extended result code, so callers can tell a UNIQUE violation
// (SQLITE_CONSTRAINT_UNIQUE, 2067) from other failures. Column reads add their own kinds, so a
// NULL, a wrong type and a value out of range stay distinguishable. Plain value.
#pragma once

#include <string>
#include <vector>

namespace kh_server::db {

struct Fehler {
  enum class Art {
    Sqlite,   // an engine call failed; `code` holds the extended result code
    Null,     // a column read as a required value was NULL
    Typ,      // a column held another storage class than the one asked for
    Bereich,  // an integer did not fit the target (negative into unsigned, too large)
    Wert,     // a text could not be read as the value asked for (a date text that is no date)
    Fehlt,    // a column asked for by name is not in the result
    Datei,    // the file system refused (folders, copies, renames)
    Schema,   // the file's schema is newer than this program knows
  };

  Art art = Art::Sqlite;
  int code = 0;      // SQLite extended result code; 0 when not from the engine
  std::string text;  // SQLite's message or our own description
  // Outer steps that failed because of this error, outermost first ("Datenbank öffnen").
  std::vector<std::string> kontext;

  // True for a violated UNIQUE constraint (SQLITE_CONSTRAINT_UNIQUE, 2067) and nothing else:
  // a clash of names is told by this code alone.
  bool ist_eindeutig_verletzt() const;
  // The whole chain, outermost first, joined by ": " (`text` last).
  std::string kette() const;
  // Adds an outer step in front of the chain.
  Fehler mit_kontext(std::string schritt) &&;
};

}  // namespace kh_server::db
