#include "laufzeit/mit.h"

#include <atomic>

#include <fmt/format.h>

namespace kh_server::mit_intern {

uint64_t aufgabe_nummer() {
  static std::atomic<uint64_t> zaehler{0};
  return ++zaehler;
}

store::Fehler interner_fehler(uint64_t nummer, std::exception_ptr fehler) {
  std::string text;
  try {
    std::rethrow_exception(fehler);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  std::string beschreibung = text.empty()
                                 ? fmt::format("Aufgabe {} endete abnormal", nummer)
                                 : fmt::format("Aufgabe {} endete abnormal: {}", nummer, text);
  return store::interner_fehler(beschreibung);
}

}  // namespace kh_server::mit_intern
