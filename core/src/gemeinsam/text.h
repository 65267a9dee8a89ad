// Text helpers on UTF-8 strings, backed by ICU. White space means Unicode White_Space
// (U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000); U+FEFF and U+200B are not white space. Invalid UTF-8 is passed through
// unchanged where a function only cuts, and replaced by U+FFFD where it converts.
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

// Full Unicode case mapping in the root locale ("MÄRZ" -> "märz", "ß" -> "SS").
std::string klein(std::string_view text);
std::string gross(std::string_view text);
// ASCII-only case mapping: other bytes stay as they are.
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

bool ist_gueltiges_utf8(std::string_view text);
// Appends the UTF-8 form of a code point.
void utf8_anhaengen(std::string& ziel, char32_t zeichen);

}  // namespace kh_core::text
