#include "db/dateisperre.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace kh_server::db {

namespace fs = std::filesystem;

namespace {

Fehler sperr_fehler(const fs::path& pfad, std::string grund) {
  return Fehler{Fehler::Art::Datei, 0, std::move(grund), {"Sperre " + pfad.string()}};
}

// The lock file, opened (made when missing) as a plain file of ours; -1 with errno set when it
// cannot be had. Whatever else stands at the name goes first.
int sperrdatei_oeffnen(const fs::path& pfad) {
  constexpr int ART = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int versuch = 0; versuch < 3; ++versuch) {
    const int fd = ::open(pfad.c_str(), ART, 0600);
    if (fd >= 0) {
      struct stat st;
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) return fd;
      ::close(fd);
    } else if (errno != ELOOP) {
      return -1;
    }
    if (::unlink(pfad.c_str()) != 0 && errno != ENOENT) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Whether `fd` is still the file at `pfad` (its holder removes it before letting go).
bool noch_dieselbe(int fd, const fs::path& pfad) {
  struct stat offen, benannt;
  return ::fstat(fd, &offen) == 0 && ::lstat(pfad.c_str(), &benannt) == 0 &&
         offen.st_dev == benannt.st_dev && offen.st_ino == benannt.st_ino;
}

}  // namespace

DbErgebnis<Dateisperre> Dateisperre::nehmen(const fs::path& datei, std::chrono::milliseconds warten) {
  fs::path pfad = datei;
  pfad += ".sperre";
  const auto bis = std::chrono::steady_clock::now() + warten;
  for (;;) {
    const int fd = sperrdatei_oeffnen(pfad);
    if (fd < 0) return kh_core::fehlschlag(sperr_fehler(pfad, std::strerror(errno)));
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
      if (errno != EWOULDBLOCK && errno != EINTR) {
        const int nummer = errno;
        ::close(fd);
        return kh_core::fehlschlag(sperr_fehler(pfad, std::strerror(nummer)));
      }
      if (std::chrono::steady_clock::now() >= bis) {
        ::close(fd);
        return kh_core::fehlschlag(sperr_fehler(pfad, "ein anderer Prozess gibt sie nicht frei"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (noch_dieselbe(fd, pfad)) return Dateisperre(std::move(pfad), fd);
    ::close(fd);  // the holder before removed it: the lock is on the file now at the name
  }
}

Dateisperre::Dateisperre(Dateisperre&& andere) noexcept
    : pfad_(std::move(andere.pfad_)), fd_(andere.fd_) {
  andere.fd_ = -1;
}

Dateisperre::~Dateisperre() {
  if (fd_ < 0) return;
  ::unlink(pfad_.c_str());
  ::close(fd_);
}

}  // namespace kh_server::db
