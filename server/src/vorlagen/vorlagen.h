// Templates ("Vorlagen"): a named, ordered list of points, each a title and optionally an offset
// from a reference date. This file holds the records with their JSON forms and strict readers,
// and the storage of templates in the tables `vorlagen` and `vorlage_punkte`.
//
// Every function takes the one connection of the process and is meant to run inside one job of
// `kh_server::mit`, so it holds the connection from its first statement to its last. Plain values;
// no state of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/verbindung.h"
#include "gemeinsam/json.h"
#include "prioritaet/prioritaet.h"
#include "store/fehler.h"
#include "store/abstand.h"

namespace kh_server::vorlagen {

using store::Abstand;
using store::AbstandEinheit;

struct VorlagePunkt {
  std::string titel;
  std::optional<Abstand> abstand;  // none: the sub-item gets no due date from the point
  friend bool operator==(const VorlagePunkt&, const VorlagePunkt&) = default;
};

struct Vorlage {
  int64_t id = 0;
  std::string name;
  std::string beschreibung;
  bool mitgeliefert = false;
  std::optional<int64_t> kategorie_id;
  kh_core::prioritaet::Prioritaet prioritaet = kh_core::prioritaet::Prioritaet::Normal;
  std::vector<VorlagePunkt> punkte;  // in stored order (pos, then id)
};

// Body of creating and changing: the whole template, replacing what was stored.
struct VorlageEingabe {
  std::string name;                                        // required
  std::string beschreibung;                                // absent: ""
  std::optional<int64_t> kategorie_id;                     // absent or null: none
  std::optional<kh_core::prioritaet::Prioritaet> prioritaet;  // absent or null: normal
  std::vector<VorlagePunkt> punkte;                        // absent: none
};

// JSON forms, keys in declared order; an absent optional is null.
kh_core::json::Wert als_json(const VorlagePunkt& p);
kh_core::json::Wert als_json(const Vorlage& v);

// All templates with their points, ordered by name (ASCII case ignored).
store::Ergebnis<std::vector<Vorlage>> vorlagen(db::Verbindung& v);
// One template; NichtGefunden "Vorlage" when the id is unknown.
store::Ergebnis<Vorlage> vorlage(db::Verbindung& v, int64_t id);
// Creates a template in one transaction and returns it as stored.
store::Ergebnis<Vorlage> vorlage_anlegen(db::Verbindung& v, const VorlageEingabe& eingabe);
// Replaces name, description, category, priority and points in one transaction.
store::Ergebnis<Vorlage> vorlage_aendern(db::Verbindung& v, int64_t id,
                                         const VorlageEingabe& eingabe);
// One point as it is stored: its position among the template's points, its title and its
// offset columns (a unit the reader does not know reads as no offset).
struct PunktZeile {
  int64_t pos = 0;
  std::string_view titel;
  std::optional<int32_t> abstand_anzahl;
  std::optional<std::string_view> abstand_einheit;
};
// The one writer of a template's points (also for the merge of another device's templates):
// replaces them, inside the caller's transaction. A point whose trimmed title is empty is left
// out and its position stays unused; the others are stored with their title trimmed.
db::DbErgebnis<void> punkte_schreiben(db::Verbindung& v, int64_t vorlage_id,
                                      std::span<const PunktZeile> punkte);
// Deletes a template with its points; NichtGefunden "Vorlage" when the id is unknown.
store::Ergebnis<void> vorlage_loeschen(db::Verbindung& v, int64_t id);

}  // namespace kh_server::vorlagen

namespace kh_core::json {
// "titel" required, "abstand" absent or null for none.
template <>
struct Leser<kh_server::vorlagen::VorlagePunkt> {
  static FormErgebnis<kh_server::vorlagen::VorlagePunkt> lesen(const Wert& w,
                                                               const std::string& pfad);
};
template <>
struct Leser<kh_server::vorlagen::VorlageEingabe> {
  static FormErgebnis<kh_server::vorlagen::VorlageEingabe> lesen(const Wert& w,
                                                                 const std::string& pfad);
};
}  // namespace kh_core::json
