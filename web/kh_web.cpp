/*
 * Wraps three byte arrays, each declared extern with a matching size constant, as string views
 * without copying them; each public function pairs one array with its own size.
 */
#include "kh_web.h"

#include <cstddef>

namespace kh_web::daten {
extern const unsigned char seite[];
extern const std::size_t seite_groesse;
extern const unsigned char geist[];
extern const std::size_t geist_groesse;
extern const unsigned char geist_mono[];
extern const std::size_t geist_mono_groesse;
}  // namespace kh_web::daten

namespace kh_web {

namespace {
// The length comes from the size argument, not from a terminator, so zero bytes inside font data
// stay in the view.
std::string_view ansicht(const unsigned char* bytes, std::size_t groesse) {
  return {reinterpret_cast<const char*>(bytes), groesse};
}
}  // namespace

std::string_view seite() { return ansicht(daten::seite, daten::seite_groesse); }
std::string_view geist() { return ansicht(daten::geist, daten::geist_groesse); }
std::string_view geist_mono() { return ansicht(daten::geist_mono, daten::geist_mono_groesse); }

}  // namespace kh_web
