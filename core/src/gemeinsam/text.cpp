/*
 * Implements the text helpers, with every walk over UTF-8 going through utf8_schritt. Forward
 * walks (trimmen_links, woerter, ist_gueltiges_utf8, gueltiges_utf8) call it directly;
 * trimmen_rechts goes backward through zeichen_davor, which finds a start byte and decodes forward
 * again. Case mapping takes byte-level paths for Latin-1 (klein) and pure ASCII (gross) and
 * otherwise hands the text to ICU's root-locale mapping. White space is ICU's White_Space
 * property; nothing here keeps state.
 */
#include "gemeinsam/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace kh_core::text {
namespace {

// Lies above U+10FFFF, so it can never be a decoded code point; it only marks a malformed tail for
// trimmen_rechts.
constexpr char32_t kUngueltig = 0xFFFFFFFF;
constexpr char32_t kErsatz = 0xFFFD;

bool folgebyte(unsigned char b) { return (b & 0xC0) == 0x80; }

// The code point ending just before `ende`, with its start; kUngueltig when malformed.
char32_t zeichen_davor(std::string_view s, std::size_t ende, std::size_t* anfang) {
  // Needs ende > 0. Steps back over at most three continuation bytes; the forward decode must then
  // end exactly at `ende`. Example: "a\xC3\xA4" with ende 3 moves i from 2 to 1, decodes length 2
  // == 3 - 1 and gives U+00E4.
  std::size_t i = ende - 1;
  while (i > 0 && ende - i < 4 && folgebyte(static_cast<unsigned char>(s[i]))) --i;
  const Utf8Schritt z = utf8_schritt(s, i);
  if (!z.gueltig || z.laenge != ende - i) return kUngueltig;
  *anfang = i;
  return z.wert;
}

bool nur_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// ICU's UTF-8 conversion turns ill-formed bytes into U+FFFD. The root locale gives
// language-neutral mappings, so "ß" upper-cases to "SS".
std::string umwandeln(std::string_view text, bool gross_schreiben) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (gross_schreiben) {
    u.toUpper(icu::Locale::getRoot());
  } else {
    u.toLower(icu::Locale::getRoot());
  }
  std::string aus;
  u.toUTF8String(aus);
  return aus;
}

char ascii_klein_zeichen(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char ascii_gross_zeichen(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

// Values past U+10FFFF, such as kUngueltig, are refused before being cast for ICU.
bool ist_leerraum(char32_t zeichen) {
  return zeichen <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(zeichen), UCHAR_WHITE_SPACE);
}

std::string_view trimmen_links(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Schritt z = utf8_schritt(text, i);
    // Stops at the first ill-formed part, so invalid bytes at the start stay in the result.
    if (!z.gueltig || !ist_leerraum(z.wert)) break;
    i += z.laenge;
  }
  return text.substr(i);
}

std::string_view trimmen_rechts(std::string_view text) {
  std::size_t ende = text.size();
  while (ende > 0) {
    std::size_t anfang;
    const char32_t z = zeichen_davor(text, ende, &anfang);
    // A malformed tail ends the trim, leaving those bytes in place.
    if (z == kUngueltig || !ist_leerraum(z)) break;
    ende = anfang;
  }
  return text.substr(0, ende);
}

std::string_view trimmen(std::string_view text) { return trimmen_rechts(trimmen_links(text)); }

bool ist_leer(std::string_view text) { return trimmen_links(text).empty(); }

// The Latin-1 path passes the raw previous byte as `davor`, so a capital after 0xC3 is lowered:
// "Ä" (C3 84) becomes C3 A4. Anything else goes through ICU.
std::string klein(std::string_view text) {
  if (!ist_latin1(text)) return umwandeln(text, false);
  std::string aus(text);
  unsigned char davor = 0;
  for (char& c : aus) {
    const auto roh = static_cast<unsigned char>(c);
    c = static_cast<char>(latin1_klein(roh, davor));
    davor = roh;
  }
  return aus;
}

// Only pure ASCII skips ICU, since Latin-1 upper-casing can change the byte count ("ß" gives
// "SS").
std::string gross(std::string_view text) {
  return nur_ascii(text) ? ascii_gross(text) : umwandeln(text, true);
}

// Accepts only C2 or C3 followed by a continuation byte, which is exactly U+0080 to U+00FF. A lead
// byte at the very end is refused.
bool ist_latin1(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) continue;
    if ((b != 0xC2 && b != 0xC3) || i + 1 == text.size()) return false;
    if (!folgebyte(static_cast<unsigned char>(text[++i]))) return false;
  }
  return true;
}

std::string ascii_klein(std::string_view text) {
  std::string aus(text);
  for (char& c : aus) c = ascii_klein_zeichen(c);
  return aus;
}

std::string ascii_gross(std::string_view text) {
  std::string aus(text);
  for (char& c : aus) c = ascii_gross_zeichen(c);
  return aus;
}

bool ascii_gleich_ohne_fall(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_klein_zeichen(a[i]) != ascii_klein_zeichen(b[i])) return false;
  }
  return true;
}

bool beginnt_ascii_ohne_fall(std::string_view text, std::string_view anfang) {
  return text.size() >= anfang.size() && ascii_gleich_ohne_fall(text.substr(0, anfang.size()), anfang);
}

