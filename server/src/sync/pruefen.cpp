#include "sync/pruefen.h"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

#include "gemeinsam/datum.h"
#include "gemeinsam/json.h"

namespace kh_server::sync {

namespace {

enum class Art {
  Text,         // any scalar or nested value but null (a number is kept as text by the column)
  Datum,        // "YYYY-MM-DD" of a real day
  Ganz,         // integer within [min, max]
  Zahl,         // integer or real
  Auswahl,      // one of the listed texts
  Verweis,      // a uid (text) or null
  Punkte,       // the points of a template: an array of point objects
};

struct Regel {
  std::string_view spalte;
  Art art;
  bool null_erlaubt = false;
  int64_t min = std::numeric_limits<int64_t>::min();
  int64_t max = std::numeric_limits<int64_t>::max();
  std::vector<std::string_view> werte = {};
  bool pflicht = false;  // the member must be present
};

constexpr int64_t U32 = std::numeric_limits<uint32_t>::max();
constexpr int64_t I32_MIN = std::numeric_limits<int32_t>::min();
constexpr int64_t I32_MAX = std::numeric_limits<int32_t>::max();

Regel text(std::string_view s, bool pflicht = false) { return {s, Art::Text, false, {}, {}, {}, pflicht}; }
Regel datum(std::string_view s, bool null_erlaubt) { return {s, Art::Datum, null_erlaubt}; }
Regel ganz(std::string_view s, bool null_erlaubt, int64_t min, int64_t max) {
  return {s, Art::Ganz, null_erlaubt, min, max};
}
Regel wahr(std::string_view s) { return ganz(s, false, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()); }
Regel auswahl(std::string_view s, bool null_erlaubt, std::initializer_list<std::string_view> w) {
  return {s, Art::Auswahl, null_erlaubt, {}, {}, std::vector<std::string_view>(w)};
}
Regel verweis(std::string_view s) { return {s, Art::Verweis, true}; }

// Never destroyed: the sync thread may still be in a run while the process ends.
const std::vector<Regel>& regeln(std::string_view tabelle) {
  static const auto& eintraege = *new std::vector<Regel>{
      text("titel", true), text("beschreibung"), text("stand"), text("naechster_schritt"), text("quelle"),
      text("erstellt", true), text("geaendert", true),
      auswahl("prioritaet", false, {"normal", "hoch"}),
      auswahl("status", false, {"offen", "erledigt", "geloescht"}),
      auswahl("iv_einheit", true, {"tage", "wochen", "monate", "jahre"}),
      auswahl("iv_berechnung", true, {"fix_ab_faelligkeit", "ab_erledigung"}),
      datum("faellig", true), datum("zurueckgestellt_bis", true), datum("iv_anker", true),
      datum("erledigt_am", true),
      ganz("iv_anzahl", true, 0, U32), ganz("iv_pause_von", true, 0, U32), ganz("iv_pause_bis", true, 0, U32),
      wahr("iv_pausiert"), ganz("abstand_anzahl", true, I32_MIN, I32_MAX),
      verweis("eltern_uid"), verweis("kategorie_uid"), verweis("person_uid")};
  static const auto& erledigungen = *new std::vector<Regel>{
      datum("datum", false), datum("faellig_war", true), datum("naechster", true), text("notiz"),
      text("erstellt", true), wahr("rueckgaengig"), {"wert", Art::Zahl, true},
      verweis("eintrag_uid"), verweis("person_uid")};
  static const auto& kategorien = *new std::vector<Regel>{
      text("name", true), ganz("eskalation_tage", true, 0, U32), ganz("tageslimit", true, 0, U32),
      ganz("sortierung", false, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max())};
  static const auto& personen = *new std::vector<Regel>{text("name", true), wahr("archiviert"), text("erstellt", true)};
  static const auto& vorlagen = *new std::vector<Regel>{
      text("name", true), text("beschreibung"), wahr("mitgeliefert"), text("erstellt", true),
      auswahl("prioritaet", false, {"normal", "hoch"}), verweis("kategorie_uid"),
      {"punkte", Art::Punkte, true}};
  static const auto& keine = *new std::vector<Regel>;
  if (tabelle == "eintraege") return eintraege;
  if (tabelle == "erledigungen") return erledigungen;
  if (tabelle == "kategorien") return kategorien;
  if (tabelle == "personen") return personen;
  if (tabelle == "vorlagen") return vorlagen;
  return keine;
}

std::string zeigen(const Feld& f) {
  switch (f.art) {
    case Wertart::Null: return "null";
    case Wertart::Ganz: return std::to_string(f.ganz);
    case Wertart::Real: return kh_core::json::Wert(f.real).dump();
    case Wertart::Text: return kh_core::json::schreiben(kh_core::json::Wert(std::string(f.text)));
    case Wertart::Json: return std::string(f.text.substr(0, 60));
  }
  return {};
}

bool ganz_passt(const kh_core::json::Wert& w, int64_t min, int64_t max, bool null_erlaubt) {
  if (w.is_null()) return null_erlaubt;
  if (!w.is_number_integer()) return false;
  if (w.is_number_unsigned()) return w.get<uint64_t>() <= static_cast<uint64_t>(max);
  const int64_t n = w.get<int64_t>();
  return n >= min && n <= max;
}

// Each point needs an integer pos and a text title; its offset is an int32 or null.
bool punkte_passen(std::string_view text) {
  auto w = kh_core::json::Wert::parse(text, nullptr, false);
  if (w.is_discarded() || !w.is_array()) return false;
  for (const auto& p : w) {
    if (!p.is_object()) return false;
    auto pos = p.find("pos");
    auto titel = p.find("titel");
    if (pos == p.end() || !ganz_passt(*pos, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), false))
      return false;
    if (titel == p.end() || !titel->is_string()) return false;
    if (auto a = p.find("abstand_anzahl"); a != p.end() && !ganz_passt(*a, I32_MIN, I32_MAX, true)) return false;
    if (auto e = p.find("abstand_einheit"); e != p.end() && !e->is_null() && !e->is_string()) return false;
  }
  return true;
}

bool passt(const Regel& r, const Feld& f) {
  if (f.art == Wertart::Null) return r.null_erlaubt;
  switch (r.art) {
    case Art::Text: return true;
    case Art::Datum: return f.art == Wertart::Text && kh_core::Datum::lesen(f.text).has_value();
    case Art::Ganz: return f.art == Wertart::Ganz && f.ganz >= r.min && f.ganz <= r.max;
    case Art::Zahl: return f.art == Wertart::Ganz || f.art == Wertart::Real;
    case Art::Auswahl:
      if (f.art != Wertart::Text) return false;
      for (std::string_view w : r.werte)
        if (w == f.text) return true;
      return false;
    case Art::Verweis: return f.art == Wertart::Text;
    case Art::Punkte: return f.art == Wertart::Json && punkte_passen(f.text);
  }
  return false;
}

}  // namespace

