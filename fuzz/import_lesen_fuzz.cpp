// Feeds arbitrary text to the import's format detection and readers. The first byte picks the
// file name so every reader is reached. Checks: no crash or hang, the row invariants hold, and
// for valid UTF-8 input the preview JSON is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gemeinsam/datum.h"
#include "gemeinsam/text.h"
#include "import/lesen.h"

namespace {

void pruefen(bool bedingung) {
  if (!bedingung) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t groesse) {
  if (groesse == 0) return 0;
  static constexpr std::string_view kNamen[] = {"", "liste.csv", "kalender.ics", "export.enex"};
  std::string_view name = kNamen[daten[0] % 4];
  std::string_view text(reinterpret_cast<const char*>(daten) + 1, groesse - 1);
  static const kh_core::Datum heute = *kh_core::Datum::aus(2024, 6, 10);

  auto ergebnis = kh_core::import::lesen(text, name, heute);
  pruefen(ergebnis.anzahl == ergebnis.eintraege.size());
  for (std::size_t i = 0; i < ergebnis.eintraege.size(); ++i) {
    const auto& e = ergebnis.eintraege[i];
    pruefen(!e.titel.empty());
    pruefen(e.intervall_anzahl.has_value() == e.intervall_einheit.has_value());
    if (e.eltern) pruefen(*e.eltern < i && !ergebnis.eintraege[*e.eltern].eltern);
    if (e.vergangen) pruefen(!e.intervall_anzahl && e.faellig && *e.faellig < heute);
  }
  if (!kh_core::text::ist_gueltiges_utf8(text)) return 0;
  kh_core::json::Wert vorschau = kh_core::json::Wert::array();
  for (const auto& e : ergebnis.eintraege) vorschau.push_back(kh_core::import::als_json(e));
  for (const auto& [kopf, feld] : ergebnis.spalten) vorschau.push_back({kopf, feld});
  for (const auto& h : ergebnis.hinweise) vorschau.push_back(h);
  // dump() throws on invalid UTF-8; the check below keeps the intent explicit.
  pruefen(kh_core::text::ist_gueltiges_utf8(vorschau.dump()));
  return 0;
}
