// agent.json beside the database: the port, the agent key (or null) and the /mcp address, for
// agent clients on this machine. The file is owner-only (0600) from its creation on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kh_server::agent {

// Writes the file; every failure is ignored. The key is never logged.
void datei_schreiben(const std::filesystem::path& datenbank_pfad, uint16_t port,
                     const std::optional<std::string>& schluessel);

}  // namespace kh_server::agent
