// One sync run: find the other devices' sub-folders in the shared folder, merge every foreign
// snapshot that changed since it was last merged, then write this device's snapshot (when its
// bytes changed, or the file there is not the one last written or found: removed, put back from
// an older copy, replaced) and its device card, and fill the status.
//
// The connection is held only where the database is used: while the device's id and name are
// read, while one part of a merge runs (sync/einlesen.h: parts of about 100 ms, so a request
// waits no longer than that), and while the own snapshot's need is checked. The own snapshot is
// built on a read-only connection of its own (in one read transaction) and written without the
// lock; only a database without a file (in memory) builds it with the lock held. Foreign snapshots
// are read and parsed without it, one at a time, as a stream into compact rows
// (sync/fremdstand.h), never above FREMDSTAND_GRENZE bytes. Foreign files are opened without
// blocking and read only when they are regular files. A foreign snapshot that cannot be read, is
// too large, runs out of memory, fails to merge or has rows refused is shown in "fehler" with the
// device's name for as long as the file stays the same, and such a file is not read again until
// it changes (identity, size, modification and change time); only a merge that failed for a
// reason of this database (busy, full, I/O) is tried again next run. Entries a merge moved to the
// top level stay named for a day in "mitteilungen", apart from the errors (Gedaechtnis::umhaengungen).
// A merge cut off between its parts earlier whose device's snapshot this run does not merge is
// judged without it (sync/unfertig.h). The run goes on with the
// others and still publishes this device's files.
//
// Owners: the shared folder and every folder above it, on the path as given and on the path its
// symbolic links lead to, must belong to this account or root and not be writable by others
// without the sticky bit (gemeinsam/besitz.h), else the run fails with the reason. Another
// device's folder, card or snapshot of another account (or a folder others may write to) is
// named in "fehler" and never read; this device's own folder taken by another account fails the
// run with its name. A device card above KARTE_GRENZE is named without being
// read. Clocks: a card whose time lies more than a few minutes ahead of this device's clock is
// named (the later stamps win every merge, so edits there or here may be lost), and this device's
// own card lists it (sync/karte.h), so that the device whose clock runs ahead names its own clock
// too when it reads that card.
//
// This device's folder is opened without following a symbolic link (a link is refused); it is
// owner-only (0700) and its files are written owner-only (0600) whatever the umask. Temporary
// files of its own that an interrupted write left there are removed after five minutes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// What tells one version of a file from another, the change time included: a copy put back
// with its old modification time still gets a new change time.
struct Dateistempel {
  dev_t geraet = 0;
  ino_t inode = 0;
  int64_t groesse = 0;
  mode_t art = 0;
  int64_t sekunden = 0, nanosekunden = 0;
  int64_t geaendert_sekunden = 0, geaendert_nanosekunden = 0;
  bool operator==(const Dateistempel&) const = default;
};

// What one run leaves for the next (lives only in memory).
struct Gedaechtnis {
  std::optional<std::string> letzter_stand;  // bytes of the own stand.json as last written or found
  std::optional<Dateistempel> eigene_datei;  // that file's stamp right after it was written or found
  std::optional<std::chrono::steady_clock::time_point> geraet_geschrieben;
  // A foreign stand.json as last read: merged, or failed for good until it changes.
  struct Gelesen {
    Dateistempel kennung;
    std::optional<std::string> meldung;  // shown in "fehler" while the file stays the same
  };
  std::map<std::filesystem::path, Gelesen> gelesen;
  // The database's state when `letzter_stand` last matched it: while it stays the same, the
  // snapshot cannot have changed and is not built again.
  std::optional<db::Datenstand> stand_fuer;
  // How far each other device's card lay ahead of this clock when it was first seen (by device
  // id, with the card's time and when it was seen): the same card read again later has only
  // aged, unless this clock was set since.
  struct Uhrvergleich {
    std::string zuletzt;
    int64_t voraus = 0;
    std::chrono::steady_clock::time_point gesehen;
  };
  std::map<std::string, Uhrvergleich> uhren;
  // Entries the merges moved to the top level (repaired here, or a peer's repair that reached an
  // entry held here), named in "mitteilungen" for a day after the merge by this device's clock, so that
  // the user has a chance to see them whatever the run's and the page's rhythm; the latest few.
  struct Umhaengung {
    std::string text;
    std::chrono::system_clock::time_point seit;
  };
  std::vector<Umhaengung> umhaengungen;
};

// A failed run: its message followed by its causes, joined by ": ".
struct LaufFehler {
  std::string text;
};

// Runs the given work with the connection held.
using MitVerbindung = std::function<void(const std::function<void(db::Verbindung&)>&)>;

// The run. `ordner` is what the location's finder answered. Returns the number of rows the
// merges applied (0 without a folder).
kh_core::Ergebnis<uint64_t, LaufFehler> durchlauf(const MitVerbindung& mit,
                                                  std::variant<std::filesystem::path, std::string> ordner,
                                                  const Ort& ort, Gedaechtnis& gedaechtnis, Zustand& status);
// The same with the caller holding `v` for the whole run.
kh_core::Ergebnis<uint64_t, LaufFehler> durchlauf_in(db::Verbindung& v,
                                                     std::variant<std::filesystem::path, std::string> ordner,
                                                     const Ort& ort, Gedaechtnis& gedaechtnis,
                                                     Zustand& status);

}  // namespace kh_server::sync
