// Looking at eight bytes of a text at once, for the scanners that skip long stretches of plain
// text (the JSON reader's strings, the CSV tokenizer's cells). Each test only says whether the
// word holds such a byte; the scanner then finds it byte by byte.
#pragma once

#include <cstdint>
#include <cstring>

namespace kh_core::wortweise {

inline constexpr uint64_t EINSEN = 0x0101010101010101ull;
inline constexpr uint64_t HOCH = 0x8080808080808080ull;

// The eight bytes at `p` (no alignment needed).
inline uint64_t laden(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// True when one of the eight bytes is `b`.
constexpr bool hat_byte(uint64_t w, unsigned char b) {
  const uint64_t x = w ^ (EINSEN * b);
  return ((x - EINSEN) & ~x & HOCH) != 0;
}

// True when one of the eight bytes is below 0x20.
constexpr bool hat_steuerzeichen(uint64_t w) { return ((w - EINSEN * 0x20) & ~w & HOCH) != 0; }

// True when one of the eight bytes is 0x80 or above (not ASCII).
constexpr bool hat_hohes_byte(uint64_t w) { return (w & HOCH) != 0; }

}  // namespace kh_core::wortweise
