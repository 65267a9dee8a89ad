/*
 * Reads and writes rows of the kategorien table. All reads go through the one ordered list query,
 * whose rows kategorie_lesen turns into records; kategorie scans that list for an id, and creation
 * reads its new row back the same way. Creating and changing both build a full Kategorie and pass
 * it to schreiben, and a UNIQUE clash on writing becomes a message naming the name. Ordering
 * rewrites positions in one transaction and then returns the fresh list.
 */
#include "store/kategorien.h"

#include <string_view>

#include "db/transaktion.h"
#include "store/hilfe.h"
#include "store/lesen.h"
#include "store/spaltenregeln.h"

namespace kh_server::store {

using kh_core::fehlschlag;
using kh_core::json::Wert;

namespace {

// A clash of names (UNIQUE, extended code 2067) names the name; anything else is Datenbank.
Fehler schreibfehler(db::Fehler f, const std::string& name) {
  if (f.ist_eindeutig_verletzt())
    return Fehler::ungueltig("Die Kategorie \u201E" + name + "\u201C gibt es schon.");
  return Fehler(std::move(f));
}

// The daily limit is stored only above 0; 0 means "no limit".
std::optional<uint32_t> limit(std::optional<uint32_t> t) {
  // E.g. 3 stays 3, while 0 and none both give none.
  return t && *t > 0 ? t : std::nullopt;
}

db::DbErgebnis<int64_t> naechste_position(db::Verbindung& v) {
  // coalesce gives position 1 for the first category of an empty table; with positions 1, 2 and 5
  // the next is 6, and gaps stay.
  auto a = v.anweisung("SELECT coalesce(max(sortierung), 0) + 1 FROM kategorien");
  KH_TRY(a);
  auto s = a->schritt();
  KH_TRY(s);
  // An aggregate without GROUP BY always yields one row, so one step suffices before reading the
  // column.
  return a->spalte<int64_t>(0);
}

// One row of SELECT id, name, farbe, eskalation_tage, sortierung, tageslimit.
db::DbErgebnis<Kategorie> kategorie_lesen(const db::Anweisung& z, bool nachsichtig) {
  Kategorie k;
  // The reads follow the column order of the SELECT in kategorien, and each one is passed
  // nachsichtig.
  KH_TRY(spalte_in(z, 0, k.id, nachsichtig));
  KH_TRY(spalte_in(z, 1, k.name, nachsichtig));
  KH_TRY(spalte_in(z, 2, k.farbe, nachsichtig));
  KH_TRY(spalte_in(z, 3, k.eskalation_tage, nachsichtig));
  KH_TRY(spalte_in(z, 4, k.sortierung, nachsichtig));
  KH_TRY(spalte_in(z, 5, k.tageslimit, nachsichtig));
  return k;
}

db::DbErgebnis<void> schreiben(db::Verbindung& v, std::string_view sql, const Kategorie& k,
                               std::optional<int64_t> id) {
  auto a = v.anweisung(sql);
  KH_TRY(a);
  // Both SQL texts use ?1 to ?5 in this order; only the UPDATE binds the id as ?6, while the
  // INSERT passes none.
  a->binden_alle(k.name, k.farbe, k.eskalation_tage, k.sortierung, k.tageslimit);
  if (id) a->binden(6, *id);
  return a->ausfuehren();
}

}  // namespace

Wert als_json(const Kategorie& k) {
  Wert w = Wert::object();
  w["id"] = k.id;
  w["name"] = k.name;
  w["farbe"] = k.farbe ? Wert(*k.farbe) : Wert(nullptr);
  w["eskalation_tage"] = k.eskalation_tage ? Wert(*k.eskalation_tage) : Wert(nullptr);
  w["sortierung"] = k.sortierung;
  w["tageslimit"] = k.tageslimit ? Wert(*k.tageslimit) : Wert(nullptr);
  return w;
}

Ergebnis<std::vector<Kategorie>> kategorien(db::Verbindung& verbindung) {
  auto a = verbindung.anweisung(
      "SELECT id, name, farbe, eskalation_tage, sortierung, tageslimit FROM kategorien "
      "ORDER BY sortierung, name COLLATE NOCASE");
  KH_TRY(a);
  std::vector<Kategorie> liste;
  KH_TRY(a->fuer_jede_zeile([&](const db::Anweisung& z) -> db::DbErgebnis<void> {
    auto k = nachsichtig_lesen("Kategorie", z, kategorie_lesen);
    KH_TRY(k);
    liste.push_back(std::move(k).wert());
    return {};
  }));
  return liste;
}

Ergebnis<Kategorie> kategorie(db::Verbindung& verbindung, int64_t id) {
  auto liste = kategorien(verbindung);
  KH_TRY(liste);
  // One category is found by reading the whole ordered list and scanning it for the id.
  for (auto& k : liste.wert())
    if (k.id == id) return std::move(k);
  return nicht_gefunden("Kategorie");
}

Ergebnis<Kategorie> kategorie_anlegen(db::Verbindung& verbindung, const KategorieEingabe& eingabe) {
  // The name goes through the column rule of kategorien.name; a name the rule yields no text for
  // is refused before any write.
  auto name = text_nach_regel(spaltenregel("kategorien", "name"), eingabe.name);
  if (!name) return ungueltig("Bitte einen Namen eingeben.");
  Kategorie k;
  k.name = *name;
  // A given position is taken as is, even one that another category already has.
  if (eingabe.sortierung) {
    k.sortierung = *eingabe.sortierung;
  } else {
    auto pos = naechste_position(verbindung);
    KH_TRY(pos);
    k.sortierung = pos.wert();
  }
  // For a new row an absent key and null both give none, and a tageslimit of 0 gives none too.
  k.farbe = wert_von(eingabe.farbe);
  k.eskalation_tage = wert_von(eingabe.eskalation_tage);
  k.tageslimit = limit(wert_von(eingabe.tageslimit));
  auto r = schreiben(verbindung,
                     "INSERT INTO kategorien(name, farbe, eskalation_tage, sortierung, tageslimit) "
                     "VALUES(?1, ?2, ?3, ?4, ?5)",
                     k, std::nullopt);
  if (!r) return fehlschlag(schreibfehler(std::move(r).fehler(), k.name));
  // Read back by the last inserted id, so the returned record is the row as stored.
  return kategorie(verbindung, verbindung.letzte_id());
}

Ergebnis<Kategorie> kategorie_aendern(db::Verbindung& verbindung, int64_t id,
                                      const KategorieEingabe& eingabe) {
  // An unknown id fails here, before any write.
  auto gelesen = kategorie(verbindung, id);
  KH_TRY(gelesen);
  Kategorie k = std::move(gelesen).wert();
  // Without a name key the stored name is kept and not checked again.
  if (eingabe.name) {
    auto name = text_nach_regel(spaltenregel("kategorien", "name"), eingabe.name);
    if (!name) return ungueltig("Bitte einen Namen eingeben.");
    k.name = *name;
  }
  k.farbe = gemischt(eingabe.farbe, k.farbe);
  k.eskalation_tage = gemischt(eingabe.eskalation_tage, k.eskalation_tage);
  if (eingabe.sortierung) k.sortierung = *eingabe.sortierung;
  // tageslimit: an absent key keeps it, null or 0 clears it, and 5 sets 5.
  if (eingabe.tageslimit) k.tageslimit = limit(*eingabe.tageslimit);
  auto r = schreiben(verbindung,
                     "UPDATE kategorien SET name=?1, farbe=?2, eskalation_tage=?3, sortierung=?4, "
                     "tageslimit=?5 WHERE id=?6",
                     k, id);
  if (!r) return fehlschlag(schreibfehler(std::move(r).fehler(), k.name));
  // The record is returned as built here, not read back.
  return k;
}

Ergebnis<std::vector<Kategorie>> kategorien_ordnen(db::Verbindung& verbindung,
                                                   const std::vector<int64_t>& ids) {
  auto t = db::Transaktion::beginnen(verbindung);
  KH_TRY(t);
  auto a = verbindung.anweisung("UPDATE kategorien SET sortierung = ?1 WHERE id = ?2");
  KH_TRY(a);
  // position is incremented before binding, so the first listed id gets 1, and zuruecksetzen lets
  // the one prepared statement run again. A duplicate id ends with its last position, and
  // categories not listed keep theirs.
  int64_t position = 0;
  for (int64_t id : ids) {
    a->zuruecksetzen();
    a->binden_alle(++position, id);
    auto r = a->ausfuehren();
    KH_TRY(r);
  }
  // Committed before the list is read, so the returned order is the new one.
  auto c = t->festschreiben();
  KH_TRY(c);
  return kategorien(verbindung);
}

Ergebnis<void> kategorie_loeschen(db::Verbindung& verbindung, int64_t id) {
  auto a = verbindung.anweisung("DELETE FROM kategorien WHERE id=?1");
  KH_TRY(a);
  KH_TRY(a->binden(1, id).ausfuehren());
  if (verbindung.aenderungen() == 0) return nicht_gefunden("Kategorie");
  return {};
}

}  // namespace kh_server::store

