/*
 * Stores templates and their points in SQLite, reads them back and converts them to and from JSON.
 * vorlagen reads every template row ordered by name, then punkte_laden fills in each template's
 * points with one reused query. vorlage reuses that full list and picks one id. Creating and
 * changing both check the name, write the row and replace all points through punkte_schreiben
 * inside one transaction, then return the template read back. Rows are read through
 * nachsichtig_lesen, and a name already taken on write gets its own message.
 */
#include "vorlagen/vorlagen.h"

#include <utility>

#include "db/transaktion.h"
#include "gemeinsam/text.h"
#include "store/lesen.h"
#include "store/spaltenregeln.h"
#include "store/zeit.h"

namespace kh_server::vorlagen {

namespace {

using kh_core::fehlschlag;
using kh_core::json::Wert;
using kh_core::prioritaet::Prioritaet;

// SQLITE_CONSTRAINT_UNIQUE: the name is taken (NOCASE, so ASCII case does not matter).
constexpr int EINDEUTIG_VERLETZT = 2067;

const char* const LEERER_NAME = "Bitte einen Namen für die Vorlage eingeben.";

std::string name_vergeben(const std::string& name) {
  return "Eine Vorlage „" + name + "“ gibt es schon.";
}

std::string_view prioritaet_text(const std::optional<Prioritaet>& p) {
  // A missing priority is stored as the normal text, which fits the input rule that absent or null
  // means normal.
  return kh_core::prioritaet::text(p.value_or(Prioritaet::Normal));
}

// A failed write of the template row: the taken name gets its own message.
store::Fehler schreibfehler(db::Fehler f, const std::string& name) {
  // Only a SQLite unique violation is translated. Every other database fault passes through
  // unchanged as a store error.
  if (f.art == db::Fehler::Art::Sqlite && f.code == EINDEUTIG_VERLETZT)
    return store::Fehler::ungueltig(name_vergeben(name));
  return store::Fehler(std::move(f));
}

// One row of SELECT id, name, beschreibung, mitgeliefert, kategorie_id, prioritaet; with
// `nachsichtig` a value the reader refuses is taken as absent.
db::DbErgebnis<Vorlage> vorlage_lesen(const db::Anweisung& a, bool nachsichtig) {
  Vorlage t;
  std::optional<std::string> prioritaet;
  // Columns are read in the SELECT's order. When not lenient, each KH_TRY ends the read at the
  // first value the reader refuses.
  KH_TRY(store::spalte_in(a, 0, t.id, nachsichtig));
  KH_TRY(store::spalte_in(a, 1, t.name, nachsichtig));
  KH_TRY(store::spalte_in(a, 2, t.beschreibung, nachsichtig));
  KH_TRY(store::spalte_in(a, 3, t.mitgeliefert, nachsichtig));
  KH_TRY(store::spalte_in(a, 4, t.kategorie_id, nachsichtig));
  KH_TRY(store::spalte_in(a, 5, prioritaet, nachsichtig));
  // Exactly "hoch" is high; any other stored text reads as normal.
  t.prioritaet = prioritaet == std::optional<std::string>("hoch") ? Prioritaet::Hoch : Prioritaet::Normal;
  return t;
}

// One row of SELECT id, titel, abstand_anzahl, abstand_einheit of a point. An offset out of the
// column's range (or not a number) is a fault of the row; a unit that is not one of the three
// texts (or not text at all) means no offset.
db::DbErgebnis<VorlagePunkt> punkt_lesen(const db::Anweisung& a, bool nachsichtig) {
  // The rule is looked up on the first call only and kept for the rest of the process.
  static const store::Spaltenregel& ANZAHL = store::spaltenregel("vorlage_punkte", "abstand_anzahl");
  VorlagePunkt p;
  std::optional<int64_t> anzahl;
  KH_TRY(store::spalte_in(a, 1, p.titel, nachsichtig));
  // Column 0, the point's id, is not read; the order of points comes from the query.
  KH_TRY(store::spalte_in(a, 2, anzahl, nachsichtig));
  if (anzahl && !ANZAHL.erlaubt(*anzahl)) {
    // Strict mode fails the row on an out-of-range count. Lenient mode drops the count, and the
    // point then reads with no offset.
    if (!nachsichtig)
      return fehlschlag(db::Fehler{db::Fehler::Art::Bereich, 0, "abstand_anzahl außerhalb des erlaubten Bereichs", {}});
    anzahl.reset();
  }
  std::optional<std::string> einheit;
  // The unit is read outside the strict and lenient handling. Any failure to read it leaves the
  // unit absent, which makes the point have no offset.
  if (auto e = a.spalte<std::optional<std::string>>(3)) einheit = std::move(e).wert();
  // The count is narrowed to int32 only after the column rule has accepted it or it has been
  // reset.
  p.abstand = Abstand::aus(anzahl ? std::optional<int32_t>(static_cast<int32_t>(*anzahl)) : std::nullopt,
                           einheit ? std::optional<std::string_view>(*einheit) : std::nullopt);
  return p;
}

store::Ergebnis<void> punkte_laden(db::Verbindung& v, std::vector<Vorlage>& liste) {
  // One prepared statement serves all templates: it is reset and rebound for each id, not prepared
  // again.
  auto a = v.anweisung(
      "SELECT id, titel, abstand_anzahl, abstand_einheit FROM vorlage_punkte WHERE vorlage_id = ?1 "
      "ORDER BY pos, id");
  KH_TRY(a);
  for (Vorlage& t : liste) {
    a->zuruecksetzen();
    a->binden(1, t.id);
    KH_TRY(a->fuer_jede_zeile([&](const db::Anweisung& z) -> store::Ergebnis<void> {
      auto p = store::nachsichtig_lesen("Vorlagenpunkt", z, punkt_lesen);
      KH_TRY(p);
      t.punkte.push_back(std::move(p).wert());
      return {};
    }));
  }
  return kh_core::Ok{};
}

// The points of an input as stored rows, each at its place in the list.
std::vector<PunktZeile> als_zeilen(const std::vector<VorlagePunkt>& punkte) {
  std::vector<PunktZeile> zeilen;
  zeilen.reserve(punkte.size());
  for (std::size_t pos = 0; pos < punkte.size(); ++pos) {
    const VorlagePunkt& p = punkte[pos];
    // `pos` is the index in the input: points a, b, c become 0, 1, 2. The rows' `titel` views
    // point into `punkte`, so the rows are usable only while that vector lives.
    PunktZeile z{static_cast<int64_t>(pos), p.titel, std::nullopt, std::nullopt};
    if (p.abstand) {
      z.abstand_anzahl = p.abstand->anzahl;
      z.abstand_einheit = text(p.abstand->einheit);
    }
    zeilen.push_back(z);
  }
  return zeilen;
}

}  // namespace

Wert als_json(const VorlagePunkt& p) {
  Wert w = Wert::object();
  w["titel"] = p.titel;
  w["abstand"] = p.abstand ? als_json(*p.abstand) : Wert(nullptr);
  return w;
}

Wert als_json(const Vorlage& t) {
  Wert w = Wert::object();
  w["id"] = t.id;
  w["name"] = t.name;
  w["beschreibung"] = t.beschreibung;
  w["mitgeliefert"] = t.mitgeliefert;
  w["kategorie_id"] = t.kategorie_id ? Wert(*t.kategorie_id) : Wert(nullptr);
  // The priority goes out as the same text form that prioritaet_text writes to the table.
  w["prioritaet"] = std::string(kh_core::prioritaet::text(t.prioritaet));
  Wert punkte = Wert::array();
  for (const VorlagePunkt& p : t.punkte) punkte.push_back(als_json(p));
  w["punkte"] = std::move(punkte);
  return w;
}

store::Ergebnis<std::vector<Vorlage>> vorlagen(db::Verbindung& v) {
  auto a = v.anweisung(
      "SELECT id, name, beschreibung, mitgeliefert, kategorie_id, prioritaet FROM vorlagen "
      "ORDER BY name COLLATE NOCASE");
  KH_TRY(a);
  std::vector<Vorlage> liste;
  KH_TRY(a->fuer_jede_zeile([&](const db::Anweisung& z) -> store::Ergebnis<void> {
    auto t = store::nachsichtig_lesen("Vorlage", z, vorlage_lesen);
    KH_TRY(t);
    liste.push_back(std::move(t).wert());
    return {};
  }));
  // Points are loaded only after every template row has been read, in a second pass over the list.
  auto p = punkte_laden(v, liste);
  KH_TRY(p);
  return liste;
}

store::Ergebnis<Vorlage> vorlage(db::Verbindung& v, int64_t id) {
  // Every template and all its points are loaded and searched one by one, so the cost grows with
  // the whole list even when only one id is wanted.
  auto liste = vorlagen(v);
  KH_TRY(liste);
  for (Vorlage& t : liste.wert())
    if (t.id == id) return std::move(t);
  return store::nicht_gefunden("Vorlage");
}

db::DbErgebnis<void> punkte_schreiben(db::Verbindung& v, int64_t vorlage_id,
                                      std::span<const PunktZeile> punkte) {
  // Delete, then insert. Because this runs in the caller's transaction, a failed insert lets that
  // transaction keep the old points.
  auto weg = v.anweisung("DELETE FROM vorlage_punkte WHERE vorlage_id = ?1");
  KH_TRY(weg);
  KH_TRY(weg->binden(1, vorlage_id).ausfuehren());

  auto neu = v.anweisung(
      "INSERT INTO vorlage_punkte(vorlage_id, pos, titel, abstand_anzahl, abstand_einheit) "
      "VALUES(?1, ?2, ?3, ?4, ?5)");
  KH_TRY(neu);
  // Example: titles "A", "  ", "B" at positions 0, 1, 2 store A at 0 and B at 2.
  for (const PunktZeile& p : punkte) {
    const std::string_view titel = kh_core::text::trimmen(p.titel);
    if (titel.empty()) continue;  // its position stays unused
    neu->zuruecksetzen();
    neu->binden_alle(vorlage_id, p.pos, titel, p.abstand_anzahl, p.abstand_einheit);
    KH_TRY(neu->ausfuehren());
  }
  return kh_core::Ok{};
}

store::Ergebnis<Vorlage> vorlage_anlegen(db::Verbindung& v, const VorlageEingabe& eingabe) {
  // Whatever the column rule refuses is reported with the empty-name message.
  const auto gelesen = store::text_nach_regel(store::spaltenregel("vorlagen", "name"), eingabe.name);
  if (!gelesen) return store::ungueltig(LEERER_NAME);
  const std::string& name = *gelesen;

  // The row and its points are written in one transaction, so a failed point insert leaves no
  // template without its points.
  auto tx = db::Transaktion::beginnen(v);
  KH_TRY(tx);
  auto a = v.anweisung(
      "INSERT INTO vorlagen(name, beschreibung, erstellt, kategorie_id, prioritaet) "
      "VALUES(?1, ?2, ?3, ?4, ?5)");
  KH_TRY(a);
  // The description is stored trimmed, and `erstellt` is set to the current time; this happens
  // only on creation.
  a->binden_alle(name, kh_core::text::trimmen(eingabe.beschreibung), store::jetzt_rfc3339(),
                 eingabe.kategorie_id, prioritaet_text(eingabe.prioritaet));
  // A failed write goes through schreibfehler, so a duplicate name (ASCII case ignored) reports
  // the name instead of a database fault.
  if (auto r = a->ausfuehren(); !r) return fehlschlag(schreibfehler(std::move(r).fehler(), name));
  // The id is taken right after the template insert and before punkte_schreiben inserts rows of
  // its own.
  const int64_t id = v.letzte_id();

  KH_TRY(punkte_schreiben(v, id, als_zeilen(eingabe.punkte)));
  KH_TRY(tx->festschreiben());
  // Read back after the commit, so the result shows the stored, trimmed values and the points in
  // stored order.
  return vorlage(v, id);
}

store::Ergebnis<Vorlage> vorlage_aendern(db::Verbindung& v, int64_t id,
                                         const VorlageEingabe& eingabe) {
  // Existence is checked first, so an unknown id gives NichtGefunden instead of an UPDATE that
  // changes no row.
  KH_TRY(vorlage(v, id));
  const auto gelesen = store::text_nach_regel(store::spaltenregel("vorlagen", "name"), eingabe.name);
  if (!gelesen) return store::ungueltig(LEERER_NAME);
  const std::string& name = *gelesen;

  auto tx = db::Transaktion::beginnen(v);
  KH_TRY(tx);
  // The body replaces the whole template; mitgeliefert and erstellt stay.
  auto a = v.anweisung(
      "UPDATE vorlagen SET name = ?1, beschreibung = ?2, kategorie_id = ?4, prioritaet = ?5 "
      "WHERE id = ?3");
  KH_TRY(a);
  // Values are bound in placeholder order ?1 to ?5, which is why `id` comes third although the SQL
  // names it last.
  a->binden_alle(name, kh_core::text::trimmen(eingabe.beschreibung), id, eingabe.kategorie_id,
                 prioritaet_text(eingabe.prioritaet));
  if (auto r = a->ausfuehren(); !r) return fehlschlag(schreibfehler(std::move(r).fehler(), name));

  // The points are deleted and rewritten even when the list is unchanged.
  KH_TRY(punkte_schreiben(v, id, als_zeilen(eingabe.punkte)));
  KH_TRY(tx->festschreiben());
  return vorlage(v, id);
}

store::Ergebnis<void> vorlage_loeschen(db::Verbindung& v, int64_t id) {
  // The points go with it (ON DELETE CASCADE); the delete trigger leaves a tombstone for sync.
  auto a = v.anweisung("DELETE FROM vorlagen WHERE id = ?1");
  KH_TRY(a);
  KH_TRY(a->binden(1, id).ausfuehren());
  // If no row was deleted, the id was unknown.
  if (v.aenderungen() == 0) return store::nicht_gefunden("Vorlage");
  return kh_core::Ok{};
}

}  // namespace kh_server::vorlagen

