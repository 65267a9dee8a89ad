/*
 * Reads a request body into EintragEingabe. It opens the value as an object with its fourteen
 * known keys, then reads each key into the member of the same name. Plain texts and the priority
 * use `optional`; ids, due date, link and the nested records use `aenderung`, which keeps absent,
 * null and value apart. Each KH_TRY_SETZEN stops at the first member that cannot be read and
 * returns that failure.
 */
#include "store/eingabe.h"


namespace kh_core::json {

using kh_server::store::EintragEingabe;

FormErgebnis<EintragEingabe> Leser<EintragEingabe>::lesen(const Wert& w, const std::string& pfad) {
  // Keep this key list, the reads below and the struct's members in step.
  auto geoeffnet = Objekt::oeffnen(
      w, "EintragEingabe",
      {"titel", "beschreibung", "stand", "naechster_schritt", "eltern_id", "kategorie_id",
       "person_id", "prioritaet", "faellig", "link", "quelle", "intervall", "messwert",
       "bestellung"},
      pfad);
  KH_TRY(geoeffnet);
  const Objekt& o = geoeffnet.wert();
  EintragEingabe e;
  KH_TRY_SETZEN(e.titel, o.optional<std::string>("titel"));
  KH_TRY_SETZEN(e.beschreibung, o.optional<std::string>("beschreibung"));
  KH_TRY_SETZEN(e.stand, o.optional<std::string>("stand"));
  KH_TRY_SETZEN(e.naechster_schritt, o.optional<std::string>("naechster_schritt"));
  KH_TRY_SETZEN(e.eltern_id, o.aenderung<int64_t>("eltern_id"));
  KH_TRY_SETZEN(e.kategorie_id, o.aenderung<int64_t>("kategorie_id"));
  KH_TRY_SETZEN(e.person_id, o.aenderung<int64_t>("person_id"));
  KH_TRY_SETZEN(e.prioritaet, o.optional<prioritaet::Prioritaet>("prioritaet"));
  KH_TRY_SETZEN(e.faellig, o.aenderung<Datum>("faellig"));
  KH_TRY_SETZEN(e.link, o.aenderung<std::string>("link"));
  KH_TRY_SETZEN(e.quelle, o.optional<std::string>("quelle"));
  // The nested values go through Leser<IntervallDaten>, Leser<Messwert> and Leser<Bestellung> in
  // store/eintrag.cpp.
  KH_TRY_SETZEN(e.intervall, o.aenderung<kh_server::store::IntervallDaten>("intervall"));
  KH_TRY_SETZEN(e.messwert, o.aenderung<kh_server::store::Messwert>("messwert"));
  // Leser<Bestellung> does read a "verlauf" key. eintrag_anlegen and eintrag_aendern replace it
  // with the stored history through bestellung_fortschreiben.
  KH_TRY_SETZEN(e.bestellung, o.aenderung<kh_server::store::Bestellung>("bestellung"));
  return e;
}

}  // namespace kh_core::json