// `wortanfang` is npos between words. An ill-formed part is never white space, so it extends the
// current word. The last word, with no white space after it, is added after the loop.
std::vector<std::string_view> woerter(std::string_view text) {
  std::vector<std::string_view> aus;
  std::size_t i = 0;
  std::size_t wortanfang = std::string_view::npos;
  while (i < text.size()) {
    // An ill-formed part belongs to the word it stands in.
    const Utf8Schritt z = utf8_schritt(text, i);
    const bool leer = z.gueltig && ist_leerraum(z.wert);
    if (leer && wortanfang != std::string_view::npos) {
      aus.push_back(text.substr(wortanfang, i - wortanfang));
      wortanfang = std::string_view::npos;
    } else if (!leer && wortanfang == std::string_view::npos) {
      wortanfang = i;
    }
    i += z.laenge;
  }
  if (wortanfang != std::string_view::npos) aus.push_back(text.substr(wortanfang));
  return aus;
}

// Counts every byte that is not a continuation byte, so a stray continuation byte adds nothing.
std::size_t zeichen_zahl(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if (!folgebyte(static_cast<unsigned char>(c))) ++n;
  }
  return n;
}

// Cuts at the start byte of code point max + 1, keeping the continuation bytes before it. Example:
// "aäb" with max 2 gives "aä" (3 bytes); max 0 gives "".
std::string_view zeichen_kuerzen(std::string_view text, std::size_t max) {
  std::size_t gezaehlt = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (folgebyte(static_cast<unsigned char>(text[i]))) continue;
    if (gezaehlt == max) return text.substr(0, i);
    ++gezaehlt;
  }
  return text;
}

// Needs i < s.size(). Lead bytes C0, C1, F5 to FF and stray continuation bytes give a 1-byte
// ill-formed part. Otherwise the part's length is the count of bytes accepted so far, so the next
// step starts at the offending byte. Example: "\xE2\x82A" gives {U+FFFD, 2, false}, then 'A'.
Utf8Schritt utf8_schritt(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t laenge;
  char32_t wert;
  // The range of the second byte: narrower after E0, ED, F0 and F4, so that overlong forms,
  // surrogates and values past U+10FFFF end the sequence where it goes wrong.
  unsigned char von = 0x80, bis = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    laenge = 2;
    wert = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    laenge = 3;
    wert = b0 & 0x0F;
    if (b0 == 0xE0) von = 0xA0;
    if (b0 == 0xED) bis = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    laenge = 4;
    wert = b0 & 0x07;
    if (b0 == 0xF0) von = 0x90;
    if (b0 == 0xF4) bis = 0x8F;
  } else {
    return {kErsatz, 1, false};
  }
  for (std::size_t k = 1; k < laenge; ++k) {
    if (i + k == s.size()) return {kErsatz, k, false};
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < von || b > bis) return {kErsatz, k, false};
    wert = (wert << 6) | (b & 0x3F);
    // Only the second byte has the narrowed range; later bytes take 80 to BF.
    von = 0x80;
    bis = 0xBF;
  }
  return {wert, laenge, true};
}

bool ist_gueltiges_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Schritt z = utf8_schritt(text, i);
    if (!z.gueltig) return false;
    i += z.laenge;
  }
  return true;
}

// `kopiert` marks the end of the last piece already copied or replaced. Runs of valid bytes are
// appended in one call each.
std::string gueltiges_utf8(std::string_view text) {
  std::string aus;
  aus.reserve(text.size());
  std::size_t kopiert = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Schritt z = utf8_schritt(text, i);
    if (!z.gueltig) {
      aus.append(text.substr(kopiert, i - kopiert));
      aus += "\xEF\xBF\xBD";
      kopiert = i + z.laenge;
    }
    i += z.laenge;
  }
  aus.append(text.substr(kopiert));
  return aus;
}

// Surrogates and values past U+10FFFF are written as EF BF BD. Example: U+00E4 gives C0|3 = C3 and
// 80|24 = A4.
void utf8_anhaengen(std::string& ziel, char32_t zeichen) {
  if (zeichen > 0x10FFFF || (zeichen >= 0xD800 && zeichen <= 0xDFFF)) zeichen = 0xFFFD;
  if (zeichen < 0x80) {
    ziel.push_back(static_cast<char>(zeichen));
  } else if (zeichen < 0x800) {
    ziel.push_back(static_cast<char>(0xC0 | (zeichen >> 6)));
    ziel.push_back(static_cast<char>(0x80 | (zeichen & 0x3F)));
  } else if (zeichen < 0x10000) {
    ziel.push_back(static_cast<char>(0xE0 | (zeichen >> 12)));
    ziel.push_back(static_cast<char>(0x80 | ((zeichen >> 6) & 0x3F)));
    ziel.push_back(static_cast<char>(0x80 | (zeichen & 0x3F)));
  } else {
    ziel.push_back(static_cast<char>(0xF0 | (zeichen >> 18)));
    ziel.push_back(static_cast<char>(0x80 | ((zeichen >> 12) & 0x3F)));
    ziel.push_back(static_cast<char>(0x80 | ((zeichen >> 6) & 0x3F)));
    ziel.push_back(static_cast<char>(0x80 | (zeichen & 0x3F)));
  }
}

}  // namespace kh_core::text
