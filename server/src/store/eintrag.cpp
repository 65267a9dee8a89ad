#include "store/eintrag.h"

#include "store/json_feld.h"

namespace kh_server::store {

namespace {

template <class T, class F>
Wert optional_json(const std::optional<T>& wert, F&& schreiben) {
  if (!wert) return nullptr;
  return schreiben(*wert);
}

Wert datum_json(const std::optional<Datum>& d) {
  return optional_json(d, [](const Datum& x) { return Wert(x.text()); });
}

template <class T>
Wert wert_json(const std::optional<T>& w) {
  return optional_json(w, [](const T& x) { return Wert(x); });
}

// Appends a member without looking for an existing key: the writers below name each key once, in
// declared order, and ordered_json's own operator[] searches the members linearly on every call.
template <class V>
void anhaengen(Wert& w, const char* schluessel, V&& wert) {
  auto& glieder = static_cast<std::vector<std::pair<const std::string, Wert>>&>(
      w.get_ref<Wert::object_t&>());
  glieder.emplace_back(schluessel, Wert(std::forward<V>(wert)));
}

// The entry's keys into `w`, in declared order.
void eintrag_schreiben(const Eintrag& e, Wert& w) {
  w.get_ref<Wert::object_t&>().reserve(40);
  anhaengen(w, "id", e.id);
  anhaengen(w, "uid", e.uid);
  anhaengen(w, "eltern_id", wert_json(e.eltern_id));
  anhaengen(w, "eltern_titel", wert_json(e.eltern_titel));
  anhaengen(w, "titel", e.titel);
  anhaengen(w, "beschreibung", e.beschreibung);
  anhaengen(w, "stand", e.stand);
  anhaengen(w, "naechster_schritt", e.naechster_schritt);
  anhaengen(w, "kategorie_id", wert_json(e.kategorie_id));
  anhaengen(w, "person_id", wert_json(e.person_id));
  anhaengen(w, "prioritaet", std::string(kh_core::prioritaet::text(e.prioritaet)));
  anhaengen(w, "wirksame_prioritaet", std::string(kh_core::prioritaet::text(e.wirksame_prioritaet)));
  anhaengen(w, "faellig", datum_json(e.faellig));
  anhaengen(w, "zurueckgestellt_bis", datum_json(e.zurueckgestellt_bis));
  anhaengen(w, "link", wert_json(e.link));
  anhaengen(w, "quelle", e.quelle);
  anhaengen(w, "intervall", optional_json(e.intervall, [](const IntervallDaten& i) { return als_json(i); }));
  anhaengen(w, "messwert", optional_json(e.messwert, [](const Messwert& m) { return als_json(m); }));
  anhaengen(w, "letzter_wert", wert_json(e.letzter_wert));
  anhaengen(w, "status", std::string(text(e.status)));
  anhaengen(w, "erledigt_am", datum_json(e.erledigt_am));
  anhaengen(w, "geloescht_am", wert_json(e.geloescht_am));
  anhaengen(w, "gruppe", optional_json(
      e.gruppe, [](kh_core::faelligkeit::Gruppe g) { return Wert(std::string(kh_core::faelligkeit::text(g))); }));
  anhaengen(w, "tage_ueberfaellig", e.tage_ueberfaellig);
  anhaengen(w, "bestellung", optional_json(e.bestellung, [](const Bestellung& b) { return als_json(b); }));
  anhaengen(w, "abstand", optional_json(e.abstand, [](const vorlagen::Abstand& a) { return vorlagen::als_json(a); }));
  if (e.tageslimit_erreicht) anhaengen(w, "tageslimit_erreicht", true);
  if (e.stichtag) anhaengen(w, "stichtag", true);
  anhaengen(w, "unterpunkte_offen", e.unterpunkte_offen);
  anhaengen(w, "ebene", e.ebene);
  anhaengen(w, "erstellt", e.erstellt);
  anhaengen(w, "geaendert", e.geaendert);
}

}  // namespace

std::string_view text(Status s) {
  switch (s) {
    case Status::Offen: return "offen";
    case Status::Erledigt: return "erledigt";
    case Status::Geloescht: return "geloescht";
  }
  return "offen";
}

std::string_view text(BestellStatus s) {
  switch (s) {
    case BestellStatus::Bestellt: return "bestellt";
    case BestellStatus::Versandt: return "versandt";
    case BestellStatus::Zugestellt: return "zugestellt";
    case BestellStatus::Retour: return "retour";
  }
  return "bestellt";
}

std::optional<BestellStatus> bestell_status_aus(std::string_view t) {
  if (t == "bestellt") return BestellStatus::Bestellt;
  if (t == "versandt") return BestellStatus::Versandt;
  if (t == "zugestellt") return BestellStatus::Zugestellt;
  if (t == "retour") return BestellStatus::Retour;
  return std::nullopt;
}

Wert als_json(const IntervallDaten& i) {
  Wert w = Wert::object();
  w["anzahl"] = i.anzahl;
  w["einheit"] = std::string(kh_core::intervall::text(i.einheit));
  w["berechnung"] = std::string(kh_core::intervall::text(i.berechnung));
  w["anker"] = datum_json(i.anker);
  w["saisonpause"] = optional_json(
      i.saisonpause, [](const kh_core::intervall::Saisonpause& p) { return kh_core::intervall::als_json(p); });
  w["pausiert"] = i.pausiert;
  return w;
}

Wert als_json(const Messwert& m) {
  Wert w = Wert::object();
  w["name"] = m.name;
  w["einheit"] = m.einheit;
  return w;
}

Wert als_json(const BestellSchritt& s) {
  Wert w = Wert::object();
  w["status"] = std::string(text(s.status));
  w["datum"] = s.datum.text();
  return w;
}

Wert als_json(const Bestellung& b) {
  Wert w = Wert::object();
  w["haendler"] = b.haendler;
  w["nummer"] = b.nummer;
  w["preis"] = wert_json(b.preis);
  w["status"] = std::string(text(b.status));
  w["sendung"] = b.sendung;
  w["rueckgabe_bis"] = datum_json(b.rueckgabe_bis);
  w["garantie_bis"] = datum_json(b.garantie_bis);
  Wert verlauf = Wert::array();
  for (const auto& s : b.verlauf) verlauf.push_back(als_json(s));
  w["verlauf"] = std::move(verlauf);
  return w;
}

Wert als_json(const Erledigung& e) {
  Wert w = Wert::object();
  w["id"] = e.id;
  w["datum"] = e.datum.text();
  w["faellig_war"] = datum_json(e.faellig_war);
  w["naechster"] = datum_json(e.naechster);
  w["person_id"] = wert_json(e.person_id);
  w["notiz"] = e.notiz;
  w["wert"] = wert_json(e.wert);
  w["rueckgaengig"] = e.rueckgaengig;
  return w;
}

Wert als_json(const Eintrag& e) {
  Wert w = Wert::object();
  eintrag_schreiben(e, w);
  return w;
}

Wert als_json(const EintragDetail& d) {
  Wert w = Wert::object();
  eintrag_schreiben(d.eintrag, w);
  Wert unter = Wert::array();
  for (const auto& u : d.unterpunkte) unter.push_back(als_json(u));
  w["unterpunkte"] = std::move(unter);
  Wert historie = Wert::array();
  for (const auto& h : d.historie) historie.push_back(als_json(h));
  w["historie"] = std::move(historie);
  return w;
}

std::string bestellung_text(const Bestellung& b) {
  return als_json(b).dump(-1, ' ', false, Wert::error_handler_t::replace);
}

std::optional<Bestellung> bestellung_aus_text(std::string_view text) {
  auto w = kh_core::json::parsen(text);
  if (!w) return std::nullopt;
  auto b = kh_core::json::lesen<Bestellung>(w.wert());
  if (!b) return std::nullopt;
  return std::move(b).wert();
}

}  // namespace kh_server::store

