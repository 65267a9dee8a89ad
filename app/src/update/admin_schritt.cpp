/*
 * Runs the privileged update step. admin_schritt checks the arguments, walks to the staged
 * archive's folder and reads archive and signature into memory. It then verifies the signature
 * with the built-in key, checks who owns the app folder and its parents, and only after that
 * replaces the app folder's contents. Each refusal prints one message through melden and returns
 * its own exit code, so nothing is changed before every check has passed.
 */
#include "update/admin_schritt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "gemeinsam/datei.h"
#include "prozess/deskriptoren.h"
#include "update/abruf.h"
#include "update/beschreibung.h"
#include "update/bundle.h"
#include "update/signatur.h"
#include "update/version.h"
#include "update/versionspruefung.h"

namespace kh_app::update {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t PFAD_MAX = 4095;
constexpr std::size_t SIGNATUR_MAX = 16 * 1024;

using kh_core::Datei;

void melden(const std::string& text) {
  std::fprintf(stderr, "%s%s\n", std::string(ADMIN_MELDUNG).c_str(), text.c_str());
}

// The steps of an absolute path as plain names; none for anything else.
std::optional<std::vector<std::string>> schritte(std::string_view pfad) {
  // Example: "/tmp/a/merivo-update.tar.gz" gives {"tmp", "a", "merivo-update.tar.gz"}; "/tmp//x",
  // "/tmp/./x" and a trailing "/" each produce an empty or dot step and are refused.
  if (pfad.empty() || pfad.size() > PFAD_MAX || pfad.front() != '/') return std::nullopt;
  for (const char c : pfad)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  std::vector<std::string> teile;
  std::size_t start = 1;
  // The loop runs while start <= size, so the step after the last '/' is taken too; find gives
  // npos there and min clamps it to the end.
  while (start <= pfad.size()) {
    const auto ende = std::min(pfad.find('/', start), pfad.size());
    std::string teil(pfad.substr(start, ende - start));
    if (teil.empty() || teil == "." || teil == "..") return std::nullopt;
    teile.push_back(std::move(teil));
    start = ende + 1;
  }
  if (teile.empty() || teile.back() != STAGING_ARCHIV) return std::nullopt;
  return teile;
}

// The folder of the archive, reached step by step without following a link.
std::optional<Datei> ordner_oeffnen(const std::vector<std::string>& teile) {
  // O_PATH opens each step only as a handle for the next openat, and O_NOFOLLOW makes a link at
  // any step fail instead of being followed.
  Datei ordner(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (ordner.fd() < 0) return std::nullopt;
  for (std::size_t i = 0; i + 1 < teile.size(); ++i) {
    Datei naechster(
        ::openat(ordner.fd(), teile[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (naechster.fd() < 0) return std::nullopt;
    ordner = std::move(naechster);
  }
  return ordner;
}

// A regular file of at most `hoechstens` bytes in `ordner`, read whole; none otherwise.
std::optional<std::string> datei_lesen(int ordner, std::string_view name, std::size_t hoechstens) {
  Datei datei(::openat(ordner, std::string(name).c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  // The size is checked on the open descriptor, so the check applies to the very file that is
  // read. O_NONBLOCK keeps a FIFO in its place from blocking the open before S_ISREG rejects it.
  if (!datei.offen() || ::fstat(datei.fd(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > hoechstens)
    return std::nullopt;
  std::string inhalt;
  char puffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(datei.fd(), puffer, sizeof puffer);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    inhalt.append(puffer, static_cast<std::size_t>(n));
    if (inhalt.size() > hoechstens) return std::nullopt;  // the file grew meanwhile
  }
  return inhalt;
}

// The folder and every folder above it belong to root or to this account and can be changed by
// no other account (above it, others may write only where the sticky bit is set).
bool nur_eigene_ordner(const fs::path& bundle) {
  const uid_t ich = ::geteuid();
  bool unterster = true;
  for (fs::path p = bundle;; p = p.parent_path()) {
    struct stat st {};
    // lstat: a link anywhere above is not a folder here, so it fails the check.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != ich) return false;
    const bool andere_schreiben = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // Group or other write is refused on the bottom folder outright, and on a folder above unless
    // it has the sticky bit.
    if (andere_schreiben && (unterster || !(st.st_mode & S_ISVTX))) return false;
    unterster = false;
    // The root path has no relative part, so the walk ends after "/" itself has been checked.
    if (!p.has_relative_path()) return true;
  }
}

}  // namespace

bool ist_admin_schritt(int argc, const char* const* argv) {
  return argc >= 2 && argv[1] && std::string_view(argv[1]) == ADMIN_MODUS;
}

int admin_schritt(int argc, const char* const* argv, std::string_view schluessel,
                  const fs::path& programm, std::string_view laufend) {
  // Done first, so no descriptor opened later can become 0, 1 or 2; the umask keeps anything
  // created from being writable by group or others.
  kh_app::standard_deskriptoren_sichern();
  ::umask(022);
  if (argc != 4 || !ist_admin_schritt(argc, argv) || !argv[2] || !argv[3]) {
    melden("Aufruf: merivo --update-installieren /…/merivo-update.tar.gz <Version>");
    return ADMIN_AUFRUF;
  }
  const std::string_view angeboten = argv[3];
  if (angeboten.size() > VERSION_MAX || !version_lesen(angeboten)) {
    melden("keine zulässige Versionsnummer des Updates");
    return ADMIN_AUFRUF;
  }
  const auto teile = schritte(argv[2]);
  if (!teile) {
    melden("kein zulässiger Pfad eines bereitgelegten Updates");
    return ADMIN_AUFRUF;
  }
  const auto ordner = ordner_oeffnen(*teile);
  if (!ordner) {
    melden("der Ordner des Updates ist nicht erreichbar (oder ein Link)");
    return ADMIN_AUFRUF;
  }
  const auto archiv = datei_lesen(ordner->fd(), STAGING_ARCHIV, ARCHIV_GRENZEN.hoechstens);
  const auto signatur = datei_lesen(ordner->fd(), STAGING_SIGNATUR, SIGNATUR_MAX);
  if (!archiv || !signatur) {
    melden("Archiv oder Signatur fehlt, ist keine gewöhnliche Datei oder zu groß");
    return ADMIN_AUFRUF;
  }
  // With an empty built-in key every update is refused with the signature exit code.
  if (schluessel.empty()) {
    melden("dieses Merivo wurde ohne Schlüssel für Update-Signaturen gebaut (signature)");
    return ADMIN_SIGNATUR;
  }
  if (auto s = signatur_pruefen(schluessel, *signatur, *archiv); !s) {
    melden(s.fehler());
    return ADMIN_SIGNATUR;
  }
  const auto bundle = mac_update::bundle_von(programm);
  if (!bundle || !nur_eigene_ordner(*bundle)) {
    melden("kein App-Ordner, oder einer, den andere Konten ändern können");
    return ADMIN_ORDNER;
  }
  // The verified archive bytes held in memory are what is unpacked, together with the offered and
  // the running version.
  if (auto r = mac_update::im_bundle_ersetzen(
          *bundle, *archiv, {std::string(angeboten), std::string(laufend)});
      !r) {
    melden(r.fehler());
    return ADMIN_ERSETZEN;
  }
  return ADMIN_OK;
}

}  // namespace kh_app::update
