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

std::string inhalt(uint16_t port, const std::optional<std::string>& schluessel) {
  using kh_core::json::Wert;
  Wert inhalt;  // keys in ascending order: port, schluessel, url
  inhalt["port"] = port;
  inhalt["schluessel"] = schluessel ? Wert(*schluessel) : Wert(nullptr);
  inhalt["url"] = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  return kh_core::json::schreiben(inhalt, 2);
}

// The file's text when it is our own plain file of sensible size; none otherwise.
std::optional<std::string> lesen(const std::filesystem::path& ziel) {
  kh_core::Datei datei(::open(ziel.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!datei.offen() || ::fstat(datei.fd(), &st) != 0 || !eigene_datei(st) || st.st_size > 65536)
    return std::nullopt;
  std::string text(static_cast<size_t>(st.st_size), '\0');
  const ssize_t n = ::read(datei.fd(), text.data(), text.size());
  if (n < 0) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  return text;
}

// The port a text of the file names; none when it names none.
std::optional<uint16_t> port_von(const std::string& text) {
  auto w = kh_core::json::parsen(text);
  if (!w || !w.wert().is_object()) return std::nullopt;
  const auto port = w.wert().find("port");
  if (port == w.wert().end() || !port->is_number_unsigned() || port->get<uint64_t>() == 0 ||
      port->get<uint64_t>() > 65535)
    return std::nullopt;
  return static_cast<uint16_t>(port->get<uint64_t>());
}

// This process's part in a folder's hand-over.
enum class Rolle { Besitzer, Wartend };

struct Ordner {
  Rolle rolle = Rolle::Besitzer;
  // The port the file named when this process, owning the folder without a lock file it found
  // in place, first wrote it: the lock file was missing or unusable, so a server started
  // earlier may still be running, its lock on a file no longer there (or on none). The end
  // puts it back (datei_abgeben).
  std::optional<uint16_t> vorgaenger;
  std::string geschrieben;                // the text this process wrote last
  std::optional<std::string> schluessel;  // the key in it: the database's current one
};

// Folder -> its record, for the process's life (the lock lives with its descriptor, never
// closed).
std::mutex rollen_sperre;
std::map<std::filesystem::path, Ordner>& rollen() {
  static auto* r = new std::map<std::filesystem::path, Ordner>();
  return *r;
}

std::filesystem::path ordner_von(const std::filesystem::path& datenbank_pfad) {
  std::error_code ec;
  auto o = std::filesystem::absolute(pfad(datenbank_pfad).parent_path(), ec);
  return ec ? pfad(datenbank_pfad).parent_path() : o.lexically_normal();
}

void schreiben(const std::filesystem::path& datenbank_pfad, uint16_t port,
               const std::optional<std::string>& schluessel) {
  const std::string text = inhalt(port, schluessel);
  // A new owner-only file is renamed over whatever stands at the name (a link of someone else
  // is replaced, not followed), so the key is never readable by others and clients never read
  // half a file. The server runs on without the file; the agent then cannot find it, so say why.
  const std::filesystem::path ziel = pfad(datenbank_pfad);
  if (auto r = kh_core::datei::ersetzen(ziel, text, {.rechte = 0600}); !r) {
    spdlog::error("Agent-Datei nicht geschrieben: {}", r.fehler());
    return;
  }
  std::lock_guard sperre(rollen_sperre);
  auto it = rollen().find(ordner_von(datenbank_pfad));
  if (it == rollen().end()) return;
  it->second.geschrieben = text;
  it->second.schluessel = schluessel;
}

// The lock file's name in the folder.
constexpr const char* SPERRE = "agent.sperre";

struct Sperre {
  int fd = -1;               // -1: no lock file to be had
  bool vorgefunden = false;  // it was there already, as a start of this folder leaves it
};

// The folder's lock file, opened (and made when missing) as a plain owner-only file of ours.
// Whatever else stands at the name (a link, a file of another account, a hard link, a file
// others may open) could let someone else hold the lock: it is removed and a new file made;
// where it cannot be removed there is no lock.
Sperre sperre_oeffnen(const std::filesystem::path& ordner) {
  const std::filesystem::path datei = (ordner.empty() ? std::filesystem::path(".") : ordner) / SPERRE;
  // O_NONBLOCK: a fifo put at the name must not hold the start up.
  constexpr int ART = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int versuch = 0; versuch < 2; ++versuch) {
    int fd = ::open(datei.c_str(), ART);
    const bool vorgefunden = fd >= 0;
    if (fd < 0 && errno == ENOENT) fd = ::open(datei.c_str(), ART | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      struct stat st;
      if (::fstat(fd, &st) == 0 && eigene_datei(st) && (st.st_mode & 077) == 0)
        return {fd, vorgefunden};
      ::close(fd);
    } else if (errno == EEXIST) {
      continue;  // made meanwhile by another start: opened as found on the next try
    }
    if (::unlink(datei.c_str()) != 0 && errno != ENOENT) return {};
  }
  return {};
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
    if (it != rollen().end() && it->second.rolle == Rolle::Wartend) return;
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
      const Sperre gesperrt = sperre_oeffnen(ordner);
      const int fd = gesperrt.fd;
      // Without a lock to take (no lock file) the file is written as before.
      const bool frei = fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (frei) {
        Ordner& o = rollen()[ordner];
        o.rolle = Rolle::Besitzer;
        if (!gesperrt.vorgefunden)
          if (auto alt = lesen(pfad(datenbank_pfad)); alt && port_von(*alt) != port)
            o.vorgaenger = port_von(*alt);
      } else {
        rollen()[ordner].rolle = Rolle::Wartend;
        spdlog::info("Ein anderes Merivo bedient diese Datenbank schon; agent.json nennt es, bis "
                     "es endet");
        std::thread([fd, datenbank_pfad, port, mit_schluessel = std::move(mit_schluessel)] {
          while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
          }
          {
            std::lock_guard s(rollen_sperre);
            rollen()[ordner_von(datenbank_pfad)].rolle = Rolle::Besitzer;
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
    } else if (it->second.rolle == Rolle::Wartend) {
      return;
    }
  }
  schreiben(datenbank_pfad, port, schluessel);
}

void datei_abgeben() {
  std::lock_guard sperre(rollen_sperre);
  for (auto& [ordner, o] : rollen()) {
    if (!o.vorgaenger || o.geschrieben.empty()) continue;
    const std::filesystem::path ziel = ordner / "agent.json";
    if (lesen(ziel) != o.geschrieben) continue;  // written since by another server
    // The key this process wrote last is the database's, so the other server's too.
    const std::string text = inhalt(*o.vorgaenger, o.schluessel);
    if (auto r = kh_core::datei::ersetzen(ziel, text, {.rechte = 0600}); !r)
      spdlog::error("Agent-Datei nicht zurückgegeben: {}", r.fehler());
    o.geschrieben.clear();
  }
}

}  // namespace kh_server::agent
