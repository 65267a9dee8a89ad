#include "sync/karte.h"

#include "sync/ablage.h"

namespace kh_server::sync {

using kh_core::json::Wert;

std::string geraet_text(const Geraet& geraet) {
  return kh_core::json::schreiben(als_json(geraet), 2);
}

std::optional<Geraet> karte_lesen(const std::filesystem::path& pfad) {
  auto inhalt = ablage::lesen(pfad, KARTE_GRENZE, ablage::Verknuepfung::folgen);
  if (!inhalt) return std::nullopt;
  auto w = kh_core::json::parsen(inhalt->bytes);
  if (!w) return std::nullopt;
  return geraet_aus_json(w.wert());
}

kh_core::Ergebnis<void, std::string> karte_schreiben(const EigenerOrdner& eigen, const Geraet& geraet) {
  return eigen.schreiben("geraet.json", geraet_text(geraet));
}

}  // namespace kh_server::sync
