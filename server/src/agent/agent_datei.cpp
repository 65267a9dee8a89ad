#include "agent/agent_datei.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

namespace kh_server::agent {

namespace {

bool alles_schreiben(int fd, const std::string& text) {
  std::size_t geschrieben = 0;
  while (geschrieben < text.size()) {
    ssize_t n = ::write(fd, text.data() + geschrieben, text.size() - geschrieben);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    geschrieben += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void datei_schreiben(const std::filesystem::path& datenbank_pfad, uint16_t port,
                     const std::optional<std::string>& schluessel) {
  nlohmann::json inhalt;  // keys sorted: port, schluessel, url
  inhalt["port"] = port;
  inhalt["schluessel"] = schluessel ? nlohmann::json(*schluessel) : nlohmann::json(nullptr);
  inhalt["url"] = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  const std::string text = inhalt.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);

  const std::filesystem::path ziel = datenbank_pfad.parent_path() / "agent.json";
  // Owner-only from the start: a new file is created 0600, an existing one is narrowed before
  // its old content is replaced, so the key is never readable by others. A symbolic link (it
  // could point anywhere), or anything that is not a plain file of ours, is left alone; opening
  // without O_TRUNC means such a file is not touched before it is checked.
  int fd = ::open(ziel.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    spdlog::error("Agent-Datei {} nicht geschrieben: {}", ziel.string(), std::strerror(errno));
    return;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    spdlog::error("Agent-Datei {} nicht geschrieben: keine eigene gewöhnliche Datei", ziel.string());
    ::close(fd);
    return;
  }
  bool ok = ::fchmod(fd, 0600) == 0 && ::ftruncate(fd, 0) == 0 && alles_schreiben(fd, text);
  // The server runs on without the file; the agent then cannot find it, so say why.
  if (!ok) spdlog::error("Agent-Datei {} nicht geschrieben: {}", ziel.string(), std::strerror(errno));
  if (::close(fd) != 0 && ok)
    spdlog::error("Agent-Datei {} nicht geschrieben: {}", ziel.string(), std::strerror(errno));
}

}  // namespace kh_server::agent
