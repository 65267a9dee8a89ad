// The per-device key-value table sync_meta (device id, sync switch and name, agent key, device
// settings under "ui:..."). Never synced.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/verbindung.h"
#include "gemeinsam/json.h"
#include "store/fehler.h"

namespace kh_server::sync {

// The value of one key; none when the key has no row. Writes nothing.
db::DbErgebnis<std::optional<std::string>> meta(db::Verbindung& verbindung,
                                                std::string_view schluessel);
// INSERT OR REPLACE of one key.
db::DbErgebnis<void> meta_setzen(db::Verbindung& verbindung, std::string_view schluessel,
                                 std::string_view wert);
// Removes one key (nothing when it is missing).
db::DbErgebnis<void> meta_loeschen(db::Verbindung& verbindung, std::string_view schluessel);

// The device settings (keys "ui:<name>") as one object {name: value}, keys sorted at every
// depth; a stored text that is not JSON comes back as that text.
store::Ergebnis<kh_core::json::Wert> einstellungen_lesen(db::Verbindung& verbindung);
// Writes each key of `obj` (a null value removes the key) and returns `obj`. Statement by
// statement, without a transaction: keys before a failure stay written.
store::Ergebnis<kh_core::json::Wert> einstellungen_setzen(db::Verbindung& verbindung,
                                                          const kh_core::json::Wert& obj);

}  // namespace kh_server::sync
