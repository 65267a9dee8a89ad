/*
 * Checks one optional input date against the entry-year range and builds a refusal that names the
 * member and both year bounds.
 */
#include "store/eingabedatum.h"

namespace kh_server::store {

Ergebnis<void> eingabedatum_pruefen(std::string_view feld, const std::optional<kh_core::Datum>& datum) {
  if (!datum || kh_core::im_eingabebereich(*datum)) return kh_core::Ok{};
  return ungueltig("\u201E" + std::string(feld) + "\u201C: Das Datum " + datum->text() +
                   " liegt außerhalb der Jahre " + std::to_string(kh_core::EINGABE_JAHR_MIN) +
                   " bis " + std::to_string(kh_core::EINGABE_JAHR_MAX) + ".");
}

}  // namespace kh_server::store