namespace kh_core::json {

using kh_server::store::Abstand;
using kh_server::vorlagen::VorlageEingabe;
using kh_server::vorlagen::VorlagePunkt;

FormErgebnis<VorlagePunkt> Leser<VorlagePunkt>::lesen(const Wert& w, const std::string& pfad) {
  auto o = Objekt::oeffnen(w, "VorlagePunkt", {"titel", "abstand"}, pfad);
  KH_TRY(o);
  auto titel = o->pflicht<std::string>("titel");
  KH_TRY(titel);
  auto abstand = o->optional<Abstand>("abstand");
  KH_TRY(abstand);
  return VorlagePunkt{std::move(titel).wert(), abstand.wert()};
}

FormErgebnis<VorlageEingabe> Leser<VorlageEingabe>::lesen(const Wert& w, const std::string& pfad) {
  auto o = Objekt::oeffnen(w, "VorlageEingabe",
                           {"name", "beschreibung", "kategorie_id", "prioritaet", "punkte"}, pfad);
  KH_TRY(o);
  VorlageEingabe e;
  auto name = o->pflicht<std::string>("name");
  KH_TRY(name);
  e.name = std::move(name).wert();
  // A missing description reads as the empty string and missing points as an empty list. Both are
  // then written as given, replacing what was stored.
  auto beschreibung = o->oder<std::string>("beschreibung", "");
  KH_TRY(beschreibung);
  e.beschreibung = std::move(beschreibung).wert();
  auto kategorie = o->optional<int64_t>("kategorie_id");
  KH_TRY(kategorie);
  e.kategorie_id = kategorie.wert();
  auto prioritaet = o->optional<kh_core::prioritaet::Prioritaet>("prioritaet");
  KH_TRY(prioritaet);
  e.prioritaet = prioritaet.wert();
  auto punkte = o->oder<std::vector<VorlagePunkt>>("punkte", {});
  KH_TRY(punkte);
  e.punkte = std::move(punkte).wert();
  return e;
}

}  // namespace kh_core::json
