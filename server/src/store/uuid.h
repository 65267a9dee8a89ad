// Random version-4 UUIDs from the operating system's random source, for the uids of entries.
// There is no fallback to a weaker generator: when the source fails, the caller gets the reason.
// Thread-safe (getrandom(2) keeps no state of ours).
#pragma once

#include <string>

#include "gemeinsam/ergebnis.h"

namespace kh_server::store {

// 36 characters, lower-case hexadecimal digits in groups of 8-4-4-4-12, version nibble 4 and
// variant bits 10; or the system's description of why no random bytes could be read.
kh_core::Ergebnis<std::string, std::string> neue_uuid();

}  // namespace kh_server::store
