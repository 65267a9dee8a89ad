// agent.json beside the database: the port, the agent key (or null) and the /mcp address, for
// agent clients on this machine. The file is owner-only (0600) from its creation on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kh_server::agent {

// Writes the file; a failure is logged (never the key) and otherwise ignored. A symbolic link
// or a file that is not a plain file of this user at that name is never written through.
void datei_schreiben(const std::filesystem::path& datenbank_pfad, uint16_t port,
                     const std::optional<std::string>& schluessel);

}  // namespace kh_server::agent
