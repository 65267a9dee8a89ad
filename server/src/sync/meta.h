// The per-device key-value table sync_meta as sync and the routes see it: its keys are read and
// written through the store's one writer (store/sync_meta.h); the device settings ("ui:...") are
// read and written here as one object. Never synced.
//
// The device settings are bounded, so that reading and writing them is always short work under
// the connection lock: at most EINSTELLUNGEN_HOECHSTENS settings, names and stored values together
// at most EINSTELLUNGEN_BYTES_HOECHSTENS bytes. Both run in time linear in the settings (a sort
// aside). Settings stored before these limits existed are still read and may be changed or
// removed; a change that would let such an oversized set grow further is refused.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/verbindung.h"
#include "gemeinsam/json.h"
#include "store/fehler.h"
#include "store/sync_meta.h"

namespace kh_server::sync {

using store::meta;
using store::meta_loeschen;
using store::meta_setzen;

inline constexpr std::size_t EINSTELLUNGEN_HOECHSTENS = 256;
inline constexpr std::size_t EINSTELLUNGEN_BYTES_HOECHSTENS = 1024 * 1024;

// The device settings, read in two steps so that only the first needs the connection: the
// stored rows (name without "ui:", stored text) in the order read; then their compact text as one
// JSON object {name: value}, keys in ascending byte order at every depth, a stored text that is
// not JSON as that text, of two rows with the same name the later one. Written straight as text,
// without a tree of them all. A row stored as no text (another program wrote a BLOB or NULL) is
// left out and reported once in the log, as unreadable entries are (store/lesen.h).
using EinstellungsZeilen = std::vector<std::pair<std::string, std::string>>;
store::Ergebnis<EinstellungsZeilen> einstellungen_zeilen(db::Verbindung& verbindung);
std::string einstellungen_text(EinstellungsZeilen zeilen);

// Writes each member of `obj` (a JSON object whose keys are given once, see
// kh_core::json::sortieren; a null value removes the key) in one transaction and returns `obj`.
// A setting is its name after a prefix "ui:" in any case (as read), so a write or removal
// replaces every row of that name (store::einstellung_loeschen).
// More than EINSTELLUNGEN_HOECHSTENS members, or settings that afterwards exceed a limit and have
// grown by this change, are refused as Ungueltig with nothing written.
store::Ergebnis<kh_core::json::Wert> einstellungen_setzen(db::Verbindung& verbindung,
                                                          const kh_core::json::Wert& obj);

}  // namespace kh_server::sync
