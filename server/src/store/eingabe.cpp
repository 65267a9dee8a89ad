#include "store/eingabe.h"

#include "store/json_feld.h"

namespace kh_core::json {

using kh_server::store::EintragEingabe;

FormErgebnis<EintragEingabe> Leser<EintragEingabe>::lesen(const Wert& w, const std::string& pfad) {
  auto geoeffnet = Objekt::oeffnen(
      w, "EintragEingabe",
      {"titel", "beschreibung", "stand", "naechster_schritt", "eltern_id", "kategorie_id",
       "person_id", "prioritaet", "faellig", "link", "quelle", "intervall", "messwert",
       "bestellung"},
      pfad);
  if (!geoeffnet) return fehlschlag(std::move(geoeffnet).fehler());
  const Objekt& o = geoeffnet.wert();
  EintragEingabe e;
  KH_FELD(e.titel, o.optional<std::string>("titel"));
  KH_FELD(e.beschreibung, o.optional<std::string>("beschreibung"));
  KH_FELD(e.stand, o.optional<std::string>("stand"));
  KH_FELD(e.naechster_schritt, o.optional<std::string>("naechster_schritt"));
  KH_FELD(e.eltern_id, o.aenderung<int64_t>("eltern_id"));
  KH_FELD(e.kategorie_id, o.aenderung<int64_t>("kategorie_id"));
  KH_FELD(e.person_id, o.aenderung<int64_t>("person_id"));
  KH_FELD(e.prioritaet, o.optional<prioritaet::Prioritaet>("prioritaet"));
  KH_FELD(e.faellig, o.aenderung<Datum>("faellig"));
  KH_FELD(e.link, o.aenderung<std::string>("link"));
  KH_FELD(e.quelle, o.optional<std::string>("quelle"));
  KH_FELD(e.intervall, o.aenderung<kh_server::store::IntervallDaten>("intervall"));
  KH_FELD(e.messwert, o.aenderung<kh_server::store::Messwert>("messwert"));
  KH_FELD(e.bestellung, o.aenderung<kh_server::store::Bestellung>("bestellung"));
  return e;
}

}  // namespace kh_core::json
