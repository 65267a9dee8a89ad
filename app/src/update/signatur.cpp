/*
 * Checks update signatures in the minisign format: a key file and a signature file arrive as
 * Base64 of their whole text, are split into lines, and their Base64 lines are decoded into
 * fixed-size structs. The public entry signatur_pruefen first parses both files, then requires
 * matching key ids. It then verifies the Ed25519 signature over the data, or over its BLAKE2b hash
 * when the tag asks for it. Last, it verifies the global signature over the signature bytes and
 * the trusted comment. libsodium is initialised once before any verification.
 */
#include "update/signatur.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace kh_app::update {

namespace {

using kh_core::fehlschlag;
using Pruefung = kh_core::Ergebnis<void, std::string>;

// Length of the key id that follows the two-byte algorithm tag in both the decoded key line and
// the decoded signature line.
constexpr std::size_t SCHLUESSEL_ID = 8;

// Decoded key line: tag "Ed", 8 id bytes, then the Ed25519 public key (32 bytes in libsodium), 42
// bytes in all.
struct OeffentlicherSchluessel {
  std::array<unsigned char, SCHLUESSEL_ID> id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> schluessel;
};

// Decoded signature line: tag, 8 id bytes, 64 signature bytes (74 in all), plus the trusted
// comment and the 64-byte global signature from lines three and four.
struct Signatur {
  // Set from tag "ED": the signed message is the BLAKE2b hash of the data, not the data.
  bool vorgehasht = false;
  std::array<unsigned char, SCHLUESSEL_ID> id;
  std::array<unsigned char, crypto_sign_BYTES> signatur;
  std::string vertrauter_kommentar;
  std::array<unsigned char, crypto_sign_BYTES> globale_signatur;
};

// call_once runs sodium_init exactly once even when several threads check at the same time; if it
// fails, no libsodium call can be relied on, so the process aborts.
void sodium_bereit() {
  static std::once_flag einmal;
  std::call_once(einmal, [] {
    if (sodium_init() < 0) std::abort();
  });
}

std::optional<std::vector<unsigned char>> base64(std::string_view text) {
  // Every 4 Base64 characters give at most 3 bytes; the 3 extra bytes are slack for a final
  // partial group. Example: 8 characters get room for 9 bytes, and the decoder reports the real
  // length in laenge.
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  std::size_t laenge = 0;
  const char* ende = nullptr;
  // No characters are ignored, and ende must reach the end of the text. Any trailing character
  // after valid Base64 therefore makes the whole value unreadable instead of being dropped.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &laenge,
                        &ende, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      ende != text.data() + text.size())
    return std::nullopt;
  bytes.resize(laenge);
  return bytes;
}

// The lines of a text file; a trailing line end does not start another line, "\r" is dropped.
std::vector<std::string> zeilen(std::string_view text) {
  // Example: "a\r\nb\n" gives {"a", "b"}. After "b\n" the text is empty and the loop stops without
  // an empty third line.
  std::vector<std::string> z;
  while (!text.empty()) {
    auto ende = text.find('\n');
    std::string_view zeile = text.substr(0, ende);
    if (!zeile.empty() && zeile.back() == '\r') zeile.remove_suffix(1);
    z.emplace_back(zeile);
    // No further line end: this was the last line.
    if (ende == std::string_view::npos) break;
    text.remove_prefix(ende + 1);
  }
  return z;
}

