/*
 * Handles files that other programs drop into folders. It lists the json-named ones in a fixed
 * order, reads a regular file up to a byte limit together with its device, inode, size and
 * modification time, and removes it after use. A process-wide, lock-guarded map from path to that
 * identity remembers files whose removal failed. schon_behandelt checks later finds against that
 * map, so the same unchanged file is not handled twice.
 */
#include "sync/ablage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>

#include "gemeinsam/datei.h"
#include "gemeinsam/gesperrt.h"
#include "gemeinsam/json.h"
#include "gemeinsam/text.h"

namespace kh_server::ablage {

namespace fs = std::filesystem;
using kh_core::Datei;

bool ist_json_name(const std::string& name) {
  const auto punkt = name.rfind('.');
  // ".json" has its only dot at position 0 and so counts as having no extension; "a.JSON" is
  // rejected because the comparison is case sensitive.
  if (punkt == std::string::npos || punkt == 0) return false;
  return name.compare(punkt + 1, std::string::npos, "json") == 0;
}

std::optional<std::vector<fs::path>> json_dateien(const fs::path& ordner) {
  std::error_code ec;
  fs::directory_iterator it(ordner, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> dateien;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error while advancing ends the listing, keeping the paths found so far.
    if (ec) break;
    const fs::path& pfad = it->path();
    if (ist_json_name(pfad.filename().string())) dateien.push_back(pfad);
  }
  // Sorting by the raw path bytes makes the order independent of the order in which the directory
  // yields its entries.
  std::sort(dateien.begin(), dateien.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return dateien;
}

namespace {

// Opens without blocking (a FIFO does not stall the caller).
int oeffnen(const fs::path& pfad, Verknuepfung verknuepfung) {
  const int nicht_folgen = verknuepfung == Verknuepfung::nicht_folgen ? O_NOFOLLOW : 0;
  return ::open(pfad.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | nicht_folgen);
}

// The identity of the open file when it is a regular one.
std::optional<Kennung> regulaere_kennung(const Datei& datei, struct stat& st) {
  // A failed open arrives here as a negative descriptor and gives no identity, the same as a
  // non-regular file.
  if (datei.fd() < 0 || ::fstat(datei.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Kennung{st.st_dev, st.st_ino, static_cast<int64_t>(st.st_size),
                 static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace

std::optional<Kennung> kennung(const fs::path& pfad, Verknuepfung verknuepfung) {
  struct stat st {};
  return regulaere_kennung(Datei(oeffnen(pfad, verknuepfung)), st);
}

std::optional<Inhalt> lesen(const fs::path& pfad, std::size_t hoechstens, Verknuepfung verknuepfung) {
  Datei datei(oeffnen(pfad, verknuepfung));
  struct stat st {};
  auto kennung = regulaere_kennung(datei, st);
  if (!kennung) return std::nullopt;
  // The size from fstat is checked before any read, so an oversized file is refused without
  // reading it.
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > hoechstens) return std::nullopt;
  Inhalt inhalt;
  inhalt.kennung = *kennung;
  inhalt.bytes.reserve(static_cast<std::size_t>(st.st_size));
  char puffer[65536];
  while (true) {
    const ssize_t n = ::read(datei.fd(), puffer, sizeof puffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    // A file that grows while it is read is held to the same bound.
    if (inhalt.bytes.size() + static_cast<std::size_t>(n) > hoechstens) return std::nullopt;
    inhalt.bytes.append(puffer, static_cast<std::size_t>(n));
  }
  return inhalt;
}

namespace {

// Files handled but not removed, with their identity then; shared by every thread of the process.
using Behandelt = kh_core::Gesperrt<std::map<std::string, Kennung>>;

Behandelt& behandelt() {
  static Behandelt b;
  return b;
}

}  // namespace

void entfernen(const fs::path& pfad, const Kennung& kennung) {
  std::error_code ec;
  // fs::remove also returns false when the path no longer exists, so such a file is remembered as
  // well.
  const bool weg = fs::remove(pfad, ec) && !ec;
  behandelt().gesperrt([&](std::map<std::string, Kennung>& dateien) {
    // A successful removal forgets the path, so a new file later placed there is handled again.
    if (weg)
      dateien.erase(pfad.native());
    else
      dateien[pfad.native()] = kennung;
  });
}

bool schon_behandelt(const fs::path& pfad, const Kennung& kennung) {
  return behandelt().gesperrt([&](const std::map<std::string, Kennung>& dateien) {
    auto it = dateien.find(pfad.native());
    // All five identity fields must match; a rewritten file with another size or modification time
    // counts as new.
    return it != dateien.end() && it->second == kennung;
  });
}

std::string diagnose(const store::Fehler& fehler) {
  const auto zitat = [](const std::string& text) {
    return kh_core::json::debug_text(kh_core::text::gueltiges_utf8(text));
  };
  switch (fehler.art()) {
    case store::Fehler::Art::NichtGefunden:
      return "NichtGefunden(" + zitat(fehler.inhalt()) + ")";
    case store::Fehler::Art::Ungueltig:
      return "Ungueltig(" + zitat(fehler.inhalt()) + ")";
    case store::Fehler::Art::Datenbank:
      return "Datenbank(" + zitat(fehler.datenbank().kette()) + ")";
  }
  return {};
}

}  // namespace kh_server::ablage
