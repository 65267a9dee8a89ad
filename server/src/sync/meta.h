// The per-device key-value table sync_meta (device id, sync switch and name, agent key, device
// settings under "ui:..."). Never synced.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/verbindung.h"

namespace kh_server::sync {

// The value of one key; none when the key has no row. Writes nothing.
db::DbErgebnis<std::optional<std::string>> meta(db::Verbindung& verbindung,
                                                std::string_view schluessel);
// INSERT OR REPLACE of one key.
db::DbErgebnis<void> meta_setzen(db::Verbindung& verbindung, std::string_view schluessel,
                                 std::string_view wert);
// Removes one key (nothing when it is missing).
db::DbErgebnis<void> meta_loeschen(db::Verbindung& verbindung, std::string_view schluessel);

}  // namespace kh_server::sync