std::optional<std::string> zeile_pruefen(std::string_view tabelle, const FremdeZeilen& zeilen, std::size_t i) {
  const std::vector<Feld> felder = zeilen.zeile(i);
  // The last member of each name counts.
  std::vector<const Feld*> zuletzt(zeilen.namen().size(), nullptr);
  for (const Feld& f : felder) zuletzt[f.name] = &f;
  for (const Regel& r : regeln(tabelle)) {
    auto index = zeilen.index(r.spalte);
    const Feld* f = index ? zuletzt[*index] : nullptr;
    if (!f) {
      if (r.pflicht) return "„" + std::string(r.spalte) + "“ fehlt";
      continue;
    }
    if (!passt(r, *f)) return "„" + std::string(r.spalte) + "“: " + zeigen(*f);
  }
  // A recurrence needs its unit and way of counting (the reader takes them as required then).
  if (tabelle == "eintraege") {
    const auto belegt = [&](std::string_view name) {
      auto index = zeilen.index(name);
      return index && zuletzt[*index] && zuletzt[*index]->art != Wertart::Null;
    };
    if (belegt("iv_anzahl") && (!belegt("iv_einheit") || !belegt("iv_berechnung")))
      return std::string("„iv_anzahl“ ohne „iv_einheit“ oder „iv_berechnung“");
  }
  return std::nullopt;
}

}  // namespace kh_server::sync
