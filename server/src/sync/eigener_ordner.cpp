#include "sync/eigener_ordner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "gemeinsam/text.h"

namespace kh_server::sync {

namespace fs = std::filesystem;

namespace {

std::string anzeige(const fs::path& p) { return kh_core::text::gueltiges_utf8(p.string()); }

std::string systemtext(int fehler) { return std::strerror(fehler); }

// Six random characters for a temporary name.
std::string zufall() {
  static constexpr char ZEICHEN[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char roh[6] = {};
  if (::getrandom(roh, sizeof roh, 0) != static_cast<ssize_t>(sizeof roh)) {
    const auto t = static_cast<unsigned long>(std::time(nullptr)) ^ static_cast<unsigned long>(::getpid());
    for (unsigned i = 0; i < sizeof roh; ++i) roh[i] = static_cast<unsigned char>(t >> (i * 5));
  }
  std::string aus;
  for (unsigned char b : roh) aus += ZEICHEN[b % (sizeof ZEICHEN - 1)];
  return aus;
}

bool ist_rest(std::string_view name) {
  return name.starts_with("stand.tmp-") || name.starts_with("geraet.tmp-");
}

}  // namespace

EigenerOrdner::~EigenerOrdner() {
  if (fd_ >= 0) ::close(fd_);
}

kh_core::Ergebnis<EigenerOrdner, std::string> EigenerOrdner::oeffnen(const fs::path& wurzel,
                                                                    const std::string& name) {
  const fs::path eigen = wurzel / name;
  std::error_code ec;
  if (!fs::exists(wurzel, ec)) {
    fs::create_directories(wurzel, ec);
    if (ec) return kh_core::fehlschlag("Ordner " + anzeige(wurzel) + " anlegen: " + ec.message());
    fs::permissions(wurzel, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  const int oben = ::open(wurzel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (oben < 0) return kh_core::fehlschlag("Ordner " + anzeige(wurzel) + " öffnen: " + systemtext(errno));
  if (::mkdirat(oben, name.c_str(), 0700) != 0 && errno != EEXIST) {
    const int f = errno;
    ::close(oben);
    return kh_core::fehlschlag("Ordner " + anzeige(eigen) + " anlegen: " + systemtext(f));
  }
  const int fd = ::openat(oben, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int f = errno;
  struct stat st {};
  const bool verknuepfung =
      fd < 0 && ::fstatat(oben, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  ::close(oben);
  if (verknuepfung)
    return kh_core::fehlschlag("Der eigene Ordner " + anzeige(eigen) +
                               " ist eine symbolische Verknüpfung – es wird nicht hineingeschrieben.");
  if (fd < 0) return kh_core::fehlschlag("Ordner " + anzeige(eigen) + " öffnen: " + systemtext(f));
  EigenerOrdner ordner(fd, eigen);
  if (::fchmod(fd, 0700) != 0)
    return kh_core::fehlschlag("Rechte von " + anzeige(eigen) + " setzen: " + systemtext(errno));
  return ordner;
}

kh_core::Ergebnis<void, std::string> EigenerOrdner::schreiben(std::string_view name,
                                                              std::string_view bytes) const {
  const std::string ziel(name);
  const std::string stamm = ziel.substr(0, ziel.rfind('.'));
  std::string tmp;
  int fd = -1;
  for (int versuch = 0; fd < 0 && versuch < 100; ++versuch) {
    tmp = stamm + ".tmp-" + zufall();
    fd = ::openat(fd_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  const auto systemfehler = [&](const char* schritt) {
    return kh_core::fehlschlag(std::string(schritt) + " " + anzeige(pfad_ / ziel) + ": " + systemtext(errno));
  };
  if (fd < 0) return systemfehler("Temporäre Datei für");
  const auto aufgeben = [&](const char* schritt) {
    auto f = systemfehler(schritt);
    ::close(fd);
    ::unlinkat(fd_, tmp.c_str(), 0);
    return f;
  };
  if (::fchmod(fd, 0600) != 0) return aufgeben("Rechte setzen für");
  std::size_t geschrieben = 0;
  while (geschrieben < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + geschrieben, bytes.size() - geschrieben);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return aufgeben("Schreiben von");
    geschrieben += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return aufgeben("Sichern von");
  if (::close(fd) != 0) {
    auto f = systemfehler("Schließen von");
    ::unlinkat(fd_, tmp.c_str(), 0);
    return f;
  }
  if (::renameat(fd_, tmp.c_str(), fd_, ziel.c_str()) != 0) {
    auto f = systemfehler("Umbenennen nach");
    ::unlinkat(fd_, tmp.c_str(), 0);
    return f;
  }
  return {};
}

int EigenerOrdner::reste_entfernen(std::chrono::seconds alter) const {
  const int kopie = ::dup(fd_);
  if (kopie < 0) return 0;
  DIR* d = ::fdopendir(kopie);
  if (!d) {
    ::close(kopie);
    return 0;
  }
  const std::time_t grenze = std::time(nullptr) - static_cast<std::time_t>(alter.count());
  int entfernt = 0;
  while (const dirent* e = ::readdir(d)) {
    if (!ist_rest(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(fd_, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_mtim.tv_sec >= grenze) continue;  // perhaps a write under way
    if (::unlinkat(fd_, e->d_name, 0) == 0) ++entfernt;
  }
  ::closedir(d);
  return entfernt;
}

}  // namespace kh_server::sync
