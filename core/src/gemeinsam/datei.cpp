/*
 * Replaces a file whole: ersetzen() creates a temporary file beside the target, sets its mode,
 * writes all bytes, syncs and closes it, then renames it over the target and can sync the folder
 * too, so the name shows either the old or the new content. Any failure before the rename removes
 * the temporary. Sammelschrift feeds several pieces to writev and tracks how far a partial write
 * got. Datei owns one descriptor.
 */
#include "gemeinsam/datei.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "gemeinsam/text.h"

namespace kh_core {

// Closes what this object held before taking the other's descriptor; the other is left at -1, so
// its schliessen() does nothing.
Datei& Datei::operator=(Datei&& o) noexcept {
  if (this != &o) {
    schliessen();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

int Datei::schliessen() noexcept {
  if (fd_ < 0) return 0;
  // Linux frees the descriptor even when close() fails, so it is never closed twice.
  const int ergebnis = ::close(std::exchange(fd_, -1));
  // Returns the error number of a failed close, or 0 on success or when nothing was open.
  return ergebnis == 0 ? 0 : errno;
}

namespace datei {

// Done when every piece from naechstes_ on is used up, counting the schon_ bytes already written
// of the current one; empty pieces never hold it open.
bool Sammelschrift::fertig() const {
  for (std::size_t i = naechstes_; i < stuecke_.size(); ++i)
    if (stuecke_[i].size() > (i == naechstes_ ? schon_ : 0)) return false;
  return true;
}

ssize_t Sammelschrift::schreiben(int fd) {
  iovec felder[IOV_MAX];
  int anzahl = 0;
  // At most IOV_MAX non-empty remainders go into one call; further pieces wait for the next call.
  for (std::size_t i = naechstes_; i < stuecke_.size() && anzahl < IOV_MAX; ++i) {
    const std::string_view s = stuecke_[i].substr(i == naechstes_ ? schon_ : 0);
    if (!s.empty()) felder[anzahl++] = {const_cast<char*>(s.data()), s.size()};
  }
  if (anzahl == 0) return 0;
  const ssize_t n = ::writev(fd, felder, anzahl);
  if (n <= 0) return n;
  auto geschrieben = static_cast<std::size_t>(n);
  // Skips each piece the write covered fully and keeps the rest in schon_. Pieces of 3 and 5 bytes
  // with n = 4: the first is passed, naechstes_ becomes 1 and schon_ 1.
  while (naechstes_ < stuecke_.size() && geschrieben >= stuecke_[naechstes_].size() - schon_) {
    geschrieben -= stuecke_[naechstes_].size() - schon_;
    ++naechstes_;
    schon_ = 0;
  }
  schon_ += geschrieben;
  return n;
}

bool alles_schreiben(int fd, std::span<const std::string_view> stuecke) {
  Sammelschrift schrift(stuecke);
  while (!schrift.fertig()) {
    const ssize_t n = schrift.schreiben(fd);
    // A signal interrupt is retried. A write of zero bytes with data left would loop forever, so
    // it fails with EIO.
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
  }
  return true;
}

bool alles_schreiben(int fd, std::string_view bytes) {
  return alles_schreiben(fd, std::span<const std::string_view>(&bytes, 1));
}

namespace {

// Six random characters for a temporary name.
std::string zufall() {
  static constexpr char ZEICHEN[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char roh[6] = {};
  // Without random bytes, the time xor the process id gives five bits per character instead.
  if (::getrandom(roh, sizeof roh, 0) != static_cast<ssize_t>(sizeof roh)) {
    const auto t = static_cast<unsigned long>(std::time(nullptr)) ^ static_cast<unsigned long>(::getpid());
    for (unsigned i = 0; i < sizeof roh; ++i) roh[i] = static_cast<unsigned char>(t >> (i * 5));
  }
  std::string aus;
  for (unsigned char b : roh) aus += ZEICHEN[b % (sizeof ZEICHEN - 1)];
  return aus;
}

// A name directly inside the folder, not a path.
bool schlichter_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Creates only: never opens an existing file or follows a link at that name.
constexpr int NEU = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// Makes the temporary file: its descriptor, or -1 with errno set. `temp` receives its name.
int temp_anlegen(int ordner, std::string_view name, const Art& art, std::string& temp) {
  // A fixed temporary name is used as given, after the same plain-name check as the target.
  if (!art.temp_name.empty()) {
    temp = std::string(art.temp_name);
    if (!schlichter_name(temp)) {
      errno = EINVAL;
      return -1;
    }
    ::unlinkat(ordner, temp.c_str(), 0);  // a leftover or a planted link; O_EXCL checks the rest
    return ::openat(ordner, temp.c_str(), NEU, 0600);
  }
  // The stem stops before the last dot: "stand.json" gives "stand.tmp-" and six characters.
  // Without a dot rfind gives npos and the whole name is kept.
  const std::string stamm(name.substr(0, name.rfind('.')));
  int fd = -1;
  for (int versuch = 0; fd < 0 && versuch < 100; ++versuch) {
    temp = stamm + ".tmp-" + zufall();
    fd = ::openat(ordner, temp.c_str(), NEU, 0600);
    // Only a name clash is retried, up to 100 times; any other error ends the loop with errno set.
    if (fd < 0 && errno != EEXIST) break;
  }
  return fd;
}

}  // namespace

Ergebnis<void, std::string> ersetzen(int ordner, const std::filesystem::path& ordner_pfad,
                                     std::string_view name, std::string_view bytes, const Art& art) {
  const auto fehler = [&](const char* schritt, int nummer) {
    return fehlschlag(std::string(schritt) + " " + text::gueltiges_utf8((ordner_pfad / name).string()) +
                      ": " + std::strerror(nummer));
  };
  if (!schlichter_name(name)) return fehler("Temporäre Datei für", EINVAL);
  std::string temp;
  Datei datei(temp_anlegen(ordner, name, art, temp));
  if (!datei.offen()) return fehler("Temporäre Datei für", errno);
  // Once the temporary exists, each failure closes and unlinks it.
  const auto aufgeben = [&](const char* schritt, int nummer) {
    datei.schliessen();
    ::unlinkat(ordner, temp.c_str(), 0);
    return fehler(schritt, nummer);
  };
  // fchmod sets the mode exactly, unlike the 0600 at creation, which the umask narrows.
  if (::fchmod(datei.fd(), art.rechte) != 0) return aufgeben("Rechte setzen für", errno);
  if (!alles_schreiben(datei.fd(), bytes)) return aufgeben("Schreiben von", errno);
  if (::fsync(datei.fd()) != 0) return aufgeben("Sichern von", errno);
  // A failed close counts as a failed write.
  if (const int nummer = datei.schliessen()) return aufgeben("Schließen von", nummer);
  if (::renameat(ordner, temp.c_str(), ordner, std::string(name).c_str()) != 0)
    return aufgeben("Umbenennen nach", errno);
  // The rename has happened, so there is no temporary left to unlink.
  if (art.ordner_sichern && ::fsync(ordner) != 0) return fehler("Sichern des Ordners von", errno);
  return Ok{};
}

Ergebnis<void, std::string> ersetzen(const std::filesystem::path& ziel, std::string_view bytes,
                                     const Art& art) {
  const std::filesystem::path ordner_pfad = ziel.parent_path();
  // A target without a folder part is opened relative to the current folder.
  const Datei ordner(::open(ordner_pfad.empty() ? "." : ordner_pfad.c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!ordner.offen())
    return fehlschlag("Temporäre Datei für " + text::gueltiges_utf8(ziel.string()) + ": " +
                      std::strerror(errno));
  return ersetzen(ordner.fd(), ordner_pfad, ziel.filename().string(), bytes, art);
}

}  // namespace datei

}  // namespace kh_core
