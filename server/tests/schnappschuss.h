// The whole content of the tables the store writes, as one text, so a test can show that a
// refused operation changed nothing.
#pragma once

#include <sqlite3.h>

#include <string>

#include "db/verbindung.h"

namespace kh_test {

inline std::string schnappschuss(kh_server::db::Verbindung& db) {
  std::string aus;
  for (const char* tabelle :
       {"eintraege", "erledigungen", "kategorien", "personen", "sync_geloescht"}) {
    auto a = db.anweisung(std::string("SELECT * FROM ") + tabelle + " ORDER BY 1");
    if (!a) return "Fehler: " + a.fehler().kette();
    aus += tabelle;
    aus += '\n';
    for (;;) {
      auto s = a->schritt();
      if (!s) return "Fehler: " + s.fehler().kette();
      if (!s.wert()) break;
      for (int i = 0; i < a->spalten_zahl(); ++i) {
        const unsigned char* t = sqlite3_column_text(a->roh(), i);
        aus += t ? reinterpret_cast<const char*>(t) : "NULL";
        aus += '|';
      }
      aus += '\n';
    }
  }
  return aus;
}

}  // namespace kh_test
