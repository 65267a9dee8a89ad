// Looking at many bytes of a text at once, for the scanners that skip long stretches of plain
// text (the JSON reader's strings, the CSV tokenizer's cells): suchen() uses SSE2 where the
// processor has it, else eight bytes in a word. There a mask marks the bytes sought with their
// high bit; the lowest mark is always right (a false mark can only follow a true one), so
// erstes() finds the first such byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// The first position from `i` on whose byte is `a`, `b`, `c` or `d` (one may be given twice),
// or, with `ausserhalb`, below 0x20 or from 0x80 on; text.size() when there is none. Sixteen
// bytes at a time where the processor offers it.
inline std::size_t suchen(std::string_view text, std::size_t i, char a, char b, char c, char d,
                          bool ausserhalb = false) {
  const std::size_t n = text.size();
#ifdef __SSE2__
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c),
                vd = _mm_set1_epi8(d), v20 = _mm_set1_epi8(0x20);
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)),
                             _mm_or_si128(_mm_cmpeq_epi8(x, vc), _mm_cmpeq_epi8(x, vd)));
    // Compared as signed bytes, those from 0x80 on are negative: below 0x20 as well.
    if (ausserhalb) m = _mm_or_si128(m, _mm_cmplt_epi8(x, v20));
    if (const int bits = _mm_movemask_epi8(m)) return i + static_cast<std::size_t>(__builtin_ctz(bits));
  }
#else
  for (; i + 8 <= n; i += 8) {
    const uint64_t w = laden(text.data() + i);
    uint64_t m = gleich(w, static_cast<unsigned char>(a)) | gleich(w, static_cast<unsigned char>(b)) |
                 gleich(w, static_cast<unsigned char>(c)) | gleich(w, static_cast<unsigned char>(d));
    if (ausserhalb) m |= steuerzeichen(w) | hoch(w);
    if (m != 0) return i + erstes(m);
  }
#endif
  for (; i < n; ++i) {
    const char z = text[i];
    const auto u = static_cast<unsigned char>(z);
    if (z == a || z == b || z == c || z == d || (ausserhalb && (u < 0x20 || u >= 0x80))) return i;
  }
  return n;
}

}  // namespace kh_core::wortweise
