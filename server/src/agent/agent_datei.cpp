#include "agent/agent_datei.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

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

void schreiben(const std::filesystem::path& datenbank_pfad, uint16_t port,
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

// This process's part in a folder's hand-over.
enum class Rolle { Besitzer, Wartend };

// Folder -> role, for the process's life (the lock lives with its descriptor, never closed).
std::mutex rollen_sperre;
std::map<std::filesystem::path, Rolle>& rollen() {
  static auto* r = new std::map<std::filesystem::path, Rolle>();
  return *r;
}

std::filesystem::path ordner_von(const std::filesystem::path& datenbank_pfad) {
  std::error_code ec;
  auto o = std::filesystem::absolute(pfad(datenbank_pfad).parent_path(), ec);
  return ec ? pfad(datenbank_pfad).parent_path() : o.lexically_normal();
}

// The lock file's name in the folder.
constexpr const char* SPERRE = "agent.sperre";

// A descriptor of the folder's lock file, opened (and made when missing) as a plain owner-only
// file of ours; -1 when none can be had. Whatever else stands at the name (a link, a file of
// another account, a hard link, a file others may open) could let someone else hold the lock:
// it is removed and a new file made; where it cannot be removed there is no lock.
int sperre_oeffnen(const std::filesystem::path& ordner) {
  const std::filesystem::path datei = (ordner.empty() ? std::filesystem::path(".") : ordner) / SPERRE;
  for (int versuch = 0; versuch < 2; ++versuch) {
    // O_NONBLOCK: a fifo put at the name must not hold the start up.
    const int fd = ::open(datei.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0) {
      struct stat st;
      if (::fstat(fd, &st) == 0 && eigene_datei(st) && (st.st_mode & 077) == 0) return fd;
      ::close(fd);
    }
    if (::unlink(datei.c_str()) != 0 && errno != ENOENT) return -1;
  }
  return -1;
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
  {
    std::lock_guard sperre(rollen_sperre);
    auto it = rollen().find(ordner_von(datenbank_pfad));
    if (it != rollen().end() && it->second == Rolle::Wartend) return;
  }
  schreiben(datenbank_pfad, port, schluessel);
}

void datei_uebernehmen(const std::filesystem::path& datenbank_pfad, uint16_t port,
                       const std::optional<std::string>& schluessel, MitSchluessel mit_schluessel) {
  const std::filesystem::path ordner = ordner_von(datenbank_pfad);
  {
    std::lock_guard sperre(rollen_sperre);
    auto it = rollen().find(ordner);
    if (it == rollen().end()) {
      const int fd = sperre_oeffnen(ordner);
      // Without a lock to take (no lock file) the file is written as before.
      const bool frei = fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (frei) {
        rollen()[ordner] = Rolle::Besitzer;
      } else {
        rollen()[ordner] = Rolle::Wartend;
        spdlog::info("Ein anderes Merivo bedient diese Datenbank schon; agent.json nennt es, bis "
                     "es endet");
        std::thread([fd, datenbank_pfad, port, mit_schluessel = std::move(mit_schluessel)] {
          while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
          }
          {
            std::lock_guard s(rollen_sperre);
            rollen()[ordner_von(datenbank_pfad)] = Rolle::Besitzer;
          }
          // Lock order: the key's lock, then (in datei_schreiben) the roles'; never the reverse.
          if (!mit_schluessel) return;
          mit_schluessel([&](const std::optional<std::string>& aktuell) {
            schreiben(datenbank_pfad, port, aktuell);
            spdlog::info("agent.json übernommen: Port {}", port);
          });
        }).detach();
        return;
      }
    } else if (it->second == Rolle::Wartend) {
      return;
    }
  }
  schreiben(datenbank_pfad, port, schluessel);
}

}  // namespace kh_server::agent
