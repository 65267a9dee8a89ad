/*
 * Implements the import module's small text tools: stepping through UTF-8 code points with the
 * shared decoder, an alphabetic test through the ICU library, reading bounded decimal numbers,
 * plain replacement and a Knuth-Morris-Pratt substring search. The functions share no state and
 * can be called in any order.
 */
#include "import/zeichen.h"

#include <unicode/uchar.h>

namespace kh_core::import::zeichen {

char32_t naechstes(std::string_view text, std::size_t& pos) {
  const text::Utf8Schritt z = text::utf8_schritt(text, pos);
  // Moving `pos` by the decoded length lets a caller loop until `pos` reaches the text size.
  pos += z.laenge;
  return z.wert;
}

bool ist_buchstabe(char32_t zeichen) {
  return u_hasBinaryProperty(static_cast<UChar32>(zeichen), UCHAR_ALPHABETIC);
}

std::optional<uint64_t> zahl(std::string_view text, uint64_t hoechstens) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t wert = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto ziffer = static_cast<uint64_t>(c - '0');
    // Rejects before multiplying, so nothing wraps. With a limit of 255 and the text "256": at "6"
    // the value is 25, and (255 - 6) / 10 = 24, so none.
    if (wert > (hoechstens - ziffer) / 10) return std::nullopt;
    wert = wert * 10 + ziffer;
  }
  return wert;
}

std::string ersetzen(std::string_view text, std::string_view alt, std::string_view neu) {
  if (alt.empty()) return std::string(text);
  std::string aus;
  aus.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    std::size_t treffer = text.find(alt, pos);
    if (treffer == std::string_view::npos) break;
    aus.append(text.substr(pos, treffer - pos));
    aus.append(neu);
    // The search goes on after the whole match, so matches never overlap: "aaa" with "aa" gives
    // one replacement.
    pos = treffer + alt.size();
  }
  aus.append(text.substr(pos));
  return aus;
}

std::size_t finden_linear(std::string_view text, std::string_view muster, std::size_t ab) {
  if (muster.empty()) return ab <= text.size() ? ab : std::string_view::npos;
  // Knuth-Morris-Pratt.
  std::vector<std::size_t> rand(muster.size(), 0);
  // rand[i] is the length of the longest proper prefix of muster[0..i] that is also its suffix. On
  // a mismatch the search falls back to that length instead of restarting.
  for (std::size_t i = 1, k = 0; i < muster.size(); ++i) {
    while (k > 0 && muster[i] != muster[k]) k = rand[k - 1];
    if (muster[i] == muster[k]) ++k;
    rand[i] = k;
  }
  for (std::size_t i = ab, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != muster[k]) k = rand[k - 1];
    if (text[i] == muster[k]) ++k;
    if (k == muster.size()) return i + 1 - muster.size();
  }
  return std::string_view::npos;
}

}  // namespace kh_core::import::zeichen