namespace kh_core::json {

using namespace kh_server::store;

FormErgebnis<BestellStatus> Leser<BestellStatus>::lesen(const Wert& w, const std::string& pfad) {
  if (w.is_string()) {
    if (auto s = bestell_status_aus(w.get_ref<const std::string&>())) return *s;
  }
  return fehlschlag(variantenfehler(w, {"bestellt", "versandt", "zugestellt", "retour"}, pfad));
}

FormErgebnis<IntervallDaten> Leser<IntervallDaten>::lesen(const Wert& w, const std::string& pfad) {
  auto o = Objekt::oeffnen(
      w, "IntervallDaten", {"anzahl", "einheit", "berechnung", "anker", "saisonpause", "pausiert"},
      pfad);
  if (!o) return fehlschlag(std::move(o).fehler());
  IntervallDaten i;
  KH_FELD(i.anzahl, o->pflicht<uint32_t>("anzahl"));
  KH_FELD(i.einheit, o->pflicht<intervall::Einheit>("einheit"));
  KH_FELD(i.berechnung, o->pflicht<intervall::Berechnung>("berechnung"));
  KH_FELD(i.anker, o->optional<Datum>("anker"));
  KH_FELD(i.saisonpause, o->optional<intervall::Saisonpause>("saisonpause"));
  KH_FELD(i.pausiert, o->oder<bool>("pausiert", false));
  return i;
}

FormErgebnis<Messwert> Leser<Messwert>::lesen(const Wert& w, const std::string& pfad) {
  auto o = Objekt::oeffnen(w, "Messwert", {"name", "einheit"}, pfad);
  if (!o) return fehlschlag(std::move(o).fehler());
  Messwert m;
  KH_FELD(m.name, o->pflicht<std::string>("name"));
  KH_FELD(m.einheit, o->oder<std::string>("einheit", ""));
  return m;
}

FormErgebnis<BestellSchritt> Leser<BestellSchritt>::lesen(const Wert& w, const std::string& pfad) {
  auto o = Objekt::oeffnen(w, "BestellSchritt", {"status", "datum"}, pfad);
  if (!o) return fehlschlag(std::move(o).fehler());
  BestellSchritt s;
  KH_FELD(s.status, o->pflicht<BestellStatus>("status"));
  KH_FELD(s.datum, o->pflicht<Datum>("datum"));
  return s;
}

FormErgebnis<Bestellung> Leser<Bestellung>::lesen(const Wert& w, const std::string& pfad) {
  auto o = Objekt::oeffnen(w, "Bestellung",
                           {"haendler", "nummer", "preis", "status", "sendung", "rueckgabe_bis",
                            "garantie_bis", "verlauf"},
                           pfad);
  if (!o) return fehlschlag(std::move(o).fehler());
  Bestellung b;
  KH_FELD(b.haendler, o->oder<std::string>("haendler", ""));
  KH_FELD(b.nummer, o->oder<std::string>("nummer", ""));
  KH_FELD(b.preis, o->optional<double>("preis"));
  KH_FELD(b.status, o->pflicht<BestellStatus>("status"));
  KH_FELD(b.sendung, o->oder<std::string>("sendung", ""));
  KH_FELD(b.rueckgabe_bis, o->optional<Datum>("rueckgabe_bis"));
  KH_FELD(b.garantie_bis, o->optional<Datum>("garantie_bis"));
  KH_FELD(b.verlauf, o->oder<std::vector<BestellSchritt>>("verlauf", {}));
  return b;
}

}  // namespace kh_core::json
