/*
 * Reads and writes the people table for the store. personen() reads every row through
 * person_lesen, ordered archived last and then by name, and person() picks one id out of that
 * whole list. Creating trims and checks the name by its column rule, inserts the row, then reads
 * it back by the last inserted id. Changing reads the stored person, merges the given fields into
 * it and writes all columns back.
 */
#include "store/personen.h"

#include "store/hilfe.h"
#include "store/lesen.h"
#include "store/spaltenregeln.h"
#include "store/zeit.h"

namespace kh_server::store {

using kh_core::fehlschlag;
using kh_core::json::Wert;

namespace {

// One row of SELECT id, name, farbe, archiviert.
db::DbErgebnis<Person> person_lesen(const db::Anweisung& z, bool nachsichtig) {
  // Columns are read by position, so this order must match the SELECT list: id, name, farbe,
  // archiviert.
  Person p;
  KH_TRY(spalte_in(z, 0, p.id, nachsichtig));
  KH_TRY(spalte_in(z, 1, p.name, nachsichtig));
  KH_TRY(spalte_in(z, 2, p.farbe, nachsichtig));
  KH_TRY(spalte_in(z, 3, p.archiviert, nachsichtig));
  return p;
}

}  // namespace

Wert als_json(const Person& p) {
  Wert w = Wert::object();
  w["id"] = p.id;
  w["name"] = p.name;
  w["farbe"] = p.farbe ? Wert(*p.farbe) : Wert(nullptr);
  w["archiviert"] = p.archiviert;
  return w;
}

Ergebnis<std::vector<Person>> personen(db::Verbindung& verbindung) {
  auto a = verbindung.anweisung(
      "SELECT id, name, farbe, archiviert FROM personen ORDER BY archiviert, name COLLATE NOCASE");
  KH_TRY(a);
  std::vector<Person> liste;
  KH_TRY(a->fuer_jede_zeile([&](const db::Anweisung& z) -> db::DbErgebnis<void> {
    auto p = nachsichtig_lesen("Person", z, person_lesen);
    KH_TRY(p);
    liste.push_back(std::move(p).wert());
    return {};
  }));
  return liste;
}

Ergebnis<Person> person(db::Verbindung& verbindung, int64_t id) {
  // One person costs a full read of the table; an id absent from the list gives NichtGefunden.
  auto liste = personen(verbindung);
  KH_TRY(liste);
  for (auto& p : liste.wert())
    if (p.id == id) return std::move(p);
  return nicht_gefunden("Person");
}

Ergebnis<Person> person_anlegen(db::Verbindung& verbindung, const PersonEingabe& eingabe) {
  // text_nach_regel trims the name and refuses a missing one or, since the name rule is
  // nicht_leer, a blank one such as "  ".
  auto name = text_nach_regel(spaltenregel("personen", "name"), eingabe.name);
  if (!name) return ungueltig("Bitte einen Namen eingeben.");
  auto r = verbindung.ausfuehren_mit(
      "INSERT INTO personen(name, farbe, erstellt) VALUES(?1, ?2, ?3)", *name,
      wert_von(eingabe.farbe), jetzt());
  KH_TRY(r);
  // Reading the row back returns the values as stored, including the trimmed name.
  return person(verbindung, verbindung.letzte_id());
}

Ergebnis<Person> person_aendern(db::Verbindung& verbindung, int64_t id,
                                const PersonEingabe& eingabe) {
  auto gelesen = person(verbindung, id);
  KH_TRY(gelesen);
  Person p = std::move(gelesen).wert();
  if (eingabe.name) {
    auto name = text_nach_regel(spaltenregel("personen", "name"), eingabe.name);
    if (!name) return ungueltig("Bitte einen Namen eingeben.");
    p.name = *name;
  }
  p.farbe = gemischt(eingabe.farbe, p.farbe);
  if (eingabe.archiviert) p.archiviert = *eingabe.archiviert;
  // All three columns are written even when only one key was given; person() above has already
  // refused an unknown id.
  auto r = verbindung.ausfuehren_mit(
      "UPDATE personen SET name=?1, farbe=?2, archiviert=?3 WHERE id=?4", p.name, p.farbe,
      p.archiviert, id);
  KH_TRY(r);
  return p;
}

}  // namespace kh_server::store

namespace kh_core::json {

FormErgebnis<kh_server::store::PersonEingabe> Leser<kh_server::store::PersonEingabe>::lesen(
    const Wert& w, const std::string& pfad) {
  auto o = Objekt::oeffnen(w, "PersonEingabe", {"name", "farbe", "archiviert"}, pfad);
  KH_TRY(o);
  auto name = o->optional<std::string>("name");
  KH_TRY(name);
  auto farbe = o->aenderung<std::string>("farbe");
  KH_TRY(farbe);
  auto archiviert = o->optional<bool>("archiviert");
  KH_TRY(archiviert);
  return kh_server::store::PersonEingabe{std::move(name).wert(), std::move(farbe).wert(),
                                         archiviert.wert()};
}

}  // namespace kh_core::json
