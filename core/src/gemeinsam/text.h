// Text helpers on UTF-8 strings, backed by ICU, and the program's one UTF-8 decoder: whatever
// steps through code points, checks or repairs UTF-8 calls utf8_schritt(). White space means
// Unicode White_Space (U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000); U+FEFF and U+200B are not white space. Invalid UTF-8 is
// passed through unchanged where a function only cuts, and replaced by U+FFFD where it converts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kh_core::text {

bool ist_leerraum(char32_t zeichen);

// Removes white space at both ends / at the start / at the end.
std::string_view trimmen(std::string_view text);
std::string_view trimmen_links(std::string_view text);
std::string_view trimmen_rechts(std::string_view text);
// True when the text is empty or only white space.
bool ist_leer(std::string_view text);

// Full Unicode case mapping in the root locale ("MÄRZ" -> "märz", "ß" -> "SS"). Latin-1 text
// (below) is lower-cased, ASCII text upper-cased without ICU, with the same result.
std::string klein(std::string_view text);
std::string gross(std::string_view text);

// Latin-1 text here is well-formed UTF-8 of the code points U+0000-U+00FF only, as German
// titles are. Its full lower-case form has the same bytes except A-Z and the capitals
// U+00C0-U+00DE without U+00D7, whose byte after 0xC3 moves up by 0x20; latin1_klein() is that
// rule for one byte, for callers that compare lower-case forms without building them.
bool ist_latin1(std::string_view text);
// One byte of a Latin-1 text lower-cased, given the byte before it (0 at the start). A text
// already lower-cased holds neither kind of capital, so it passes unchanged.
inline unsigned char latin1_klein(unsigned char byte, unsigned char davor) {
  if (byte >= 'A' && byte <= 'Z') return static_cast<unsigned char>(byte + 0x20);
  if (davor == 0xC3 && byte >= 0x80 && byte <= 0x9E && byte != 0x97)
    return static_cast<unsigned char>(byte + 0x20);
  return byte;
}

// ASCII-only case mapping, for protocol words (header names, media types, schemes, level
// names) that are compared ASCII case-insensitively: other bytes stay as they are.
std::string ascii_klein(std::string_view text);
std::string ascii_gross(std::string_view text);
bool ascii_gleich_ohne_fall(std::string_view a, std::string_view b);
bool beginnt_ascii_ohne_fall(std::string_view text, std::string_view anfang);

// Splits at runs of Unicode white space; no empty parts.
std::vector<std::string_view> woerter(std::string_view text);

// Number of code points.
std::size_t zeichen_zahl(std::string_view text);
// The first `max` code points (never cuts inside a code point).
std::string_view zeichen_kuerzen(std::string_view text, std::size_t max);

// One step of decoding at byte `pos` (< text.size()): either a well-formed code point
// (`gueltig`, its value and byte count; no overlong forms, surrogates or values past U+10FFFF)
// or an ill-formed part, which is the longest start of a well-formed sequence found there and at
// least one byte, and stands for one U+FFFD (`wert`).
struct Utf8Schritt {
  char32_t wert;
  std::size_t laenge;
  bool gueltig;
};
Utf8Schritt utf8_schritt(std::string_view text, std::size_t pos);

bool ist_gueltiges_utf8(std::string_view text);
// The text with every ill-formed part replaced by one U+FFFD (as ICU's converters and the JSON
// writer's replacement do: "\xE2\x82A" gives "\uFFFDA").
std::string gueltiges_utf8(std::string_view text);
// Appends the UTF-8 form of a code point.
void utf8_anhaengen(std::string& ziel, char32_t zeichen);

}  // namespace kh_core::text
