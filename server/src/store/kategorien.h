// Categories: the list, one category, creating, changing and ordering them. Category names are
// unique with exact comparison; a clash is answered with a message naming the name.
// Callers hold the connection exclusively for the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/verbindung.h"
#include "gemeinsam/json.h"
#include "store/fehler.h"

namespace kh_server::store {

struct Kategorie {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> farbe;
  std::optional<uint32_t> eskalation_tage;  // none: the category's entries never escalate
  int64_t sortierung = 0;
  std::optional<uint32_t> tageslimit;       // none: no daily limit; never 0 when written by us
  friend bool operator==(const Kategorie&, const Kategorie&) = default;
};

// Body of creating and changing a category. `farbe`, `eskalation_tage` and `tageslimit` tell an
// absent key (keep) from null (clear); `tageslimit` 0 clears as well.
struct KategorieEingabe {
  std::optional<std::string> name;
  kh_core::json::Aenderung<std::string> farbe;
  kh_core::json::Aenderung<uint32_t> eskalation_tage;
  std::optional<int64_t> sortierung;
  kh_core::json::Aenderung<uint32_t> tageslimit;
};

// {"id","name","farbe","eskalation_tage","sortierung","tageslimit"}
kh_core::json::Wert als_json(const Kategorie& k);

// Ordered by position, then by name (ASCII case folded).
Ergebnis<std::vector<Kategorie>> kategorien(db::Verbindung& verbindung);
// NichtGefunden "Kategorie" for an unknown id.
Ergebnis<Kategorie> kategorie(db::Verbindung& verbindung, int64_t id);
// A new category; without `sortierung` it goes after the highest position.
Ergebnis<Kategorie> kategorie_anlegen(db::Verbindung& verbindung, const KategorieEingabe& eingabe);
// Merges the given keys into the stored category; returns the record as written.
Ergebnis<Kategorie> kategorie_aendern(db::Verbindung& verbindung, int64_t id,
                                      const KategorieEingabe& eingabe);
// Gives each listed category its list position (from 1) in one transaction; unknown ids are
// passed over. Returns the whole list in its new order.
Ergebnis<std::vector<Kategorie>> kategorien_ordnen(db::Verbindung& verbindung,
                                                   const std::vector<int64_t>& ids);
// Removes one category; NichtGefunden "Kategorie" for an unknown id.
Ergebnis<void> kategorie_loeschen(db::Verbindung& verbindung, int64_t id);

}  // namespace kh_server::store

namespace kh_core::json {
template <>
struct Leser<kh_server::store::KategorieEingabe> {
  static FormErgebnis<kh_server::store::KategorieEingabe> lesen(const Wert& w,
                                                                 const std::string& pfad);
};
}  // namespace kh_core::json
