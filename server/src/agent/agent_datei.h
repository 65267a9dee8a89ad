// agent.json beside the database: the port, the agent key (or null) and the /mcp address, for
// agent clients on this machine. The file is owner-only (0600) from its creation on.
//
// Two programs may serve one database at once (a second start). The file must name a live one:
// the first server of a folder takes the folder's lock (an flock on the file "agent.sperre"
// beside it, which the system gives up when the process ends, however it ends) and writes the
// file; a later server finds the lock taken, leaves the file to the running one and waits for
// the lock on a thread of its own; when the first ends it takes over and writes its own port and
// the current key. The servers of one process share the lock.
//
// The lock file is an owner-only plain file of this user (anything else at its name is replaced),
// so no other account can take the lock and keep a new start from writing its port: others may
// read the folder (and so lock the folder itself), but not open that file.
//
// The lock tells only while its file stays: a start that finds no usable lock file (deleted
// while a server runs, a folder at its name) makes or goes without one and cannot tell whether
// a server started earlier still runs. It writes the file all the same (it is alive) and at its
// end puts back the port the file named before, unless another server has written it since:
// a file naming this process's dead port would be wrong for sure, the earlier port may be right.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kh_server::agent {

// Before serving: whatever stands at the file's name and is not a plain file of this user (a
// file or link of another account, a hard link) is removed. The reason, in German, when it
// cannot be removed (a sticky folder of someone else): the server must not start then, or
// agent clients would read the planted file.
std::optional<std::string> datei_pruefen(const std::filesystem::path& datenbank_pfad);

// Replaces the file atomically with a new owner-only one; a failure is logged (never the key)
// and otherwise ignored. Nothing is written through a symbolic link or into a file of someone
// else. Nothing at all while another process holds the folder's lock (see above).
void datei_schreiben(const std::filesystem::path& datenbank_pfad, uint16_t port,
                     const std::optional<std::string>& schluessel);

// For a takeover: calls its argument with the current key, holding whatever lock orders the
// key's changes (so a change never overtakes the write); does not call it when it cannot tell
// (the database is closed), and then nothing is written.
using MitSchluessel =
    std::function<void(const std::function<void(const std::optional<std::string>&)>&)>;

// The server start's step: takes the folder's lock and writes the file with `port` and
// `schluessel`, or, while another process holds the lock, leaves the file alone and takes it
// over (with `port` and the key then current) once that process has ended.
void datei_uebernehmen(const std::filesystem::path& datenbank_pfad, uint16_t port,
                       const std::optional<std::string>& schluessel, MitSchluessel mit_schluessel);

// The end of the process's servers (the program is about to end): in every folder where the
// lock could not tell (above), the file, while it still holds what this process wrote, names
// the port it named before again, with the current key.
void datei_abgeben();

}  // namespace kh_server::agent
