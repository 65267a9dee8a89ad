/*
 * Helpers behind mit(): job numbering, turning an escaped exception into a failure text, and a
 * non-blocking check for a closed client socket.
 */
#include "laufzeit/mit.h"

#include <poll.h>

#include <atomic>

#include <fmt/format.h>

namespace kh_server::mit_intern {

uint64_t aufgabe_nummer() {
  // Pre-increment of one atomic counter, so the first job is 1 and no two threads get the same
  // number.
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

bool kunde_weg(int kunde) {
  if (kunde < 0) return false;
  // A zero timeout makes poll return at once instead of waiting.
  pollfd p{kunde, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

store::Fehler kunde_weg_fehler() {
  return store::Fehler::ungueltig("Verbindung zum Aufrufer beendet");
}

}  // namespace kh_server::mit_intern
