#include "http/festtext.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace kh_server {

namespace {

bool alles_schreiben(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::shared_ptr<const Festtext> Festtext::machen(std::string_view text) {
  const int fd = ::memfd_create("merivo-antwort", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return nullptr;
  // Sealed: nothing can change or cut the bytes while the kernel still sends them.
  if (!alles_schreiben(fd, text) ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<const Festtext>(new Festtext(fd, text.size()));
}

Festtext::~Festtext() { ::close(fd_); }

}  // namespace kh_server
