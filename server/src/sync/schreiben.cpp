/*
 * Passes the bytes to the program's file replacer with owner-only rights 0600.
 */
#include "sync/schreiben.h"

#include "gemeinsam/datei.h"

namespace kh_server::sync {

kh_core::Ergebnis<void, std::string> sicher_schreiben(const std::filesystem::path& pfad,
                                                      std::string_view bytes) {
  return kh_core::datei::ersetzen(pfad, bytes, {.rechte = 0600});
}

}  // namespace kh_server::sync
