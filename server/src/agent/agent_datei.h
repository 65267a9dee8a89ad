// agent.json beside the database: the port, the agent key (or null) and the /mcp address, for
// agent clients on this machine. The file is owner-only (0600) from its creation on.
#pragma once

#include <cstdint>
#include <filesystem>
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
// else.
void datei_schreiben(const std::filesystem::path& datenbank_pfad, uint16_t port,
                     const std::optional<std::string>& schluessel);

}  // namespace kh_server::agent
