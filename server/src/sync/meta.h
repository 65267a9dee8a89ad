// The per-device key-value table sync_meta as sync and the routes see it: its keys are read and
// written through the store's one writer (store/sync_meta.h); the device settings ("ui:...") are
// read and written here as one object. Never synced.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/verbindung.h"
#include "gemeinsam/json.h"
#include "store/fehler.h"
#include "store/sync_meta.h"

namespace kh_server::sync {

using store::meta;
using store::meta_loeschen;
using store::meta_setzen;

// The device settings (keys "ui:<name>") as one object {name: value}, keys sorted at every
// depth; a stored text that is not JSON comes back as that text.
store::Ergebnis<kh_core::json::Wert> einstellungen_lesen(db::Verbindung& verbindung);
// Writes each key of `obj` (a null value removes the key) and returns `obj`. Statement by
// statement, without a transaction: keys before a failure stay written.
store::Ergebnis<kh_core::json::Wert> einstellungen_setzen(db::Verbindung& verbindung,
                                                          const kh_core::json::Wert& obj);

}  // namespace kh_server::sync
