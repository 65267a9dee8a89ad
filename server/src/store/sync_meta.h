// The per-device key-value table sync_meta (device id, merge flag, sync switch and name, agent
// key, device settings under "ui:..."); never synced. Its one reader and writer: sync, the agent
// and the HTTP routes all go through here.
//
// Every function runs on the caller's connection, which the caller holds; one statement each,
// no transaction of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/verbindung.h"

namespace kh_server::store {

// The value of one key; none when the key has no row. Writes nothing.
db::DbErgebnis<std::optional<std::string>> meta(db::Verbindung& verbindung,
                                                std::string_view schluessel);
// INSERT OR REPLACE of one key.
db::DbErgebnis<void> meta_setzen(db::Verbindung& verbindung, std::string_view schluessel,
                                 std::string_view wert);
// Removes one key (nothing when it is missing).
db::DbErgebnis<void> meta_loeschen(db::Verbindung& verbindung, std::string_view schluessel);

}  // namespace kh_server::store
