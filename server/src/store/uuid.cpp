/*
 * Builds a random version-4 UUID string. It takes 16 bytes from getrandom(2), forces the version
 * and variant bits, then writes each byte as two lower-case hex digits with hyphens between the
 * groups.
 */
#include "store/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kh_server::store {

namespace {

// Fills the buffer completely or reports the errno text; retries short reads and signals.
kh_core::Ergebnis<std::array<uint8_t, 16>, std::string> zufallsbytes() {
  std::array<uint8_t, 16> bytes{};
  std::size_t gelesen = 0;
  while (gelesen < bytes.size()) {
    // A short read advances gelesen, and the next pass asks only for the bytes still missing.
    ssize_t n = getrandom(bytes.data() + gelesen, bytes.size() - gelesen, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return kh_core::fehlschlag(std::string("Zufallsquelle nicht lesbar: ") + std::strerror(errno));
    }
    gelesen += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace

kh_core::Ergebnis<std::string, std::string> neue_uuid() {
  auto r = zufallsbytes();
  KH_TRY(r);
  auto b = r.wert();
  // Byte 6 keeps its low nibble and gets high nibble 4, the version; byte 8 keeps its low six bits
  // and gets top bits 10, the variant.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  static constexpr char ziffern[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, giving groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(ziffern[b[i] >> 4]);
    text.push_back(ziffern[b[i] & 0x0f]);
  }
  return text;
}

}  // namespace kh_server::store
