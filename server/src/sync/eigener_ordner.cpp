/*
 * Gives this device's folder as one open directory descriptor and does every later write and
 * cleanup relative to it, never by path. `oeffnen` creates the root if needed, makes the
 * sub-folder with `mkdirat`, and opens it without following a link. It then refuses a folder owned
 * by another account and narrows its mode before handing the descriptor over. `schreiben` and
 * `reste_entfernen` work through that descriptor alone.
 */
#include "sync/eigener_ordner.h"

#include <dirent.h>
#include <fcntl.h>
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

bool ist_rest(std::string_view name) {
  // These prefixes match the temporaries `schreiben` leaves for files whose stem is "stand" or
  // "geraet".
  return name.starts_with("stand.tmp-") || name.starts_with("geraet.tmp-");
}

}  // namespace

kh_core::Ergebnis<EigenerOrdner, std::string> EigenerOrdner::oeffnen(const fs::path& wurzel,
                                                                    const std::string& name) {
  const fs::path eigen = wurzel / name;
  std::error_code ec;
  if (!fs::exists(wurzel, ec)) {
    fs::create_directories(wurzel, ec);
    if (ec) return kh_core::fehlschlag("Ordner " + anzeige(wurzel) + " anlegen: " + ec.message());
    fs::permissions(wurzel, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  kh_core::Datei oben(::open(wurzel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!oben.offen()) return kh_core::fehlschlag("Ordner " + anzeige(wurzel) + " öffnen: " + systemtext(errno));
  // EEXIST is accepted: whatever already has the name is judged by the `openat` and checks below.
  if (::mkdirat(oben.fd(), name.c_str(), 0700) != 0 && errno != EEXIST) {
    const int f = errno;
    return kh_core::fehlschlag("Ordner " + anzeige(eigen) + " anlegen: " + systemtext(f));
  }
  kh_core::Datei offen(::openat(oben.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // The error of `openat` is saved at once, because the `fstatat` below may overwrite errno before
  // the message reports it.
  const int f = errno;
  struct stat st {};
  // With O_NOFOLLOW a link makes `openat` fail. Only then does this look at the name itself, so a
  // link gets its own refusal rather than a bare system error.
  const bool verknuepfung = !offen.offen() &&
                            ::fstatat(oben.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                            S_ISLNK(st.st_mode);
  if (verknuepfung)
    return kh_core::fehlschlag("Der eigene Ordner " + anzeige(eigen) +
                               " ist eine symbolische Verknüpfung – es wird nicht hineingeschrieben.");
  if (!offen.offen()) return kh_core::fehlschlag("Ordner " + anzeige(eigen) + " öffnen: " + systemtext(f));
  // A folder of another account in this device's place was put there by it: named, never used.
  if (::fstat(offen.fd(), &st) == 0 && st.st_uid != ::geteuid())
    return kh_core::fehlschlag("Der Ordner dieses Geräts " + anzeige(eigen) + " gehört einem anderen Benutzer (" +
                               std::to_string(st.st_uid) + ") – er wurde übernommen; bitte ihn entfernen.");
  // Applied to the descriptor, so it narrows a folder that already existed and was not made by
  // `mkdirat` with 0700.
  if (::fchmod(offen.fd(), 0700) != 0) {
    const int g = errno;
    return kh_core::fehlschlag("Rechte von " + anzeige(eigen) + " setzen: " + systemtext(g));
  }
  return EigenerOrdner(std::move(offen), eigen);
}

kh_core::Ergebnis<void, std::string> EigenerOrdner::schreiben(std::string_view name,
                                                              std::string_view bytes) const {
  return kh_core::datei::ersetzen(ordner_.fd(), pfad_, name, bytes, {.rechte = 0600});
}

int EigenerOrdner::reste_entfernen(std::chrono::seconds alter) const {
  // `closedir` closes the descriptor given to `fdopendir`, so a copy is handed over and `ordner_`
  // stays open. If the copy or the listing fails, 0 is returned.
  const int kopie = ::dup(ordner_.fd());
  if (kopie < 0) return 0;
  DIR* d = ::fdopendir(kopie);
  if (!d) {
    ::close(kopie);
    return 0;
  }
  // With `alter` 300 s and the clock at 1000, `grenze` is 700. A file modified at 700 or later is
  // kept.
  const std::time_t grenze = std::time(nullptr) - static_cast<std::time_t>(alter.count());
  int entfernt = 0;
  while (const dirent* e = ::readdir(d)) {
    if (!ist_rest(e->d_name)) continue;
    struct stat st {};
    // Not following links and requiring a regular file skips links and folders that merely carry a
    // matching name.
    if (::fstatat(ordner_.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_mtim.tv_sec >= grenze) continue;  // perhaps a write under way
    // A failed removal is not counted and does not stop the scan.
    if (::unlinkat(ordner_.fd(), e->d_name, 0) == 0) ++entfernt;
  }
  ::closedir(d);
  return entfernt;
}

}  // namespace kh_server::sync
