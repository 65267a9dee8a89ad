#include "sync/pruefen.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "gemeinsam/json.h"
#include "store/spaltenregeln.h"

namespace kh_server::sync {

namespace {

using Art = store::Spaltenregel::Art;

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

bool ganz_passt(const kh_core::json::Wert& w, const store::Spaltenregel& r) {
  if (w.is_null()) return r.null_erlaubt;
  if (!w.is_number_integer()) return false;
  if (w.is_number_unsigned() && w.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return false;
  return r.erlaubt(w.get<int64_t>());
}

// Each point by the rules of `vorlage_punkte`: an integer pos and a text title, the offset an
// int32 or null, the unit a text or null.
bool punkte_passen(std::string_view text) {
  static const store::Spaltenregel& POS = store::spaltenregel("vorlage_punkte", "pos");
  static const store::Spaltenregel& ANZAHL = store::spaltenregel("vorlage_punkte", "abstand_anzahl");
  auto w = kh_core::json::Wert::parse(text, nullptr, false);
  if (w.is_discarded() || !w.is_array()) return false;
  for (const auto& p : w) {
    if (!p.is_object()) return false;
    auto pos = p.find("pos");
    auto titel = p.find("titel");
    if (pos == p.end() || !ganz_passt(*pos, POS)) return false;
    if (titel == p.end() || !titel->is_string()) return false;
    if (auto a = p.find("abstand_anzahl"); a != p.end() && !ganz_passt(*a, ANZAHL)) return false;
    if (auto e = p.find("abstand_einheit"); e != p.end() && !e->is_null() && !e->is_string()) return false;
  }
  return true;
}

bool passt(const store::Spaltenregel& r, const Feld& f) {
  if (f.art == Wertart::Null) return r.null_erlaubt;
  switch (r.art) {
    // A number is kept as text by the column; a text that must not be blank must be a text.
    case Art::Text: return f.art == Wertart::Text ? r.erlaubt(f.text) : !r.nicht_leer;
    case Art::Datum:
    case Art::Auswahl:
    case Art::Verweis: return f.art == Wertart::Text && r.erlaubt(f.text);
    case Art::Ganz: return f.art == Wertart::Ganz && r.erlaubt(f.ganz);
    case Art::Zahl: return f.art == Wertart::Ganz || f.art == Wertart::Real;
    case Art::Punkte: return f.art == Wertart::Json && punkte_passen(f.text);
  }
  return false;
}

// The rules of a recurrence across its columns (store::intervall_verstoss), for a row whose
// single values have passed.
std::optional<std::string> intervall_pruefen(const FremdeZeilen& zeilen, const std::vector<const Feld*>& zuletzt) {
  const auto feld = [&](std::string_view name) -> const Feld* {
    auto index = zeilen.index(name);
    const Feld* f = index ? zuletzt[*index] : nullptr;
    return f && f->art != Wertart::Null ? f : nullptr;
  };
  const Feld* anzahl = feld("iv_anzahl");
  if (!anzahl) return std::nullopt;
  // The reader takes unit and way of counting as required then.
  if (!feld("iv_einheit") || !feld("iv_berechnung"))
    return std::string("„iv_anzahl“ ohne „iv_einheit“ oder „iv_berechnung“");
  const Feld* von = feld("iv_pause_von");
  const Feld* bis = feld("iv_pause_bis");
  return store::intervall_verstoss(anzahl->ganz, feld("faellig") != nullptr,
                                   von ? std::optional<int64_t>(von->ganz) : std::nullopt,
                                   bis ? std::optional<int64_t>(bis->ganz) : std::nullopt);
}

}  // namespace

std::optional<std::string> zeile_pruefen(std::string_view tabelle, const FremdeZeilen& zeilen, std::size_t i) {
  const std::vector<Feld> felder = zeilen.zeile(i);
  // The last member of each name counts.
  std::vector<const Feld*> zuletzt(zeilen.namen().size(), nullptr);
  for (const Feld& f : felder) zuletzt[f.name] = &f;
  for (const store::Spaltenregel& r : store::spaltenregeln(tabelle)) {
    auto index = zeilen.index(r.spalte);
    const Feld* f = index ? zuletzt[*index] : nullptr;
    if (!f) {
      if (r.pflicht) return "„" + std::string(r.spalte) + "“ fehlt";
      continue;
    }
    if (!passt(r, *f)) return "„" + std::string(r.spalte) + "“: " + zeigen(*f);
  }
  if (tabelle == "eintraege") return intervall_pruefen(zeilen, zuletzt);
  return std::nullopt;
}

}  // namespace kh_server::sync
