#include "agent/agent_datei.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <spdlog/spdlog.h>

#include "gemeinsam/datei.h"
#include "gemeinsam/json.h"

namespace kh_server::agent {

namespace {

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

  // A new owner-only file is renamed over whatever stands at the name (a link of someone else
  // is replaced, not followed), so the key is never readable by others and clients never read
  // half a file. The server runs on without the file; the agent then cannot find it, so say why.
  const std::filesystem::path ziel = pfad(datenbank_pfad);
  if (auto r = kh_core::datei::ersetzen(ziel, text, {.rechte = 0600}); !r)
    spdlog::error("Agent-Datei nicht geschrieben: {}", r.fehler());
}

}  // namespace kh_server::agent
