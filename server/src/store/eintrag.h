// The records in which the store hands entries out (Eintrag, EintragDetail, Erledigung) and
// takes parts of them in (IntervallDaten, Messwert, Bestellung), with their JSON forms.
// Writers list every key in declared order, an absent optional as null; only
// `tageslimit_erreicht` and `stichtag` are written just when true. Readers are strict (see
// gemeinsam/json.h). Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "faelligkeit/faelligkeit.h"
#include "gemeinsam/datum.h"
#include "gemeinsam/json.h"
#include "intervall/intervall.h"
#include "prioritaet/prioritaet.h"
#include "store/abstand.h"

namespace kh_server::store {

using kh_core::Datum;
using kh_core::json::Wert;

enum class Status { Offen, Erledigt, Geloescht };
// "offen", "erledigt", "geloescht"
std::string_view text(Status s);

enum class BestellStatus { Bestellt, Versandt, Zugestellt, Retour };
// "bestellt", "versandt", "zugestellt", "retour"
std::string_view text(BestellStatus s);
std::optional<BestellStatus> bestell_status_aus(std::string_view text);

struct IntervallDaten {
  uint32_t anzahl = 1;
  kh_core::intervall::Einheit einheit = kh_core::intervall::Einheit::Tage;
  kh_core::intervall::Berechnung berechnung = kh_core::intervall::Berechnung::FixAbFaelligkeit;
  std::optional<Datum> anker;
  std::optional<kh_core::intervall::Saisonpause> saisonpause;
  bool pausiert = false;
  friend bool operator==(const IntervallDaten&, const IntervallDaten&) = default;
};

struct Messwert {
  std::string name;
  std::string einheit;
  friend bool operator==(const Messwert&, const Messwert&) = default;
};

struct BestellSchritt {
  BestellStatus status = BestellStatus::Bestellt;
  Datum datum = Datum::kleinstes();
  friend bool operator==(const BestellSchritt&, const BestellSchritt&) = default;
};

struct Bestellung {
  std::string haendler;
  std::string nummer;
  std::optional<double> preis;
  BestellStatus status = BestellStatus::Bestellt;
  std::string sendung;
  std::optional<Datum> rueckgabe_bis;
  std::optional<Datum> garantie_bis;
  std::vector<BestellSchritt> verlauf;
  friend bool operator==(const Bestellung&, const Bestellung&) = default;
};

struct Erledigung {
  int64_t id = 0;
  Datum datum = Datum::kleinstes();
  std::optional<Datum> faellig_war;
  std::optional<Datum> naechster;
  std::optional<int64_t> person_id;
  std::string notiz;
  std::optional<double> wert;
  bool rueckgaengig = false;
};

struct Eintrag {
  int64_t id = 0;
  std::string uid;
  std::optional<int64_t> eltern_id;
  std::optional<std::string> eltern_titel;
  std::string titel;
  std::string beschreibung;
  std::string stand;
  std::string naechster_schritt;
  std::optional<int64_t> kategorie_id;
  std::optional<int64_t> person_id;
  kh_core::prioritaet::Prioritaet prioritaet = kh_core::prioritaet::Prioritaet::Normal;
  kh_core::prioritaet::Prioritaet wirksame_prioritaet = kh_core::prioritaet::Prioritaet::Normal;
  std::optional<Datum> faellig;
  std::optional<Datum> zurueckgestellt_bis;
  std::optional<std::string> link;
  std::string quelle;
  std::optional<IntervallDaten> intervall;
  std::optional<Messwert> messwert;
  std::optional<double> letzter_wert;
  Status status = Status::Offen;
  std::optional<Datum> erledigt_am;
  std::optional<std::string> geloescht_am;
  std::optional<kh_core::faelligkeit::Gruppe> gruppe;
  uint32_t tage_ueberfaellig = 0;
  std::optional<Bestellung> bestellung;
  std::optional<store::Abstand> abstand;
  bool tageslimit_erreicht = false;  // written only when true
  bool stichtag = false;             // written only when true
  int64_t unterpunkte_offen = 0;
  uint8_t ebene = 0;
  std::string erstellt;
  std::string geaendert;
};

struct EintragDetail {
  Eintrag eintrag;
  std::vector<Eintrag> unterpunkte;
  std::vector<Erledigung> historie;
};

// JSON forms (compact when dumped; keys in declared order).
Wert als_json(const IntervallDaten& i);
Wert als_json(const Messwert& m);
Wert als_json(const BestellSchritt& s);
Wert als_json(const Bestellung& b);
Wert als_json(const Erledigung& e);
Wert als_json(const Eintrag& e);
Wert als_json(const EintragDetail& d);  // the entry's keys, then "unterpunkte", "historie"
// Appends the compact JSON text of the entry to `ziel` without building the tree: byte for byte
// what kh_core::json::schreiben(als_json(e)) gives, from the same list of keys.
void json_text_anhaengen(const Eintrag& e, std::string& ziel);

// The compact text stored in the column `bestellung`.
std::string bestellung_text(const Bestellung& b);
// Reads the stored text; none when it is not exactly one readable Bestellung.
std::optional<Bestellung> bestellung_aus_text(std::string_view text);

}  // namespace kh_server::store

namespace kh_core::json {
template <>
struct Leser<kh_server::store::BestellStatus> {
  static FormErgebnis<kh_server::store::BestellStatus> lesen(const Wert& w,
                                                              const std::string& pfad);
};
template <>
struct Leser<kh_server::store::IntervallDaten> {
  static FormErgebnis<kh_server::store::IntervallDaten> lesen(const Wert& w,
                                                               const std::string& pfad);
};
template <>
struct Leser<kh_server::store::Messwert> {
  static FormErgebnis<kh_server::store::Messwert> lesen(const Wert& w, const std::string& pfad);
};
template <>
struct Leser<kh_server::store::BestellSchritt> {
  static FormErgebnis<kh_server::store::BestellSchritt> lesen(const Wert& w,
                                                               const std::string& pfad);
};
template <>
struct Leser<kh_server::store::Bestellung> {
  static FormErgebnis<kh_server::store::Bestellung> lesen(const Wert& w, const std::string& pfad);
};
}  // namespace kh_core::json
