// Plain files dropped by outside programs (inbox items, widget ticks): which files of a folder
// count, reading one without trusting it, and removing it once handled.
//
// Such files come from outside the app: only regular files are read (a FIFO, a device or a
// symbolic link is never opened for reading beyond a non-blocking open, so the caller's run
// cannot stall under the database lock), and never more than a given number of bytes. A handled
// file that cannot be removed is remembered for the rest of the process (by path and identity),
// so it is not taken again while it stays the same file. Called from the sync thread; the memory
// of undeletable files has its own lock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/fehler.h"

namespace kh_server::ablage {

// Whether a file name has the extension "json" exactly (text after the last dot, case
// sensitive; a name whose only dot is its first character has none).
bool ist_json_name(const std::string& name);

// The files of `ordner` with a "json" name, in ascending byte order of their paths; entries the
// listing reports as errors are passed over. None when the folder cannot be listed.
std::optional<std::vector<std::filesystem::path>> json_dateien(const std::filesystem::path& ordner);

// What tells one version of a file from another.
struct Kennung {
  dev_t geraet = 0;
  ino_t inode = 0;
  int64_t groesse = 0;
  int64_t sekunden = 0;
  int64_t nanosekunden = 0;
  bool operator==(const Kennung&) const = default;
};

struct Inhalt {
  std::string bytes;
  Kennung kennung;
};

// Whether a symbolic link at the path is followed: files dropped by outside programs are never
// read through one; the sync folder's snapshots are.
enum class Verknuepfung { nicht_folgen, folgen };

// The whole content of a regular file of at most `hoechstens` bytes, opened without blocking,
// with its identity taken from the descriptor that was read. None for anything else, and when
// reading fails.
std::optional<Inhalt> lesen(const std::filesystem::path& pfad, std::size_t hoechstens,
                            Verknuepfung verknuepfung = Verknuepfung::nicht_folgen);
// The identity of a regular file without reading it; none for anything else.
std::optional<Kennung> kennung(const std::filesystem::path& pfad, Verknuepfung verknuepfung);

// Removes a handled file. When that fails, the file is remembered as handled (see below).
void entfernen(const std::filesystem::path& pfad, const Kennung& kennung);
// True for a file handled earlier in this process that could not be removed and is still the
// same version.
bool schon_behandelt(const std::filesystem::path& pfad, const Kennung& kennung);

// A store error in its diagnostic form: the variant name, then its content in parentheses, text
// in double quotes (`Ungueltig("Bitte einen Titel eingeben.")`).
std::string diagnose(const store::Fehler& fehler);

}  // namespace kh_server::ablage