// A minisign file: Base64 of its text, "untrusted comment: " on the first line.
std::optional<std::vector<std::string>> datei_zeilen(std::string_view b64) {
  auto text = base64(b64);
  if (!text) return std::nullopt;
  auto z = zeilen(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  // rfind with position 0 is a starts-with test; an empty file or another first line is rejected.
  if (z.empty() || z[0].rfind("untrusted comment: ", 0) != 0) return std::nullopt;
  return z;
}

kh_core::Ergebnis<OeffentlicherSchluessel, std::string> schluessel_lesen(std::string_view b64) {
  auto z = datei_zeilen(b64);
  std::optional<std::vector<unsigned char>> roh;
  // The second line holds the key; with fewer lines roh stays empty and the error below is
  // returned.
  if (z && z->size() >= 2) roh = base64((*z)[1]);
  if (!roh || roh->size() != 2 + SCHLUESSEL_ID + crypto_sign_PUBLICKEYBYTES || (*roh)[0] != 'E' ||
      (*roh)[1] != 'd')
    return fehlschlag(std::string("the public key for the update signature is not readable"));
  OeffentlicherSchluessel s;
  std::memcpy(s.id.data(), roh->data() + 2, SCHLUESSEL_ID);
  std::memcpy(s.schluessel.data(), roh->data() + 2 + SCHLUESSEL_ID, s.schluessel.size());
  return s;
}

kh_core::Ergebnis<Signatur, std::string> signatur_lesen(std::string_view b64) {
  // One text for every malformed piece, so that callers only see that it is unreadable.
  const auto kaputt = fehlschlag(std::string("the update signature is not readable"));
  auto z = datei_zeilen(b64);
  // Four lines are needed: untrusted comment, signature, trusted comment, global signature.
  if (!z || z->size() < 4) return kaputt;
  auto roh = base64((*z)[1]);
  auto global = base64((*z)[3]);
  constexpr std::string_view vertraut = "trusted comment: ";
  if (!roh || roh->size() != 2 + SCHLUESSEL_ID + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES || (*z)[2].rfind(vertraut, 0) != 0)
    return kaputt;
  Signatur s;
  // The two-byte tag selects plain ("Ed") or pre-hashed ("ED") signing; any other tag is refused.
  if ((*roh)[0] == 'E' && (*roh)[1] == 'd')
    s.vorgehasht = false;
  else if ((*roh)[0] == 'E' && (*roh)[1] == 'D')
    s.vorgehasht = true;
  else
    return fehlschlag(std::string("unknown signature algorithm"));
  std::memcpy(s.id.data(), roh->data() + 2, SCHLUESSEL_ID);
  std::memcpy(s.signatur.data(), roh->data() + 2 + SCHLUESSEL_ID, s.signatur.size());
  // Kept without its prefix, because the global signature covers exactly this text.
  s.vertrauter_kommentar = (*z)[2].substr(vertraut.size());
  std::memcpy(s.globale_signatur.data(), global->data(), s.globale_signatur.size());
  return s;
}

}  // namespace

// Only parses the key; no signature is checked.
Pruefung schluessel_pruefen(std::string_view schluessel) {
  auto s = schluessel_lesen(schluessel);
  KH_TRY(s);
  return kh_core::Ok{};
}

Pruefung signatur_pruefen(std::string_view schluessel, std::string_view signatur,
                          std::string_view daten) {
  sodium_bereit();
  auto k = schluessel_lesen(schluessel);
  KH_TRY(k);
  auto s = signatur_lesen(signatur);
  KH_TRY(s);
  // Compared before any cryptography, so a signature by another key gets its own message.
  if (s->id != k->id)
    return fehlschlag(std::string("the update signature was made with another key"));

  std::vector<unsigned char> hash;
  const unsigned char* nachricht = reinterpret_cast<const unsigned char*>(daten.data());
  std::size_t laenge = daten.size();
  // Pre-hashed form: the unkeyed BLAKE2b hash of maximum length (64 bytes) replaces the data as
  // the message.
  if (s->vorgehasht) {
    hash.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(hash.data(), hash.size(), nachricht, laenge, nullptr, 0);
    nachricht = hash.data();
    laenge = hash.size();
  }
  // Returns 0 only when the signature matches both the message and the key.
  if (crypto_sign_verify_detached(s->signatur.data(), nachricht, laenge, k->schluessel.data()) != 0)
    return fehlschlag(std::string("the update signature does not match the archive"));

  // The global signature covers the file signature and the trusted comment.
  std::vector<unsigned char> global(s->signatur.begin(), s->signatur.end());
  // Signature bytes first, then the comment bytes, with nothing in between; another order would
  // not verify.
  global.insert(global.end(), s->vertrauter_kommentar.begin(), s->vertrauter_kommentar.end());
  if (crypto_sign_verify_detached(s->globale_signatur.data(), global.data(), global.size(),
                                  k->schluessel.data()) != 0)
    return fehlschlag(std::string("the trusted comment of the update signature does not match"));
  return kh_core::Ok{};
}

}  // namespace kh_app::update
