// The statements of one merge (sync/einlesen.h), prepared once each and reset before every use:
// compiling an INSERT compiles the table's triggers too, which would dominate a merge of many
// rows. Lives no longer than one part of a merge, on the connection the part holds.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "db/verbindung.h"

namespace kh_server::sync {

class Anweisungen {
 public:
  explicit Anweisungen(db::Verbindung& v) : v_(v) {}
  db::DbErgebnis<db::Anweisung*> holen(const std::string& sql) {
    auto it = alle_.find(sql);
    if (it == alle_.end()) {
      auto a = v_.anweisung(sql);
      KH_TRY(a);
      it = alle_.emplace(sql, std::move(a).wert()).first;
    } else {
      it->second.zuruecksetzen();
    }
    return &it->second;
  }
  // The same by a short key, so a row's SQL text is only built the first time its shape occurs.
  enum class Art { Zeile, Id, Einfuegen, Aendern, Loeschen, Grabstein };
  using Schluessel = std::tuple<std::string_view, Art, uint64_t>;
  template <class Bauen>
  db::DbErgebnis<db::Anweisung*> holen(const Schluessel& k, const Bauen& sql) {
    auto it = nach_schluessel_.find(k);
    if (it != nach_schluessel_.end()) {
      it->second->zuruecksetzen();
      return it->second;
    }
    auto a = holen(sql());
    if (a) nach_schluessel_.emplace(k, a.wert());
    return a;
  }
  db::Verbindung& verbindung() { return v_; }

 private:
  db::Verbindung& v_;
  std::unordered_map<std::string, db::Anweisung> alle_;  // node-based: the pointers below stay valid
  std::map<Schluessel, db::Anweisung*> nach_schluessel_;
};

}  // namespace kh_server::sync
