// Signature check of update archives in the minisign format, with libsodium.
//
// The public key is given as the Base64 of the whole text of a minisign public-key file, the
// signature as the Base64 of the whole text of a minisign signature file. A signature holds,
// for the exact archive bytes, an Ed25519 signature (of the bytes themselves, or of their
// BLAKE2b-512 hash in the pre-hashed form), the key id of the signing key and a trusted comment
// covered by a second, global signature. All three must match before the bytes count as signed.
//
// Every error text contains "signature", so that the user sees the one message about an
// unsigned update. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "gemeinsam/ergebnis.h"

namespace kh_app::update {

// Ok when `signatur` is a valid signature of `daten` by `schluessel`.
kh_core::Ergebnis<void, std::string> signatur_pruefen(std::string_view schluessel,
                                                      std::string_view signatur,
                                                      std::string_view daten);

// Ok when `schluessel` can be read as a public key (the form above).
kh_core::Ergebnis<void, std::string> schluessel_pruefen(std::string_view schluessel);

}  // namespace kh_app::update
