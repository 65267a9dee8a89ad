/*
 * Turns one store entry into the short task object that the agent tools return. Due, group, id,
 * priority, status and title are always set, with null standing in for a missing due date or
 * group; every other member is added only when it carries something. Category and person names
 * come from a linear search of the lists passed in, and groups and repeat units map to fixed
 * English words.
 */
#include "agent/kurz.h"

namespace kh_server::agent {

namespace {

using kh_core::json::Wert;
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
  // A value outside the listed groups falls through the switch and is written as no_date.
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

Wert datum_oder_null(const std::optional<kh_core::Datum>& d) {
  return d ? Wert(d->text()) : Wert(nullptr);
}

// Finds the element whose id equals the given one and returns a pointer to its name. The pointer
// lives only as long as the list. It is null when the id is empty or nothing matches, and the
// caller then leaves the member out.
const std::string* name_von(const auto& liste, const std::optional<int64_t>& id) {
  if (id)
    for (const auto& e : liste)
      if (e.id == *id) return &e.name;
  return nullptr;
}

}  // namespace

// Members are added in ascending order of their names, so the writer's sort finds them in place.
Wert kurz(const store::Eintrag& e, const std::vector<store::Kategorie>& kategorien,
          const std::vector<store::Person>& personen) {
  Wert k = Wert::object();
  if (const std::string* name = name_von(kategorien, e.kategorie_id)) k["category"] = *name;
  // A count of zero or less leaves the member out, so a task that is due today carries no
  // days_overdue.
  if (e.tage_ueberfaellig > 0) k["days_overdue"] = e.tage_ueberfaellig;
  k["due"] = datum_oder_null(e.faellig);
  k["group"] = e.gruppe ? Wert(gruppe_wort(*e.gruppe)) : Wert(nullptr);
  if (e.zurueckgestellt_bis) k["hidden_until"] = e.zurueckgestellt_bis->text();
  k["id"] = e.id;
  if (e.stichtag) k["is_key_date"] = true;
  if (!e.naechster_schritt.empty()) k["next_step"] = e.naechster_schritt;
  if (e.unterpunkte_offen > 0) k["open_subtasks"] = e.unterpunkte_offen;
  // The parent member is set whenever a parent title is known; its id is null when the parent id
  // itself is absent.
  if (e.eltern_titel)
    k["parent"] = Wert{{"id", e.eltern_id ? Wert(*e.eltern_id) : Wert(nullptr)},
                       {"title", *e.eltern_titel}};
  if (const std::string* name = name_von(personen, e.person_id)) k["person"] = *name;
  // Only Hoch is written as high; every other effective priority is written as normal.
  k["priority"] = e.wirksame_prioritaet == kh_core::prioritaet::Prioritaet::Hoch ? "high" : "normal";
  // "from" is completion only for AbErledigung; every other calculation is written as due.
  if (e.intervall) {
    const auto& i = *e.intervall;
    k["repeat"] = Wert{
        {"every", i.anzahl},
        {"from", i.berechnung == kh_core::intervall::Berechnung::AbErledigung ? "completion" : "due"},
        {"paused", i.pausiert},
        {"unit", einheit_wort(i.einheit)},
    };
  }
  k["status"] = std::string(store::text(e.status));
  k["title"] = e.titel;
  return k;
}

}  // namespace kh_server::agent
