#include "http/festtext.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace kh_server {

namespace {

// Writes the pieces in order, as many at a time as one call takes; a short write goes on where
// it stopped.
bool alles_schreiben(int fd, std::span<const std::string_view> stuecke) {
  std::vector<iovec> felder;
  std::size_t naechstes = 0;  // first piece not yet written whole
  std::size_t schon = 0;      // bytes of that piece already written
  for (;;) {
    felder.clear();
    for (std::size_t i = naechstes; i < stuecke.size() && felder.size() < IOV_MAX; ++i) {
      const std::string_view s = stuecke[i].substr(i == naechstes ? schon : 0);
      if (!s.empty()) felder.push_back({const_cast<char*>(s.data()), s.size()});
    }
    if (felder.empty()) return true;
    const ssize_t n = ::writev(fd, felder.data(), static_cast<int>(felder.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    auto geschrieben = static_cast<std::size_t>(n);
    while (naechstes < stuecke.size() && geschrieben >= stuecke[naechstes].size() - schon) {
      geschrieben -= stuecke[naechstes].size() - schon;
      ++naechstes;
      schon = 0;
    }
    schon += geschrieben;
  }
}

}  // namespace

std::shared_ptr<const Festtext> Festtext::machen(std::string_view text) {
  return machen(std::span<const std::string_view>(&text, 1));
}

std::shared_ptr<const Festtext> Festtext::machen(std::span<const std::string_view> stuecke) {
  const int fd = ::memfd_create("merivo-antwort", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return nullptr;
  std::size_t groesse = 0;
  for (std::string_view s : stuecke) groesse += s.size();
  // Sealed: nothing can change or cut the bytes while the kernel still sends them.
  if (!alles_schreiben(fd, stuecke) ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<const Festtext>(new Festtext(fd, groesse));
}

Festtext::~Festtext() { ::close(fd_); }

}  // namespace kh_server
