// Where the database file lives and how it is opened: the default path with the one-time
// takeover of the earlier product's file, the one-time backup before an older schema is
// migrated, and the configuration of every connection (busy timeout, WAL, synchronous NORMAL,
// foreign keys). Copies are made with VACUUM INTO a temporary name beside the target and then
// renamed, so a failed copy never leaves a file at the final name.
#pragma once

#include <filesystem>

#include "db/verbindung.h"

namespace kh_server::db {

// $HOME (or ".") / "Library/Application Support/Merivo/merivo.db"; takes over
// ".../Kelmarheft/kelmarheft.db" first when the new file is missing (a failure is written to
// standard error and otherwise ignored).
std::filesystem::path standard_pfad();

// Copies the old database to `neu` when `neu` is missing and `alt` exists: true when copied,
// false when there was nothing to do.
DbErgebnis<bool> alte_uebernehmen(const std::filesystem::path& alt,
                                  const std::filesystem::path& neu);

// "merivo.db" -> "merivo.vor-schema-8.db" beside it.
std::filesystem::path sicherung_pfad(const std::filesystem::path& datenbank);

// An open, configured and migrated connection. Folders missing on the way are made owner-only;
// a folder that was there keeps its mode. The folder (and every one above it) must belong to
// this user or root and, when others may write to it, be sticky, or the open is refused. The
// database and its -wal and -shm files are made owner-only (created so when missing); one of
// another account is refused and left as it is.
DbErgebnis<Verbindung> oeffnen(const std::filesystem::path& pfad);

}  // namespace kh_server::db
