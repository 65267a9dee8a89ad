/*
 * Decides from the archive's own Info.plist which version an update carries. The version is found
 * by a plain text search for its one key, and the value must be a readable version of bounded
 * length. version_pruefen compares it with the offered and the running versions through
 * version_lesen and neuer. contents_pruefen reads the plist from an unpacked folder within
 * PLIST_MAX and passes its version to version_pruefen.
 */
#include "update/versionspruefung.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gemeinsam/datei.h"
#include "update/beschreibung.h"

namespace kh_app::update {

namespace {

using kh_core::fehlschlag;

// Matched as exact text; the key written with other spacing or entities is not found.
constexpr std::string_view SCHLUESSEL = "<key>CFBundleShortVersionString</key>";

const std::string UNLESBAR =
    "Version des Updates nicht lesbar (CFBundleShortVersionString in Contents/Info.plist)";

bool leer(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The file's bytes when it is a regular file of at most `hoechstens` bytes; none otherwise.
std::optional<std::string> klein_lesen(const std::filesystem::path& pfad, std::size_t hoechstens) {
  // O_NOFOLLOW makes a symlink fail to open, and O_NONBLOCK keeps a FIFO from blocking the open;
  // the S_ISREG check then rejects anything but a regular file.
  kh_core::Datei datei(::open(pfad.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!datei.offen() || ::fstat(datei.fd(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > hoechstens)
    return std::nullopt;
  // One byte more than the limit is read, so a file that grew after fstat is detected. Example:
  // with the limit 65536, reading a 65537th byte gives none.
  std::string inhalt(hoechstens + 1, '\0');
  std::size_t gelesen = 0;
  while (gelesen < inhalt.size()) {
    const ssize_t n = ::read(datei.fd(), inhalt.data() + gelesen, inhalt.size() - gelesen);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    gelesen += static_cast<std::size_t>(n);
  }
  if (gelesen > hoechstens) return std::nullopt;
  inhalt.resize(gelesen);
  return inhalt;
}

}  // namespace

std::optional<std::string> plist_version(std::string_view plist) {
  const auto stelle = plist.find(SCHLUESSEL);
  // A second occurrence of the key makes the plist ambiguous and gives none.
  if (stelle == std::string_view::npos ||
      plist.find(SCHLUESSEL, stelle + SCHLUESSEL.size()) != std::string_view::npos)
    return std::nullopt;
  std::string_view rest = plist.substr(stelle + SCHLUESSEL.size());
  while (!rest.empty() && leer(rest.front())) rest.remove_prefix(1);
  constexpr std::string_view AUF = "<string>", ZU = "</string>";
  if (rest.substr(0, AUF.size()) != AUF) return std::nullopt;
  rest.remove_prefix(AUF.size());
  const auto ende = rest.find(ZU);
  // A closing tag further than VERSION_MAX characters away (a value longer than 64) is refused
  // before parsing.
  if (ende == std::string_view::npos || ende > VERSION_MAX) return std::nullopt;
  const std::string_view wert = rest.substr(0, ende);
  if (!version_lesen(wert)) return std::nullopt;
  return std::string(wert);
}

kh_core::Ergebnis<void, std::string> version_pruefen(std::string_view archiv_version,
                                                     const Versionen& v) {
  const auto im_archiv = version_lesen(archiv_version);
  if (!im_archiv) return fehlschlag(UNLESBAR);
  const auto angeboten = version_lesen(v.angeboten);
  // Equal means neither is newer than the other. Example: "1.2.10" in the archive and "1.2.10"
  // offered passes; "1.2.11" against "1.2.10" fails.
  if (!angeboten || neuer(*im_archiv, *angeboten) || neuer(*angeboten, *im_archiv))
    return fehlschlag("Update enthält Version " + std::string(archiv_version) +
                      ", angeboten war " + v.angeboten);
  // A running version that is no version number cannot show that the update goes forward.
  const auto laufend = version_lesen(v.laufend);
  // Strictly newer: the archive holding the running version itself fails.
  if (!laufend || !neuer(*im_archiv, *laufend))
    return fehlschlag("Update enthält Version " + std::string(archiv_version) +
                      ", nicht neuer als die installierte " + v.laufend);
  return kh_core::Ok{};
}

kh_core::Ergebnis<void, std::string> contents_pruefen(const std::filesystem::path& contents,
                                                      const Versionen& v) {
  const auto plist = klein_lesen(contents / "Info.plist", PLIST_MAX);
  // An unreadable file and a plist without a usable version both give UNLESBAR.
  const auto version = plist ? plist_version(*plist) : std::nullopt;
  if (!version) return fehlschlag(UNLESBAR);
  return version_pruefen(*version, v);
}

}  // namespace kh_app::update
