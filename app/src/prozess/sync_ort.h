// Where this process syncs, decided once at start from the environment:
//   KH_SYNC set (any value)  -> the fixed folder KH_SYNC, name "Test", kind "test";
//   else KH_DB set           -> no sync: "Testbetrieb mit eigener Datenbank – kein Abgleich.";
//   else                     -> the cloud-folder location below HOME.
// KH_SYNC_WARTEN_MS and KH_SYNC_RUHE_MS (decimal milliseconds) shorten the sync thread's wait
// between runs and its settling pause, for tests.
//
// The cloud-folder location looks for the application's container folder under
// HOME/"Library/Mobile Documents" on every run until it finds it (then keeps it for the process)
// and creates its "Sync" folder when missing. The device name is the host name, else "Linux";
// the kind is "linux".
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "sync/zustand.h"

namespace kh_app {

std::variant<kh_server::sync::Ort, std::string> abgleich(const std::string& version);

namespace icloud {

// The container folder's name below "Library/Mobile Documents".
inline constexpr const char* CONTAINER_ORDNER = "iCloud~de~merivo~Merivo";

kh_server::sync::Ort ort(const std::string& version);
// The folder finder's steps against `home` (the shared result cell is the caller's).
std::variant<std::filesystem::path, std::string> ordner_suchen(const std::filesystem::path& home);
// The host name trimmed, else "Linux".
std::string geraete_name();

}  // namespace icloud
}  // namespace kh_app
