// The agent access switch and its key, kept in sync_meta under "agent_schluessel". Access is on
// exactly when that row holds a non-empty text; switching off stores the empty text, so the key
// is gone for good. Neither transport keeps the key in memory: each request reads the row again.
//
// A key is "mr_" and 32 lower-case hexadecimal digits: a random version-4 UUID from the same
// system random source as the store's uids, without its dashes. The key is never logged.
// Callers hold the connection exclusively for the call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/verbindung.h"
#include "gemeinsam/ergebnis.h"
#include "store/fehler.h"

namespace kh_server::agent {

// Random version-4 UUID text, or why the system gave no random bytes.
using Zufall = kh_core::Ergebnis<std::string, std::string> (*)();

// The stored key when access is on; none when it is off or the row cannot be read.
std::optional<std::string> schluessel(db::Verbindung& verbindung);

// A new key, or why none could be made.
kh_core::Ergebnis<std::string, std::string> neuer_schluessel(Zufall zufall);

// Switches access on: keeps a stored key unless `neu`, else makes and stores a new one. A
// database error comes back unchanged (the earlier state stays); a failed random source is
// Ungueltig "Interner Fehler: ..." and stores nothing.
store::Ergebnis<std::string> einschalten(db::Verbindung& verbindung, bool neu,
                                         Zufall zufall = nullptr);

// Switches access off (stores the empty text).
store::Ergebnis<void> ausschalten(db::Verbindung& verbindung);

// Whether a presented key equals the stored one, in time independent of where they differ.
bool schluessel_gleich(std::string_view vorgelegt, std::string_view gespeichert);

}  // namespace kh_server::agent
