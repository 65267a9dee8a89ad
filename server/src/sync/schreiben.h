// Writing a file of sync so that a reader sees either its old bytes or all of the new ones,
// owner-only, through the program's one file writer (gemeinsam/datei.h).
//
// No state; called from the sync thread. Two writers of the same path at once each use their
// own temporary file, and the last rename wins.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "gemeinsam/ergebnis.h"

namespace kh_server::sync {

// Writes `bytes` to a unique temporary file beside `pfad` (0600, every write checked, fsync),
// then renames it onto `pfad`; a symbolic link at `pfad` is replaced, never written through. On
// failure the temporary file is removed and `pfad` keeps its old content. The error names the
// step that failed, the path and the system's text.
kh_core::Ergebnis<void, std::string> sicher_schreiben(const std::filesystem::path& pfad,
                                                      std::string_view bytes);

}  // namespace kh_server::sync
