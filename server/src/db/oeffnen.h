// Where the database file lives and how it is opened: the default path with the one-time
// takeover of the earlier product's file, the one-time backup before an older schema is
// migrated, and the configuration of every connection (busy timeout, WAL, synchronous NORMAL,
// foreign keys). Copies are made with VACUUM INTO a temporary name beside the target and then
// renamed, so a failed copy never leaves a file at the final name.
//
// The takeover runs while the default file is missing, and a failed one fails the open: an
// empty new file in its place would be trusted from then on and hide the old entries. Starts
// at the same moment (the application twice, or beside its agent bridge) copy once: the first
// copies under a lock beside the target, the others wait for it and find the copy.
#pragma once

#include <filesystem>
#include <optional>

#include "db/verbindung.h"

namespace kh_server::db {

// $HOME (or ".") / "Library/Application Support/Merivo/merivo.db".
std::filesystem::path standard_pfad();
// The earlier product's file that the default path takes over:
// $HOME (or ".") / "Library/Application Support/Kelmarheft/kelmarheft.db".
std::filesystem::path vorgaenger_pfad();

// Copies the old database to `neu` when `neu` is missing and `alt` exists: true when copied,
// false when there was nothing to do (also when another process copied it meanwhile). Waits
// for another process's copy and for the old file's locks; fails naming `neu` ("Kopie nach
// ...") and leaves nothing at `neu`.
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
// The same, first taking `vorgaenger` over into `pfad` while `pfad` is missing (the default
// path). A failed takeover fails the open, "Alte Datenbank {vorgaenger} konnte nicht übernommen
// werden: Kopie nach {pfad}: ...", and creates no file, so the next open tries it again.
DbErgebnis<Verbindung> oeffnen(const std::filesystem::path& pfad,
                               const std::optional<std::filesystem::path>& vorgaenger);

}  // namespace kh_server::db
