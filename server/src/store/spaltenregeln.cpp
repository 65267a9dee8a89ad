#include "store/spaltenregeln.h"

#include <initializer_list>

#include "gemeinsam/datum.h"
#include "gemeinsam/json.h"
#include "gemeinsam/text.h"
#include "store/eintrag.h"

namespace kh_server::store {

namespace {

using Art = Spaltenregel::Art;
using Wertart = Spaltenwert::Art;

constexpr int64_t U32 = std::numeric_limits<uint32_t>::max();
constexpr int64_t I32_MIN = std::numeric_limits<int32_t>::min();
constexpr int64_t I32_MAX = std::numeric_limits<int32_t>::max();

// The count of a recurrence and the months of a season pause: what the page, the tools and the
// import offer, and what the recurrence arithmetic stays within.
constexpr int64_t INTERVALL_HOECHSTENS = 999;

Spaltenregel text(std::string_view s) { return {s, Art::Text}; }
// A text the row cannot be without; `nicht_leer` where a blank one is refused as well.
Spaltenregel pflichttext(std::string_view s, bool nicht_leer = false) {
  return {s, Art::Text, false, true, nicht_leer};
}
Spaltenregel datum(std::string_view s, bool null_erlaubt, bool pflicht = false) {
  return {s, Art::Datum, null_erlaubt, pflicht};
}
Spaltenregel ganz(std::string_view s, bool null_erlaubt, int64_t min, int64_t max, bool pflicht = false) {
  return {s, Art::Ganz, null_erlaubt, pflicht, false, min, max};
}
// 0 or 1 as the store writes its flags: the lists and counters test a flag with "= 1" or "= 0"
// while the reader takes any integer but 0 as set, so another value would mean both.
Spaltenregel flagge(std::string_view s) { return {s, Art::Ganz, false, false, false, 0, 1}; }
Spaltenregel auswahl(std::string_view s, bool null_erlaubt, std::initializer_list<std::string_view> w) {
  return {s, Art::Auswahl, null_erlaubt, false, false, Spaltenregel{}.min, Spaltenregel{}.max,
          std::vector<std::string_view>(w)};
}
// References travel as the uid of the row they name, under the member `<name>_uid`.
Spaltenregel verweis(std::string_view s, bool pflicht = false) { return {s, Art::Verweis, !pflicht, pflicht}; }

const std::vector<Spaltenregel>& eintraege() {
  static const auto& r = *new std::vector<Spaltenregel>{
      pflichttext("titel", true), text("beschreibung"), text("stand"), text("naechster_schritt"),
      text("quelle"), pflichttext("erstellt"), pflichttext("geaendert"),
      auswahl("prioritaet", false, {"normal", "hoch"}),
      auswahl("status", false, {"offen", "erledigt", "geloescht"}),
      // The status an entry in the trash goes back to.
      auswahl("status_vorher", true, {"offen", "erledigt"}),
      auswahl("iv_einheit", true, {"tage", "wochen", "monate", "jahre"}),
      auswahl("iv_berechnung", true, {"fix_ab_faelligkeit", "ab_erledigung"}),
      datum("faellig", true), datum("zurueckgestellt_bis", true), datum("iv_anker", true),
      datum("erledigt_am", true),
      ganz("iv_anzahl", true, 1, INTERVALL_HOECHSTENS), ganz("iv_pause_von", true, 1, 12),
      ganz("iv_pause_bis", true, 1, 12), flagge("iv_pausiert"),
      ganz("abstand_anzahl", true, I32_MIN, I32_MAX), {"bestellung", Art::Bestellung, true},
      verweis("eltern_uid"), verweis("kategorie_uid"), verweis("person_uid")};
  return r;
}

// What the store writes together: completing sets the day with the status (restoring from the
// trash brings a kept "erledigt" back, so that needs the day as well), the trash its time stamp
// (its order), a recurrence all of its columns (the reader needs unit and way of counting). Its
// due date is the store's own rule (intervall_verstoss).
const std::vector<Querregel>& eintraege_quer() {
  static const auto& r = *new std::vector<Querregel>{
      {"status", "erledigt", "erledigt_am"}, {"status_vorher", "erledigt", "erledigt_am"},
      {"status", "geloescht", "geloescht_am"}, {"iv_anzahl", "", "iv_einheit"},
      {"iv_anzahl", "", "iv_berechnung"}};
  return r;
}

const std::vector<Spaltenregel>& erledigungen() {
  static const auto& r = *new std::vector<Spaltenregel>{
      datum("datum", false, true), datum("faellig_war", true), datum("naechster", true), text("notiz"),
      pflichttext("erstellt"), flagge("rueckgaengig"), {"wert", Art::Zahl, true},
      // A completion belongs to an entry: it is never stored without one.
      verweis("eintrag_uid", true), verweis("person_uid")};
  return r;
}

const std::vector<Spaltenregel>& kategorien() {
  static const auto& r = *new std::vector<Spaltenregel>{
      pflichttext("name", true), ganz("eskalation_tage", true, 0, U32), ganz("tageslimit", true, 0, U32),
      ganz("sortierung", false, Spaltenregel{}.min, Spaltenregel{}.max)};
  return r;
}

const std::vector<Spaltenregel>& personen() {
  static const auto& r = *new std::vector<Spaltenregel>{pflichttext("name", true), flagge("archiviert"),
                                                        pflichttext("erstellt")};
  return r;
}

const std::vector<Spaltenregel>& vorlagen() {
  static const auto& r = *new std::vector<Spaltenregel>{
      pflichttext("name", true), text("beschreibung"), flagge("mitgeliefert"), pflichttext("erstellt"),
      auswahl("prioritaet", false, {"normal", "hoch"}), verweis("kategorie_uid"),
      {"punkte", Art::Punkte, true}};
  return r;
}

// A point with a blank title is left out by the writer, so a blank title is no fault here; a
// unit the reader does not know reads as no offset.
const std::vector<Spaltenregel>& vorlage_punkte() {
  static const auto& r = *new std::vector<Spaltenregel>{
      ganz("pos", false, Spaltenregel{}.min, Spaltenregel{}.max, true), pflichttext("titel"),
      ganz("abstand_anzahl", true, I32_MIN, I32_MAX), {"abstand_einheit", Art::Text, true}};
  return r;
}

// A member of a point as the value of its column; a boolean or a nested value is none of the
// kinds a point's column takes.
Spaltenwert als_spaltenwert(const kh_core::json::Wert& w) {
  if (w.is_null()) return {};
  const bool zu_gross =
      w.is_number_unsigned() && w.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (w.is_number_integer() && !zu_gross) return {Wertart::Ganz, w.get<int64_t>(), 0, {}};
  if (w.is_number()) return {Wertart::Real, 0, w.get<double>(), {}};
  if (w.is_string()) return {Wertart::Text, 0, 0, w.get_ref<const std::string&>()};
  return {Wertart::Json, 0, 0, {}};
}

// Each point by the rules of vorlage_punkte. The points' writer takes a title or a unit only as
// a JSON string: there is no column here to keep a number as text.
bool punkte_erlaubt(std::string_view text) {
  const auto w = kh_core::json::Wert::parse(text, nullptr, false);
  if (w.is_discarded() || !w.is_array()) return false;
  for (const auto& p : w) {
    if (!p.is_object()) return false;
    for (const Spaltenregel& r : vorlage_punkte()) {
      auto m = p.find(r.spalte);
      if (m == p.end()) {
        if (r.pflicht) return false;
        continue;
      }
      const Spaltenwert wert = als_spaltenwert(*m);
      if (r.art == Art::Text && wert.art != Wertart::Text && wert.art != Wertart::Null) return false;
      if (!r.erlaubt(wert)) return false;
    }
  }
  return true;
}

// An order its reader takes: members in any order, missing texts and lists as empty, members it
// does not know (a later release's) ignored. The text is kept as it came, so a row passed on
// keeps what a newer device wrote into it and every device holds the same bytes for one stamp.
bool bestellung_erlaubt(std::string_view text) { return bestellung_aus_text(text).has_value(); }

std::string zeigen(const Spaltenwert& w) {
  switch (w.art) {
    case Wertart::Null: return "null";
    case Wertart::Ganz: return std::to_string(w.ganz);
    case Wertart::Real: return kh_core::json::Wert(w.real).dump();
    case Wertart::Text: return kh_core::json::schreiben(kh_core::json::Wert(std::string(w.text)));
    case Wertart::Json: return std::string(w.text.substr(0, 60));
  }
  return {};
}

std::string genannt(std::string_view spalte) { return "„" + std::string(spalte) + "“"; }

}  // namespace

bool Spaltenregel::erlaubt(std::string_view t) const {
  switch (art) {
    case Art::Datum: return kh_core::Datum::lesen(t).has_value();
    case Art::Auswahl:
      for (std::string_view w : werte)
        if (w == t) return true;
      return false;
    case Art::Text: return !nicht_leer || !kh_core::text::trimmen(t).empty();
    case Art::Verweis: return true;
    case Art::Bestellung: return bestellung_erlaubt(t);
    case Art::Ganz:
    case Art::Zahl:
    case Art::Punkte: return false;
  }
  return false;
}

bool Spaltenregel::erlaubt(const Spaltenwert& w) const {
  if (w.art == Wertart::Null) return null_erlaubt;
  switch (art) {
    case Art::Text: return w.art == Wertart::Text ? erlaubt(w.text) : !nicht_leer;
    case Art::Datum:
    case Art::Auswahl:
    case Art::Verweis:
    case Art::Bestellung: return w.art == Wertart::Text && erlaubt(w.text);
    case Art::Ganz: return w.art == Wertart::Ganz && erlaubt(w.ganz);
    case Art::Zahl: return w.art == Wertart::Ganz || w.art == Wertart::Real;
    case Art::Punkte: return w.art == Wertart::Json && punkte_erlaubt(w.text);
  }
  return false;
}

std::optional<std::string> text_nach_regel(const Spaltenregel& regel, const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view getrimmt = kh_core::text::trimmen(*text);
  if (!regel.erlaubt(getrimmt)) return std::nullopt;
  return std::string(getrimmt);
}

const std::vector<Spaltenregel>& spaltenregeln(std::string_view tabelle) {
  static const auto& keine = *new std::vector<Spaltenregel>;
  if (tabelle == "eintraege") return eintraege();
  if (tabelle == "erledigungen") return erledigungen();
  if (tabelle == "kategorien") return kategorien();
  if (tabelle == "personen") return personen();
  if (tabelle == "vorlagen") return vorlagen();
  if (tabelle == "vorlage_punkte") return vorlage_punkte();
  return keine;
}

const Spaltenregel& spaltenregel(std::string_view tabelle, std::string_view spalte) {
  static const auto& frei = *new Spaltenregel{"", Art::Text, true};
  for (const Spaltenregel& r : spaltenregeln(tabelle))
    if (r.spalte == spalte) return r;
  return frei;
}

const std::vector<Querregel>& querregeln(std::string_view tabelle) {
  static const auto& keine = *new std::vector<Querregel>;
  if (tabelle == "eintraege") return eintraege_quer();
  return keine;
}

std::optional<std::string> zeile_verstoss(std::string_view tabelle, const Zeilenwert& wert) {
  for (const Spaltenregel& r : spaltenregeln(tabelle)) {
    const std::optional<Spaltenwert> w = wert(r.spalte);
    if (!w) {
      if (r.pflicht) return genannt(r.spalte) + " fehlt";
      continue;
    }
    if (!r.erlaubt(*w)) return genannt(r.spalte) + ": " + zeigen(*w);
  }
  const auto gesetzt = [&](std::string_view spalte) {
    std::optional<Spaltenwert> w = wert(spalte);
    if (w && w->art == Wertart::Null) w.reset();
    return w;
  };
  for (const Querregel& q : querregeln(tabelle)) {
    const std::optional<Spaltenwert> w = gesetzt(q.spalte);
    if (!w || (!q.wert.empty() && (w->art != Wertart::Text || w->text != q.wert))) continue;
    if (!gesetzt(q.braucht)) return genannt(q.spalte) + ": " + zeigen(*w) + " ohne " + genannt(q.braucht);
  }
  if (tabelle != "eintraege") return std::nullopt;
  // The single values have passed: a count and the months are integers within their ranges.
  const std::optional<Spaltenwert> anzahl = gesetzt("iv_anzahl");
  if (!anzahl) return std::nullopt;
  const std::optional<Spaltenwert> von = gesetzt("iv_pause_von");
  const std::optional<Spaltenwert> bis = gesetzt("iv_pause_bis");
  return intervall_verstoss(anzahl->ganz, gesetzt("faellig").has_value(),
                            von ? std::optional<int64_t>(von->ganz) : std::nullopt,
                            bis ? std::optional<int64_t>(bis->ganz) : std::nullopt);
}

std::optional<std::string> intervall_verstoss(int64_t anzahl, bool hat_faellig,
                                              std::optional<int64_t> pause_von,
                                              std::optional<int64_t> pause_bis) {
  static const Spaltenregel& ANZAHL = spaltenregel("eintraege", "iv_anzahl");
  static const Spaltenregel& VON = spaltenregel("eintraege", "iv_pause_von");
  static const Spaltenregel& BIS = spaltenregel("eintraege", "iv_pause_bis");
  if (!hat_faellig) return "Ein Intervall braucht einen Fälligkeitstermin, ab dem es zählt.";
  if (anzahl < ANZAHL.min) return "Das Intervall muss mindestens " + std::to_string(ANZAHL.min) + " sein.";
  if (anzahl > ANZAHL.max) return "Das Intervall darf höchstens " + std::to_string(ANZAHL.max) + " sein.";
  if (!pause_von || !pause_bis) return std::nullopt;
  if (!VON.erlaubt(*pause_von)) return "Monat " + std::to_string(*pause_von) + " gibt es nicht.";
  if (!BIS.erlaubt(*pause_bis)) return "Monat " + std::to_string(*pause_bis) + " gibt es nicht.";
  const int64_t monate = *pause_bis - *pause_von + 1 + (*pause_bis < *pause_von ? 12 : 0);
  if (monate == 12) return "Die Saisonpause darf nicht das ganze Jahr umfassen.";
  return std::nullopt;
}

}  // namespace kh_server::store
