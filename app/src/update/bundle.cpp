/*
 * Finds the installed app folder and replaces its "Contents" with that of a gzip-compressed tar
 * archive. im_bundle_ersetzen clears the two work folders and unpacks with libarchive into the new
 * one. entpacken checks and rewrites each entry through eintrag_umschreiben and copies data
 * through daten_kopieren under the size limit. The unpacked modes are then masked, and tauschen
 * checks the result and swaps it in by two renames; both work folders are removed before and
 * after, whatever the outcome. version_im_archiv reads the archive's Info.plist version without
 * unpacking, using the same path rule.
 */
#include "update/bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <vector>

namespace kh_app::mac_update {

namespace fs = std::filesystem;

namespace {

using kh_core::fehlschlag;
using Ausgang = kh_core::Ergebnis<void, std::string>;

const std::string UNGUELTIGER_PFAD = "ungültiger Pfad im Update";

struct LeserFrei {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct SchreiberFrei {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Splits at each '/' and keeps empty parts, since the loop also runs once when start equals the
// size: "a//b" gives {"a", "", "b"} and "top/" gives {"top", ""}.
std::vector<std::string> zerlegen(std::string_view pfad) {
  std::vector<std::string> teile;
  std::size_t start = 0;
  while (start <= pfad.size()) {
    const auto ende = std::min(pfad.find('/', start), pfad.size());
    teile.emplace_back(pfad.substr(start, ende - start));
    start = ende + 1;
  }
  return teile;
}

// The path of an entry below the top folder, as plain names; an empty list for the top folder
// itself; none when the path is absolute or steps up.
std::optional<std::vector<std::string>> rest_pfad(std::string_view pfad) {
  if (pfad.empty() || pfad.front() == '/') return std::nullopt;
  auto teile = zerlegen(pfad);
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < teile.size(); ++i) {
    // A ".." anywhere, even as the top name, refuses the path; the first part, the top folder, is
    // dropped whatever its name, and empty and "." parts vanish, so "top/./Contents//x" gives
    // {"Contents", "x"}.
    if (teile[i] == "..") return std::nullopt;
    if (i == 0 || teile[i].empty() || teile[i] == ".") continue;
    rest.push_back(teile[i]);
  }
  return rest;
}

fs::path unter(const fs::path& wurzel, const std::vector<std::string>& teile) {
  fs::path p = wurzel;
  for (const auto& t : teile) p /= t;
  return p;
}

// A symbolic link at `ort` (names below the work folder) may point only to a place inside the
// work folder, by a relative target whose ".." steps all come first.
bool link_ziel_erlaubt(const std::vector<std::string>& ort, std::string_view ziel) {
  if (ziel.empty() || ziel.front() == '/') return false;
  // `ort` is never empty here, because the top-folder entry returns before links are checked; the
  // walk starts in the link's own folder. For ort {"Contents", "MacOS", "l"}, "../Frameworks/x"
  // climbs to {"Contents"} and goes on. "../../../x" would step above the work folder and "a/../b"
  // has ".." after a name, so both are refused.
  std::vector<std::string> stand(ort.begin(), ort.end() - 1);
  bool nur_hoch = true;
  for (const auto& t : zerlegen(ziel)) {
    if (t.empty() || t == ".") continue;
    if (t == "..") {
      if (!nur_hoch || stand.empty()) return false;
      stand.pop_back();
    } else {
      nur_hoch = false;
      stand.push_back(t);
    }
  }
  return true;
}

std::string archivfehler(archive* a, const char* was) {
  const char* t = archive_error_string(a);
  return std::string(was) + ": " + (t ? t : "unbekannter Fehler");
}

// What an entry of `groesse` bytes counts towards the limit: whole 4 KiB blocks, at least one.
std::uint64_t bloecke(la_int64_t groesse) {
  constexpr std::uint64_t BLOCK = 4096;
  // Negative sizes count as 0, so every entry takes at least one block: 0 gives 4096, 4096 gives
  // 4096, 4097 gives 8192.
  const std::uint64_t g = groesse > 0 ? static_cast<std::uint64_t>(groesse) : 0;
  return std::max<std::uint64_t>(BLOCK, (g / BLOCK + (g % BLOCK != 0)) * BLOCK);
}

std::string zu_gross(std::uint64_t grenze) {
  return "Update ausgepackt größer als " +
         (grenze >= (1u << 20) ? std::to_string(grenze >> 20) + " MiB"
                               : std::to_string(grenze >> 10) + " KiB");
}

// Copies the entry's data; no block may reach beyond the size its header gave (`hoechstens`).
Ausgang daten_kopieren(archive* leser, archive* schreiber, la_int64_t hoechstens,
                       std::uint64_t grenze) {
  const void* block = nullptr;
  std::size_t groesse = 0;
  la_int64_t versatz = 0;
  while (true) {
    const int r = archive_read_data_block(leser, &block, &groesse, &versatz);
    if (r == ARCHIVE_EOF) return kh_core::Ok{};
    if (r < ARCHIVE_WARN) return fehlschlag(archivfehler(leser, "Update lesen"));
    // Data past the header's size, at any offset, ends with the size failure, so the limit counted
    // from the headers also bounds what is written. The subtraction cannot go negative because
    // versatz ≤ hoechstens is checked first.
    if (versatz < 0 || versatz > hoechstens ||
        groesse > static_cast<std::uint64_t>(hoechstens - versatz))
      return fehlschlag(zu_gross(grenze));
    if (archive_write_data_block(schreiber, block, groesse, versatz) < ARCHIVE_WARN)
      return fehlschlag(archivfehler(schreiber, "Update entpacken"));
  }
}

// Rewrites the entry to its place below `neu` after the checks; false when it is to be skipped.
kh_core::Ergebnis<bool, std::string> eintrag_umschreiben(archive_entry* e, const fs::path& neu) {
  const char* roh = archive_entry_pathname(e);
  auto rest = rest_pfad(roh ? roh : "");
  if (!rest) return fehlschlag(UNGUELTIGER_PFAD);
  // The top folder's own entry is skipped, since `neu` takes its place.
  if (rest->empty()) return false;

  const char* hardlink = archive_entry_hardlink(e);
  if (hardlink) {
    auto ziel = rest_pfad(hardlink);
    // A hard link must name an entry below the top folder, not the top folder itself, and is
    // pointed at that entry's absolute place below `neu`.
    if (!ziel || ziel->empty()) return fehlschlag(UNGUELTIGER_PFAD);
    archive_entry_set_hardlink(e, unter(neu, *ziel).c_str());
  } else {
    switch (archive_entry_filetype(e)) {
      case AE_IFREG:
      case AE_IFDIR:
        break;
      case AE_IFLNK: {
        const char* ziel = archive_entry_symlink(e);
        if (!ziel || !link_ziel_erlaubt(*rest, ziel)) return fehlschlag(UNGUELTIGER_PFAD);
        break;
      }
      default:
        return fehlschlag(
            std::string("Update enthält etwas anderes als Dateien, Ordner und Links"));
    }
  }
  archive_entry_set_pathname(e, unter(neu, *rest).c_str());
  archive_entry_set_perm(e, archive_entry_perm(e) & ERLAUBTE_RECHTE);
  return true;
}

// A reader of gzip + tar archives, not yet opened; none when libarchive has no memory.
std::unique_ptr<archive, LeserFrei> tar_gz_leser() {
  std::unique_ptr<archive, LeserFrei> leser(archive_read_new());
  if (!leser) return leser;
  archive_read_support_filter_gzip(leser.get());
  archive_read_support_format_tar(leser.get());
  return leser;
}

Ausgang entpacken(std::string_view archiv, const fs::path& neu, std::uint64_t grenze) {
  std::unique_ptr<archive, LeserFrei> leser = tar_gz_leser();
  std::unique_ptr<archive, SchreiberFrei> schreiber(archive_write_disk_new());
  if (!leser || !schreiber) return fehlschlag(std::string("Update entpacken: kein Speicher"));
  // Entry paths arrive here already absolute below `neu`. The options add libarchive's own refusal
  // of writes through symlinks and of ".." in paths, and EXTRACT_PERM applies each entry's already
  // masked mode.
  archive_write_disk_set_options(schreiber.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                      ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                      ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory2(leser.get(), archiv.data(), archiv.size(), 32 * 1024) != ARCHIVE_OK)
    return fehlschlag(archivfehler(leser.get(), "Update lesen"));

  bool erster = true;
  std::uint64_t belegt = 0;
  while (true) {
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(leser.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fehlschlag(archivfehler(leser.get(), "Update lesen"));
    // The filter in use is known only once a header has been read, so an archive that is not
    // gzip-compressed is refused at its first entry.
    if (erster && archive_filter_code(leser.get(), 0) != ARCHIVE_FILTER_GZIP)
      return fehlschlag(std::string("Update lesen: kein gzip-Archiv"));
    erster = false;
    auto weiter = eintrag_umschreiben(e, neu);
    KH_TRY(weiter);
    if (!*weiter) continue;
    const la_int64_t groesse = archive_entry_size(e);
    // Counted before the header is written: with a limit of 1 MiB, 256 empty folders take exactly
    // 1 MiB and pass, and a 257th fails.
    belegt += bloecke(groesse);
    if (belegt > grenze) return fehlschlag(zu_gross(grenze));
    if (archive_write_header(schreiber.get(), e) < ARCHIVE_WARN)
      return fehlschlag(archivfehler(schreiber.get(), "Update entpacken"));
    if (groesse > 0) {
      if (auto k = daten_kopieren(leser.get(), schreiber.get(), groesse, grenze); !k) return k;
    }
    if (archive_write_finish_entry(schreiber.get()) < ARCHIVE_WARN)
      return fehlschlag(archivfehler(schreiber.get(), "Update entpacken"));
  }
  // Folder permissions and times are set at the close.
  if (archive_write_close(schreiber.get()) < ARCHIVE_WARN)
    return fehlschlag(archivfehler(schreiber.get(), "Update entpacken"));
  return kh_core::Ok{};
}

void entfernen(const fs::path& p) {
  std::error_code ec;
  if (fs::remove_all(p, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  // Folders unpacked without write permission keep their contents: open them up and retry.
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
  for (auto it = fs::recursive_directory_iterator(p, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code egal;
    if (it->is_directory(egal) && !it->is_symlink(egal))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, egal);
  }
  fs::remove_all(p, ec);
}

// Every file and folder below `neu` loses group and other write and the set-id and sticky bits,
// whatever the archive or the umask gave it (folders the unpacking made on its own included).
// Links are left alone: their mode means nothing.
Ausgang rechte_begrenzen(const fs::path& neu) {
  std::error_code ec;
  auto begrenzen = [](const fs::path& p) {
    struct stat st {};
    // lstat means links are neither followed nor changed. chmod runs only when a forbidden bit is
    // set: 04775 becomes 0755, while 0644 stays untouched.
    if (::lstat(p.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return true;
    const mode_t rechte = st.st_mode & 07777;
    return (rechte & ~ERLAUBTE_RECHTE) == 0 || ::chmod(p.c_str(), rechte & ERLAUBTE_RECHTE) == 0;
  };
  const std::string fehler = "Rechte im Update nicht begrenzbar";
  if (!begrenzen(neu)) return fehlschlag(fehler);
  // The iterator does not follow symbolic links to folders, so only what lies inside `neu` is
  // visited.
  for (auto it = fs::recursive_directory_iterator(neu, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (!begrenzen(it->path())) return fehlschlag(fehler + ": " + it->path().filename().string());
  if (ec) return fehlschlag(fehler + ": " + ec.message());
  return kh_core::Ok{};
}

// The unpacked app is checked (an Info.plist, the version it carries) and swapped in.
Ausgang tauschen(const fs::path& b, const fs::path& neu, const fs::path& alt,
                 const update::Versionen& versionen) {
  std::error_code ec;
  // symlink_status means a link named Info.plist does not count as the file.
  if (!fs::is_regular_file(fs::symlink_status(neu / "Contents" / "Info.plist", ec)))
    return fehlschlag(std::string("Update enthält keine App"));
  KH_TRY(update::contents_pruefen(neu / "Contents", versionen));
  // The old Contents is moved aside first. If the new one then cannot take its place, the old one
  // is moved back, and any error from that move back goes unreported.
  fs::rename(b / "Contents", alt, ec);
  if (ec) return fehlschlag(ec.message());
  fs::rename(neu / "Contents", b / "Contents", ec);
  if (ec) {
    std::error_code zurueck;
    fs::rename(alt, b / "Contents", zurueck);
    return fehlschlag(ec.message());
  }
  return kh_core::Ok{};
}

}  // namespace

std::optional<fs::path> bundle_von(const fs::path& programm) {
  std::error_code ec;
  fs::path p = fs::canonical(programm, ec);
  if (ec) return std::nullopt;
  // Three steps up from .../X.app/Contents/MacOS/merivo reach X.app; reaching the root first gives
  // none.
  for (int i = 0; i < 3; ++i) {
    if (!p.has_relative_path()) return std::nullopt;
    p = p.parent_path();
  }
  const std::string name = p.filename().string();
  const auto punkt = name.rfind('.');
  if (punkt == std::string::npos || punkt == 0 || name.substr(punkt) != ".app") return std::nullopt;
  return p;
}

// On Linux /proc/self/exe links to the running executable, and canonical in bundle_von resolves
// it.
std::optional<fs::path> bundle() { return bundle_von("/proc/self/exe"); }

std::optional<std::string> version_im_archiv(std::string_view archiv) {
  auto leser = tar_gz_leser();
  if (!leser ||
      archive_read_open_memory2(leser.get(), archiv.data(), archiv.size(), 32 * 1024) != ARCHIVE_OK)
    return std::nullopt;
  const std::vector<std::string> gesucht{"Contents", "Info.plist"};
  archive_entry* e = nullptr;
  for (int r = archive_read_next_header(leser.get(), &e); r == ARCHIVE_OK || r == ARCHIVE_WARN;
       r = archive_read_next_header(leser.get(), &e)) {
    const char* roh = archive_entry_pathname(e);
    // Paths that rest_pfad refuses give none, which never equals `gesucht`;
    // "anytop/./Contents/Info.plist" matches.
    if (rest_pfad(roh ? roh : "") != gesucht) continue;
    const la_int64_t groesse = archive_entry_size(e);
    // Only a regular file that is not a hard link, with a known size of at most PLIST_MAX, is
    // read, into a buffer of exactly that size.
    if (archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e) || groesse < 0 ||
        static_cast<std::uint64_t>(groesse) > update::PLIST_MAX)
      return std::nullopt;
    std::string plist(static_cast<std::size_t>(groesse), '\0');
    if (archive_read_data(leser.get(), plist.data(), plist.size()) != groesse) return std::nullopt;
    return update::plist_version(plist);
  }
  return std::nullopt;
}

void aufraeumen(const fs::path& b) {
  entfernen(b / NEU);
  entfernen(b / ALT);
}

void aufraeumen() {
  if (auto b = bundle()) aufraeumen(*b);
}

Ausgang im_bundle_ersetzen(const std::optional<fs::path>& bundle, std::string_view archiv,
                           const update::Versionen& versionen, std::uint64_t grenze) {
  if (!bundle) return fehlschlag(std::string("kein App-Ordner"));
  // Unpacking refuses to write through links, so the folder is named by its real path.
  std::error_code ec;
  const fs::path b = fs::canonical(*bundle, ec);
  if (ec) return fehlschlag(ec.message());
  const fs::path neu = b / NEU;
  const fs::path alt = b / ALT;
  // Leftovers of an earlier run are cleared first. If the work folder still exists,
  // create_directory returns false without an error code, hence "Ordner existiert".
  aufraeumen(b);
  if (!fs::create_directory(neu, ec) || ec)
    return fehlschlag(ec ? ec.message() : "Ordner existiert");
  // Each step runs only after the one before it succeeded, and the first failure is kept as the
  // result.
  Ausgang ausgang = entpacken(archiv, neu, grenze);
  if (ausgang) ausgang = rechte_begrenzen(neu);
  if (ausgang) ausgang = tauschen(b, neu, alt, versionen);
  // After a swap this removes the old Contents waiting in ALT; after a failure, it removes the
  // partial unpacking.
  aufraeumen(b);
  return ausgang;
}

}  // namespace kh_app::mac_update
