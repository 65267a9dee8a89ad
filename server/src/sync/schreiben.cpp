#include "sync/schreiben.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kh_server::sync {

kh_core::Ergebnis<void, std::string> sicher_schreiben(const std::filesystem::path& pfad,
                                                      std::string_view bytes) {
  const auto systemfehler = [&](const char* schritt) {
    return kh_core::fehlschlag(std::string(schritt) + " " + pfad.string() + ": " +
                               std::strerror(errno));
  };
  std::string muster = (pfad.parent_path() / (pfad.stem().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkostemp(muster.data(), O_CLOEXEC);
  if (fd < 0) return systemfehler("Temporäre Datei für");
  const auto aufgeben = [&](const char* schritt) {
    auto f = systemfehler(schritt);
    ::close(fd);
    ::unlink(muster.c_str());
    return f;
  };
  if (::fchmod(fd, 0600) != 0) return aufgeben("Rechte setzen für");
  size_t geschrieben = 0;
  while (geschrieben < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + geschrieben, bytes.size() - geschrieben);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return aufgeben("Schreiben von");
    geschrieben += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return aufgeben("Sichern von");
  if (::close(fd) != 0) {
    auto f = systemfehler("Schließen von");
    ::unlink(muster.c_str());
    return f;
  }
  if (::rename(muster.c_str(), pfad.c_str()) != 0) {
    auto f = systemfehler("Umbenennen nach");
    ::unlink(muster.c_str());
    return f;
  }
  return {};
}

}  // namespace kh_server::sync
