// Looking at eight bytes of a text at once, for the scanners that skip long stretches of plain
// text (the JSON reader's strings, the CSV tokenizer's cells). A mask marks the bytes sought
// with their high bit; the lowest mark is always right (a false mark can only follow a true
// one), so erstes() finds the first such byte.
#pragma once

#include <bit>
#include <cstddef>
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

// The bytes equal to `b`.
constexpr uint64_t gleich(uint64_t w, unsigned char b) {
  const uint64_t x = w ^ (EINSEN * b);
  return (x - EINSEN) & ~x & HOCH;
}

// The bytes below 0x20.
constexpr uint64_t steuerzeichen(uint64_t w) { return (w - EINSEN * 0x20) & ~w & HOCH; }

// The bytes from 0x80 on (not ASCII).
constexpr uint64_t hoch(uint64_t w) { return w & HOCH; }

// The position (0..7) in the text of the first byte marked in a mask that is not 0.
inline std::size_t erstes(uint64_t maske) {
  static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
  return static_cast<std::size_t>(__builtin_ctzll(maske)) / 8;
}

}  // namespace kh_core::wortweise
