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

// Removes the device setting `name` in every spelling of its prefix ("ui:", "UI:", "Ui:",
// "uI:"): the settings are read by a prefix match that ignores case (sync/meta.h), so each of
// these rows is that setting, and one left behind would shadow the next write or outlive a
// removal. The name itself is matched exactly: names that differ in case are different settings.
db::DbErgebnis<void> einstellung_loeschen(db::Verbindung& verbindung, std::string_view name);

}  // namespace kh_server::store
