/*
 * Maps a priority to and from its stored word, and raises a normal priority to high once an entry
 * has been overdue long enough. The JSON reader accepts only the two words.
 */
#include "prioritaet/prioritaet.h"

#include "faelligkeit/faelligkeit.h"

namespace kh_core::prioritaet {

std::string_view text(Prioritaet p) { return p == Prioritaet::Hoch ? "hoch" : "normal"; }

std::optional<Prioritaet> aus_text(std::string_view t) {
  if (t == "normal") return Prioritaet::Normal;
  if (t == "hoch") return Prioritaet::Hoch;
  return std::nullopt;
}

Prioritaet eskalation(Prioritaet prioritaet, std::optional<Datum> faellig,
                      std::optional<uint32_t> eskalation_tage, Datum heute) {
  if (!eskalation_tage) return prioritaet;
  // A threshold of 0 is treated like 1. With 3, an entry 2 days overdue stays normal and one 3
  // days overdue becomes high.
  const int64_t schwelle = *eskalation_tage == 0 ? 1 : *eskalation_tage;
  const int64_t tage = faelligkeit::tage_ueberfaellig(faellig, heute);
  // A high priority stays high whatever the overdue count.
  return prioritaet == Prioritaet::Hoch || tage >= schwelle ? Prioritaet::Hoch : Prioritaet::Normal;
}

}  // namespace kh_core::prioritaet

namespace kh_core::json {

FormErgebnis<prioritaet::Prioritaet> Leser<prioritaet::Prioritaet>::lesen(const Wert& w,
                                                                          const std::string& pfad) {
  if (w.is_string()) {
    if (auto p = prioritaet::aus_text(w.get_ref<const std::string&>())) return *p;
  }
  return fehlschlag(variantenfehler(w, {"normal", "hoch"}, pfad));
}

}  // namespace kh_core::json
