// Small text tools shared by the import readers: case mapping and code point stepping (the
// shared text module's), number reading and a linear substring search. Internal to the import
// module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/text.h"

namespace kh_core::import::zeichen {

using text::gross;
using text::klein;

// Decodes the code point at `pos` and advances `pos` past it; an ill-formed part gives U+FFFD.
char32_t naechstes(std::string_view text, std::size_t& pos);
bool ist_buchstabe(char32_t zeichen);

// An unsigned decimal number with an optional leading "+", nothing else; none above `hoechstens`.
std::optional<uint64_t> zahl(std::string_view text, uint64_t hoechstens = UINT32_MAX);

inline bool beginnt(std::string_view text, std::string_view anfang) {
  return text.substr(0, anfang.size()) == anfang;
}
inline bool endet(std::string_view text, std::string_view ende) {
  return text.size() >= ende.size() && text.substr(text.size() - ende.size()) == ende;
}
inline bool enthaelt(std::string_view text, std::string_view teil) {
  return text.find(teil) != std::string_view::npos;
}
// The text before the first occurrence of `teil` (the whole text when it does not occur).
inline std::string_view vor(std::string_view text, std::string_view teil) {
  return text.substr(0, text.find(teil));
}

// Every occurrence of `alt` replaced by `neu`, left to right, in one pass.
std::string ersetzen(std::string_view text, std::string_view alt, std::string_view neu);

// First occurrence of `muster` at or after `ab`, in time linear in both lengths (a needle cut
// from the input itself can be long, so the plain search could turn quadratic).
std::size_t finden_linear(std::string_view text, std::string_view muster, std::size_t ab);

}  // namespace kh_core::import::zeichen
