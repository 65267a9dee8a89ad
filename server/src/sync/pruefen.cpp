/*
 * Converts each field of one foreign row into the store's column value and lets
 * store::zeile_verstoss judge the row. Columns are found by name through the row's name index, and
 * when a name occurs more than once its last field is the one judged.
 */
#include "sync/pruefen.h"

#include <vector>

#include "store/spaltenregeln.h"

namespace kh_server::sync {

namespace {

// Maps each field kind to the matching Spaltenwert kind and fills only the member that kind uses.
// Json keeps its text, as Text does.
store::Spaltenwert als_spaltenwert(const Feld& f) {
  using W = store::Spaltenwert::Art;
  switch (f.art) {
    case Wertart::Null: return {};
    case Wertart::Ganz: return {W::Ganz, f.ganz, 0, {}};
    case Wertart::Real: return {W::Real, 0, f.real, {}};
    case Wertart::Text: return {W::Text, 0, 0, f.text};
    case Wertart::Json: return {W::Json, 0, 0, f.text};
  }
  return {};
}

}  // namespace

std::optional<std::string> zeile_pruefen(std::string_view tabelle, const FremdeZeilen& zeilen, std::size_t i) {
  const std::vector<Feld> felder = zeilen.zeile(i);
  // The last member of each name counts.
  std::vector<const Feld*> zuletzt(zeilen.namen().size(), nullptr);
  for (const Feld& f : felder) zuletzt[f.name] = &f;
  return store::zeile_verstoss(tabelle, [&](std::string_view spalte) -> std::optional<store::Spaltenwert> {
    auto index = zeilen.index(spalte);
    const Feld* f = index ? zuletzt[*index] : nullptr;
    if (!f) return std::nullopt;
    return als_spaltenwert(*f);
  });
}

}  // namespace kh_server::sync
