// One sync run: find the other devices' sub-folders in the shared folder, merge every foreign
// snapshot that changed since it was last merged, then write this device's snapshot (only when
// its bytes changed or the file is gone) and its device card, and fill the status.
//
// The caller holds the connection for the whole run. Foreign files are opened without blocking
// and read only when they are regular files. A foreign snapshot that fails to merge is rolled
// back alone; its error goes to the status and the log, and the run goes on with the others and
// still publishes this device's files.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "db/verbindung.h"
#include "gemeinsam/ergebnis.h"
#include "sync/ablage.h"
#include "sync/zustand.h"

namespace kh_server::sync {

// What one run leaves for the next (lives only in memory).
struct Gedaechtnis {
  std::optional<std::string> letzter_stand;  // bytes of the own stand.json as last written or found
  std::optional<std::chrono::steady_clock::time_point> geraet_geschrieben;
  std::map<std::filesystem::path, ablage::Kennung> gelesen;  // foreign stand.json -> merged version
  // The database's state when `letzter_stand` last matched it: while it stays the same, the
  // snapshot cannot have changed and is not built again.
  std::optional<db::Datenstand> stand_fuer;
};

// A failed run: its message followed by its causes, joined by ": ".
struct LaufFehler {
  std::string text;
};

// The run. `ordner` is what the location's finder answered. Returns the number of rows the
// merges applied (0 without a folder).
kh_core::Ergebnis<uint64_t, LaufFehler> durchlauf_in(db::Verbindung& v,
                                                     std::variant<std::filesystem::path, std::string> ordner,
                                                     const Ort& ort, Gedaechtnis& gedaechtnis,
                                                     Zustand& status);

}  // namespace kh_server::sync
