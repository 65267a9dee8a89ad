/*
 * Writes the pieces into an anonymous memfd and seals it against writing, shrinking, growing and
 * further sealing. Any failure gives nullptr. The recorded size is the sum of the pieces' lengths.
 */
#include "http/festtext.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <utility>

namespace kh_server {

std::shared_ptr<const Festtext> Festtext::machen(std::string_view text) {
  return machen(std::span<const std::string_view>(&text, 1));
}

std::shared_ptr<const Festtext> Festtext::machen(std::span<const std::string_view> stuecke) {
  // Sealing must be allowed when the memfd is created, or F_ADD_SEALS below fails.
  kh_core::Datei datei(::memfd_create("merivo-antwort", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!datei.offen()) return nullptr;
  std::size_t groesse = 0;
  for (std::string_view s : stuecke) groesse += s.size();
  // Sealed: nothing can change or cut the bytes while the kernel still sends them.
  if (!kh_core::datei::alles_schreiben(datei.fd(), stuecke) ||
      ::fcntl(datei.fd(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
    return nullptr;
  return std::shared_ptr<const Festtext>(new Festtext(std::move(datei), groesse));
}

}  // namespace kh_server
