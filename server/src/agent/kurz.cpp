#include "agent/kurz.h"

namespace kh_server::agent {

namespace {

using json = nlohmann::json;
using kh_core::faelligkeit::Gruppe;
using kh_core::intervall::Einheit;

const char* gruppe_wort(Gruppe g) {
  switch (g) {
    case Gruppe::Ueberfaellig: return "overdue";
    case Gruppe::Heute: return "today";
    case Gruppe::Demnaechst: return "next_14_days";
    case Gruppe::Spaeter: return "later";
    case Gruppe::OhneTermin: return "no_date";
    case Gruppe::Zurueckgestellt: return "hidden_until";
  }
  return "no_date";
}

const char* einheit_wort(Einheit e) {
  switch (e) {
    case Einheit::Tage: return "days";
    case Einheit::Wochen: return "weeks";
    case Einheit::Monate: return "months";
    case Einheit::Jahre: return "years";
  }
  return "days";
}

json datum_oder_null(const std::optional<kh_core::Datum>& d) {
  return d ? json(d->text()) : json(nullptr);
}

}  // namespace

json kurz(const store::Eintrag& e, const std::vector<store::Kategorie>& kategorien,
          const std::vector<store::Person>& personen) {
  json k;
  k["id"] = e.id;
  k["title"] = e.titel;
  k["due"] = datum_oder_null(e.faellig);
  k["group"] = e.gruppe ? json(gruppe_wort(*e.gruppe)) : json(nullptr);
  k["priority"] = e.wirksame_prioritaet == kh_core::prioritaet::Prioritaet::Hoch ? "high" : "normal";
  k["status"] = std::string(store::text(e.status));
  if (e.kategorie_id) {
    for (const auto& kat : kategorien)
      if (kat.id == *e.kategorie_id) {
        k["category"] = kat.name;
        break;
      }
  }
  if (e.person_id) {
    for (const auto& p : personen)
      if (p.id == *e.person_id) {
        k["person"] = p.name;
        break;
      }
  }
  if (e.intervall) {
    const auto& i = *e.intervall;
    k["repeat"] = json{
        {"every", i.anzahl},
        {"from", i.berechnung == kh_core::intervall::Berechnung::AbErledigung ? "completion" : "due"},
        {"paused", i.pausiert},
        {"unit", einheit_wort(i.einheit)},
    };
  }
  if (e.tage_ueberfaellig > 0) k["days_overdue"] = e.tage_ueberfaellig;
  if (e.eltern_titel)
    k["parent"] = json{{"id", e.eltern_id ? json(*e.eltern_id) : json(nullptr)},
                       {"title", *e.eltern_titel}};
  if (!e.naechster_schritt.empty()) k["next_step"] = e.naechster_schritt;
  if (e.zurueckgestellt_bis) k["hidden_until"] = e.zurueckgestellt_bis->text();
  if (e.unterpunkte_offen > 0) k["open_subtasks"] = e.unterpunkte_offen;
  if (e.stichtag) k["is_key_date"] = true;
  return k;
}

}  // namespace kh_server::agent
