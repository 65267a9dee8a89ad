#include "agent/agent_datei.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <spdlog/spdlog.h>

#include "gemeinsam/json.h"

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

// A name whose file we may write into: a plain file of ours with no second name. Anything
// else there (a file or link of another account, a hard link) could hand the key to someone.
bool eigene_datei(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

std::filesystem::path pfad(const std::filesystem::path& datenbank_pfad) {
  return datenbank_pfad.parent_path() / "agent.json";
}

// Removes what stands at `ziel` unless it is our own plain file; errno when it cannot.
int fremde_entfernen(const std::filesystem::path& ziel) {
  struct stat st;
  if (::lstat(ziel.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (eigene_datei(st)) return 0;
  return ::unlink(ziel.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

}  // namespace

std::optional<std::string> datei_pruefen(const std::filesystem::path& datenbank_pfad) {
  const std::filesystem::path ziel = pfad(datenbank_pfad);
  if (int nummer = fremde_entfernen(ziel))
    return "Die Agent-Datei " + ziel.string() +
           " ist keine eigene Datei und lässt sich nicht ersetzen (" + std::strerror(nummer) + ")";
  return std::nullopt;
}

void datei_schreiben(const std::filesystem::path& datenbank_pfad, uint16_t port,
                     const std::optional<std::string>& schluessel) {
  using kh_core::json::Wert;
  Wert inhalt;  // keys in ascending order: port, schluessel, url
  inhalt["port"] = port;
  inhalt["schluessel"] = schluessel ? Wert(*schluessel) : Wert(nullptr);
  inhalt["url"] = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  const std::string text = kh_core::json::schreiben(inhalt, 2);

  const std::filesystem::path ziel = pfad(datenbank_pfad);
  // A file or link planted by someone else is removed first, so agent clients never read it.
  if (int nummer = fremde_entfernen(ziel)) {
    spdlog::error("Agent-Datei {} nicht geschrieben: fremde Datei nicht entfernt ({})", ziel.string(),
                  std::strerror(nummer));
    return;
  }
  // Owner-only from the start: a new file is created 0600, an existing one is narrowed before
  // its old content is replaced, so the key is never readable by others. Opening without O_TRUNC
  // and O_NOFOLLOW means that whatever appeared meanwhile is checked before it is touched.
  int fd = ::open(ziel.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    spdlog::error("Agent-Datei {} nicht geschrieben: {}", ziel.string(), std::strerror(errno));
    return;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !eigene_datei(st)) {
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