namespace kh_core::json {

FormErgebnis<kh_server::store::KategorieEingabe> Leser<kh_server::store::KategorieEingabe>::lesen(
    const Wert& w, const std::string& pfad) {
  // name and sortierung are read as plain optionals; farbe, eskalation_tage and tageslimit are
  // read as Aenderung, so an explicit null stays distinct from an absent key.
  auto o = Objekt::oeffnen(w, "KategorieEingabe",
                           {"name", "farbe", "eskalation_tage", "sortierung", "tageslimit"}, pfad);
  KH_TRY(o);
  kh_server::store::KategorieEingabe e;
  auto name = o->optional<std::string>("name");
  KH_TRY(name);
  auto farbe = o->aenderung<std::string>("farbe");
  KH_TRY(farbe);
  auto eskalation = o->aenderung<uint32_t>("eskalation_tage");
  KH_TRY(eskalation);
  auto sortierung = o->optional<int64_t>("sortierung");
  KH_TRY(sortierung);
  auto tageslimit = o->aenderung<uint32_t>("tageslimit");
  KH_TRY(tageslimit);
  e.name = std::move(name).wert();
  e.farbe = std::move(farbe).wert();
  e.eskalation_tage = eskalation.wert();
  e.sortierung = sortierung.wert();
  e.tageslimit = tageslimit.wert();
  return e;
}

}  // namespace kh_core::json
