/*
 * Turns a foreign file into a preview, and a chosen list of rows into entries. The preview parses
 * the text under the row cap, loads the lower-cased titles of open entries once and flags each row
 * whose lower-cased title is among them. The import first loads existing category and person names
 * into two Namensliste maps. Then, row by row and inside one transaction, it resolves the parent
 * from the ids of rows already created, finds or creates the named category and person, and
 * creates the entry. The JSON reader only counts an overlong row list, and importieren then
 * refuses it.
 */
#include "store/import.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "db/transaktion.h"
#include "gemeinsam/text.h"
#include "import/lesen.h"
#include "store/eingabe.h"
#include "store/eintrag_schreiben.h"
#include "store/kategorien.h"
#include "store/personen.h"

namespace kh_server::store {

namespace {

using kh_core::import::Format;
using kh_core::import::ImportEintrag;
using Wert = kh_core::json::Wert;

// The return after the switch serves a Format value outside the four cases, which then gets the
// CSV label.
std::string_view quelle(Format f) {
  switch (f) {
    case Format::Csv: return "Import CSV";
    case Format::Ics: return "Import Kalender";
    case Format::Todoist: return "Import Todoist";
    case Format::Evernote: return "Import Evernote";
  }
  return "Import CSV";
}

// Lower-cased titles of every open entry (sub-items included; done and trashed ones not).
Ergebnis<std::unordered_set<std::string>> offene_titel(db::Verbindung& v) {
  auto a = v.anweisung("SELECT titel FROM eintraege WHERE status = 'offen'");
  KH_TRY(a);
  std::unordered_set<std::string> titel;
  KH_TRY(a->fuer_jede_zeile([&](const db::Anweisung& z) -> db::DbErgebnis<void> {
    auto t = z.spalte<std::string>(0);
    KH_TRY(t);
    titel.insert(kh_core::text::klein(t.wert()));
    return {};
  }));
  return titel;
}

// Names (lower-cased) to ids; created names join the map so later rows find them.
class Namensliste {
 public:
  // insert_or_assign lets a later name with the same lower-cased spelling replace the earlier id;
  // stored names are unique only with exact comparison, so of "Arbeit" and "arbeit" the one loaded
  // last wins.
  void eintragen(const std::string& name, int64_t id) {
    ids_.insert_or_assign(kh_core::text::klein(name), id);
  }
  // The query is lower-cased the same way, so a row naming "arbeit" reuses an existing "Arbeit"
  // instead of creating another.
  std::optional<int64_t> finden(std::string_view name) const {
    auto it = ids_.find(kh_core::text::klein(name));
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::unordered_map<std::string, int64_t> ids_;
};

// The id of the named category or person, created when missing; none for a blank name.
template <class Anlegen>
Ergebnis<std::optional<int64_t>> finden_oder_anlegen(const std::optional<std::string>& roh,
                                                     Namensliste& liste,
                                                     std::vector<std::string>& neu,
                                                     Anlegen&& anlegen) {
  if (!roh) return std::optional<int64_t>{};
  // Trimmed before the lookup, so " Arbeit " matches "Arbeit"; a name of only white space counts
  // as absent.
  std::string name(kh_core::text::trimmen(*roh));
  if (name.empty()) return std::optional<int64_t>{};
  if (auto id = liste.finden(name)) return id;
  auto angelegt = anlegen(name);
  KH_TRY(angelegt);
  // Later rows naming this name in any case find the id in the map, so each new name is created
  // and reported once.
  neu.push_back(angelegt->name);
  liste.eintragen(name, angelegt->id);
  return std::optional<int64_t>{angelegt->id};
}

template <class T>
kh_core::json::Aenderung<T> setzen_wenn(const std::optional<T>& wert) {
  // Absent input gives the default Aenderung, an absent key, and a value gives a set key; a
  // clearing null is never produced.
  if (!wert) return {};
  return kh_core::json::Aenderung<T>{wert};
}

EintragEingabe eingabe_fuer(const ImportEintrag& z, Format format, std::optional<int64_t> eltern,
                            std::optional<int64_t> kategorie, std::optional<int64_t> person) {
  EintragEingabe e;
  e.titel = z.titel;
  e.beschreibung = z.beschreibung;
  e.quelle = std::string(quelle(format));
  e.prioritaet =
      z.hoch ? kh_core::prioritaet::Prioritaet::Hoch : kh_core::prioritaet::Prioritaet::Normal;
  e.eltern_id = setzen_wenn(eltern);
  e.kategorie_id = setzen_wenn(kategorie);
  e.person_id = setzen_wenn(person);
  e.faellig = setzen_wenn(z.faellig);
  e.link = setzen_wenn(z.link);
  // A recurrence needs both count and unit; a row with only one of them gets none.
  if (z.intervall_anzahl && z.intervall_einheit) {
    IntervallDaten iv;
    iv.anzahl = *z.intervall_anzahl;
    iv.einheit = *z.intervall_einheit;
    // Either flag makes the next date count from completion; with neither it counts from the due
    // date.
    iv.berechnung = z.zuletzt || z.ab_erledigung ? kh_core::intervall::Berechnung::AbErledigung
                                                 : kh_core::intervall::Berechnung::FixAbFaelligkeit;
    e.intervall = kh_core::json::Aenderung<IntervallDaten>{iv};
  }
  return e;
}

}  // namespace

Wert als_json(const VorschauEintrag& e) {
  Wert w = kh_core::import::als_json(e.eintrag);
  w["doppelt"] = e.doppelt;
  return w;
}

Wert als_json(const ImportVorschau& v) {
  Wert w = Wert::object();
  w["format"] = kh_core::import::als_json(v.format);
  Wert eintraege = Wert::array();
  for (const auto& e : v.eintraege) eintraege.push_back(als_json(e));
  w["eintraege"] = std::move(eintraege);
  Wert spalten = Wert::array();
  for (const auto& [kopf, feld] : v.spalten) spalten.push_back(Wert::array({kopf, feld}));
  w["spalten"] = std::move(spalten);
  w["hinweise"] = v.hinweise;
  return w;
}

Wert als_json(const ImportErgebnis& e) {
  Wert w = Wert::object();
  w["angelegt"] = static_cast<uint64_t>(e.angelegt);
  w["kategorien_neu"] = e.kategorien_neu;
  w["personen_neu"] = e.personen_neu;
  return w;
}

Ergebnis<ImportVorschau> import_vorschau(db::Verbindung& verbindung, std::string_view text,
                                         std::string_view dateiname, Datum heute) {
  // Rows past the limit are counted but not kept: a file of millions of tiny lines would
  // otherwise take gigabytes while the connection is locked.
  auto gelesen = kh_core::import::lesen(text, dateiname, heute, IMPORT_HOECHSTENS);
  // So a file of 5001 rows is refused naming 5001, while exactly 5000 rows pass.
  if (gelesen.anzahl > IMPORT_HOECHSTENS) {
    return ungueltig("Die Datei enthält " + std::to_string(gelesen.anzahl) +
                     " Einträge – höchstens " + std::to_string(IMPORT_HOECHSTENS) +
                     " auf einmal.");
  }
  auto titel = offene_titel(verbindung);
  KH_TRY(titel);
  ImportVorschau v;
  v.format = gelesen.format;
  v.spalten = std::move(gelesen.spalten);
  v.hinweise = std::move(gelesen.hinweise);
  v.eintraege.reserve(gelesen.eintraege.size());
  for (auto& e : gelesen.eintraege) {
    // E.g. a row "Einkaufen" is flagged when an open entry is titled "einkaufen"; done or trashed
    // entries never flag it, and flagged rows stay in the preview.
    bool doppelt = titel->contains(kh_core::text::klein(e.titel));
    v.eintraege.push_back({std::move(e), doppelt});
  }
  return v;
}

Ergebnis<ImportErgebnis> importieren(db::Verbindung& verbindung, ImportEingabe eingabe,
                                     Datum heute) {
  // zu_viele is set by the JSON reader for a list over the cap, and the size check also covers a
  // list built any other way; both refusals come before the transaction.
  if (eingabe.zu_viele > 0 || eingabe.eintraege.size() > IMPORT_HOECHSTENS) {
    return ungueltig("Höchstens " + std::to_string(IMPORT_HOECHSTENS) + " Einträge auf einmal.");
  }
  if (eingabe.eintraege.empty()) return ungueltig("Keine Einträge ausgewählt.");
  // Every early return below happens before festschreiben at the end.
  auto transaktion = db::Transaktion::beginnen(verbindung);
  KH_TRY(transaktion);

  Namensliste kategorien_map, personen_map;
  auto ks = kategorien(verbindung);
  KH_TRY(ks);
  for (const auto& k : *ks) kategorien_map.eintragen(k.name, k.id);
  auto ps = personen(verbindung);
  KH_TRY(ps);
  for (const auto& p : *ps) personen_map.eintragen(p.name, p.id);

  ImportErgebnis ergebnis;
  std::vector<int64_t> ids;
  ids.reserve(eingabe.eintraege.size());
  for (std::size_t i = 0; i < eingabe.eintraege.size(); ++i) {
    const ImportEintrag& z = eingabe.eintraege[i];
    std::optional<int64_t> eltern;
    // eltern may point only to an earlier row. Each finished pass pushes exactly one id, so ids[k]
    // is the new id of row k. E.g. row 1 with eltern 0 becomes a sub-item of ids[0]; an index
    // equal to or past i is ignored and the row is created at the top level.
    if (z.eltern && *z.eltern < i) eltern = ids[*z.eltern];
    auto kategorie = finden_oder_anlegen(
        z.kategorie, kategorien_map, ergebnis.kategorien_neu, [&](const std::string& name) {
          KategorieEingabe k;
          k.name = name;
          // Categories created by an import escalate after 14 days; an Aenderung holding a value
          // is a set key.
          k.eskalation_tage = kh_core::json::Aenderung<uint32_t>{std::optional<uint32_t>{14}};
          return kategorie_anlegen(verbindung, k);
        });
    KH_TRY(kategorie);
    auto person = finden_oder_anlegen(z.person, personen_map, ergebnis.personen_neu,
                                      [&](const std::string& name) {
                                        PersonEingabe p;
                                        p.name = name;
                                        return person_anlegen(verbindung, p);
                                      });
    KH_TRY(person);
    auto angelegt = eintrag_anlegen(
        verbindung, eingabe_fuer(z, eingabe.format, eltern, *kategorie, *person), heute);
    if (!angelegt) {
      const Fehler& f = angelegt.fehler();
      // A refusal of the row's content is prefixed with its quoted title, so the message says
      // which row failed; other errors pass through unchanged.
      if (f.art() == Fehler::Art::Ungueltig) {
        return ungueltig("„" + z.titel + "“: " + f.inhalt());
      }
      return kh_core::fehlschlag(std::move(angelegt).fehler());
    }
    ids.push_back(angelegt->id);
    ++ergebnis.angelegt;
  }
  KH_TRY(transaktion->festschreiben());
  return ergebnis;
}

}  // namespace kh_server::store

namespace kh_core::json {

FormErgebnis<kh_server::store::ImportEingabe> Leser<kh_server::store::ImportEingabe>::lesen(
    const Wert& w, const std::string& pfad) {
  auto o = Objekt::oeffnen(w, "ImportEingabe", {"format", "eintraege"}, pfad);
  KH_TRY(o);
  auto format = o->pflicht<import::Format>("format");
  KH_TRY(format);
  // Counted before any row is built: millions of tiny rows would take gigabytes as records.
  if (const Wert* liste = o->roh("eintraege"); liste && ist_liste(*liste)) {
    // Only the array's length is taken here. Above the cap no row is parsed, and the input carries
    // an empty list with zu_viele = n. A missing or non-list key falls through to pflicht, which
    // reports it.
    if (const std::size_t n = anzahl(*liste); n > kh_server::store::IMPORT_HOECHSTENS)
      return kh_server::store::ImportEingabe{*format, {}, n};
  }
  auto eintraege = o->pflicht<std::vector<import::ImportEintrag>>("eintraege");
  KH_TRY(eintraege);
  return kh_server::store::ImportEingabe{*format, std::move(eintraege).wert(), 0};
}

}  // namespace kh_core::json
