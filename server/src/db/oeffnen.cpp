#include "db/oeffnen.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "db/dateisperre.h"
#include "db/ordner_recht.h"
#include "db/schema.h"

namespace kh_server::db {

namespace fs = std::filesystem;

namespace {

// How long a connection waits for another one's lock (its busy timeout).
constexpr std::chrono::milliseconds WARTEZEIT{5000};
// How long a start waits for another one that is taking the earlier product's file over: the
// copy of a large file on a slow disk.
constexpr std::chrono::milliseconds UEBERNAHME_WARTEZEIT{120000};

Fehler datei_fehler(std::string schritt, int fehlernummer) {
  return Fehler{Fehler::Art::Datei, 0, std::strerror(fehlernummer), {std::move(schritt)}};
}

bool vorhanden(const fs::path& pfad) {
  struct stat st;
  return ::lstat(pfad.c_str(), &st) == 0;
}

Fehler fremd(const fs::path& pfad) {
  return Fehler{Fehler::Art::Datei, 0,
                pfad.string() + " gehört einem anderen Benutzer; Merivo verwendet nur eigene Dateien", {}};
}

// Creates the missing folders of `ordner`. Only a folder made here is narrowed to its owner (the
// database holds the agent key in the clear); a folder that was there keeps its mode, since it
// may be shared (/tmp) or belong to other programs. The folders made, outermost first, go into
// `angelegt`.
DbErgebnis<void> ordner_anlegen(const fs::path& ordner, std::vector<fs::path>* angelegt = nullptr) {
  if (ordner.empty()) return kh_core::Ok{};
  std::vector<fs::path> fehlend;
  for (fs::path p = ordner; !p.empty() && !vorhanden(p); p = p.parent_path()) {
    fehlend.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = fehlend.rbegin(); it != fehlend.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // made by another process meanwhile: not ours to narrow
      return kh_core::fehlschlag(datei_fehler("Ordner " + it->string() + " anlegen", errno));
    }
    if (angelegt) angelegt->push_back(*it);
    // The process umask may have taken away more than the group's and others' bits.
    if (::chmod(it->c_str(), 0700) != 0)
      return kh_core::fehlschlag(datei_fehler("Rechte von " + it->string() + " setzen", errno));
  }
  return kh_core::Ok{};
}

// What a refused or failed open made: its folders go again, and in the database's own folder
// (made by it, so nothing else is in it) the database files it created. A folder that has
// something else in it stays.
struct Angelegt {
  fs::path datenbank;
  std::vector<fs::path> ordner;
  bool behalten = false;
  ~Angelegt() {
    if (behalten || ordner.empty()) return;
    if (datenbank.parent_path() == ordner.back())
      for (const char* endung : {"", "-wal", "-shm", "-journal"}) {
        fs::path datei = datenbank;
        datei += endung;
        ::unlink(datei.c_str());
      }
    for (auto it = ordner.rbegin(); it != ordner.rend(); ++it) ::rmdir(it->c_str());
  }
};

// The folder of the database decides who can replace the files in it (db/ordner_recht.h). The
// same holds for every folder above it, or the whole folder could be swapped.
DbErgebnis<void> ordner_pruefen(const fs::path& ordner) {
  for (fs::path p = ordner;; p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0)
      return kh_core::fehlschlag(datei_fehler(p.string() + " prüfen", errno));
    if (!S_ISDIR(st.st_mode))
      return kh_core::fehlschlag(Fehler{Fehler::Art::Datei, 0, p.string() + " ist kein Ordner", {}});
    if (auto grund = ordner_unsicher(p, st, ::geteuid()))
      return kh_core::fehlschlag(Fehler{Fehler::Art::Datei, 0, std::move(*grund), {}});
    if (p.empty() || p == p.parent_path()) break;
  }
  return kh_core::Ok{};
}

// One of the files the database lives in: a plain file of ours, owner-only. A missing one is
// created empty and owner-only when `anlegen` is set, so SQLite never finds a file of someone
// else there (the -wal and -shm files take the main file's mode); one of another account, or a
// link of another account, is refused and left as it is.
DbErgebnis<void> eigene_datei(const fs::path& pfad, bool anlegen) {
  if (anlegen) {
    int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return kh_core::Ok{};
    }
    if (errno != EEXIST) return kh_core::fehlschlag(datei_fehler("Datei " + pfad.string() + " anlegen", errno));
  }
  struct stat st;
  if (::lstat(pfad.c_str(), &st) != 0) {
    if (errno == ENOENT) return kh_core::Ok{};
    return kh_core::fehlschlag(datei_fehler(pfad.string() + " prüfen", errno));
  }
  if (st.st_uid != ::geteuid()) return kh_core::fehlschlag(fremd(pfad));
  if (S_ISLNK(st.st_mode) && ::stat(pfad.c_str(), &st) == 0 && st.st_uid != ::geteuid())
    return kh_core::fehlschlag(fremd(pfad));
  if ((st.st_mode & 07777) != 0600 && ::chmod(pfad.c_str(), 0600) != 0)
    return kh_core::fehlschlag(datei_fehler("Rechte von " + pfad.string() + " einschränken", errno));
  return kh_core::Ok{};
}

// The folder, the database, its -wal and -shm files (made here when missing) and a rollback
// journal left by an older program: ours and owner-only. Checked where SQLite will put them,
// that is behind any symbolic link; a link of another account at the path itself is refused.
DbErgebnis<void> eigene_dateien(const fs::path& pfad) {
  struct stat st;
  if (::lstat(pfad.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != ::geteuid())
    return kh_core::fehlschlag(fremd(pfad));
  std::error_code ec;
  fs::path echt = fs::weakly_canonical(fs::absolute(pfad, ec), ec);
  if (ec) echt = pfad;
  auto o = ordner_pruefen(echt.has_parent_path() ? echt.parent_path() : fs::current_path(ec));
  KH_TRY(o);
  for (const char* endung : {"", "-wal", "-shm", "-journal"}) {
    fs::path datei = echt;
    datei += endung;
    auto d = eigene_datei(datei, std::string_view(endung) != "-journal");
    KH_TRY(d);
  }
  return kh_core::Ok{};
}

// "name.tmp-" followed by twelve hex digits, alone or with SQLite's "-journal", "-wal", "-shm".
bool ist_temp_kopie(std::string_view name, std::string_view basis) {
  const std::string anfang = std::string(basis) + ".tmp-";
  if (!name.starts_with(anfang)) return false;
  std::string_view rest = name.substr(anfang.size());
  if (rest.size() < 12) return false;
  for (char c : rest.substr(0, 12))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  rest = rest.substr(12);
  return rest.empty() || rest == "-journal" || rest == "-wal" || rest == "-shm";
}

// Copies begun by a start that was killed before it could move or remove them. Only our own
// files, and only when untouched for a while, so a copy another process is making right now
// stays.
void reste_entfernen(const fs::path& pfad) {
  constexpr auto ALTER = std::chrono::minutes(10);
  const fs::path ordner = pfad.parent_path().empty() ? fs::path(".") : pfad.parent_path();
  const std::string namen[] = {pfad.filename().string(), sicherung_pfad(pfad).filename().string()};
  std::error_code ec;
  for (fs::directory_iterator it(ordner, ec), ende; !ec && it != ende; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!ist_temp_kopie(name, namen[0]) && !ist_temp_kopie(name, namen[1])) continue;
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const auto geaendert = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    if (std::chrono::system_clock::now() - geaendert < ALTER) continue;
    ::unlink(it->path().c_str());
  }
}

std::string zufall_hex(int bytes) {
  std::vector<unsigned char> roh(static_cast<std::size_t>(bytes));
  sqlite3_randomness(bytes, roh.data());
  static const char* ziffern = "0123456789abcdef";
  std::string aus;
  for (unsigned char b : roh) {
    aus += ziffern[b >> 4];
    aus += ziffern[b & 15];
  }
  return aus;
}

DbErgebnis<void> auf_platte(const fs::path& datei) {
  const int fd = ::open(datei.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const int nummer = errno;
    if (fd >= 0) ::close(fd);
    return kh_core::fehlschlag(datei_fehler("Schreiben von " + datei.string(), nummer));
  }
  ::close(fd);
  return kh_core::Ok{};
}

// Copies the database of `quelle` to `ziel`: VACUUM INTO a temporary name beside it, then moved
// into place, so a failed copy leaves nothing at `ziel` (it would be trusted later and never
// retried). False when `ziel` appeared meanwhile (the other copy is kept).
DbErgebnis<bool> kopieren(Verbindung& quelle, const fs::path& ziel) {
  fs::path temp = ziel;
  temp += ".tmp-" + zufall_hex(6);
  // The copy holds the agent key: create it owner-only before SQLite writes into it (VACUUM INTO
  // accepts an existing empty file), so it is never readable by others, not even briefly.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return kh_core::fehlschlag(datei_fehler("Anlegen von " + temp.string(), errno));
  ::close(fd);
  auto a = quelle.anweisung("VACUUM INTO ?1");
  if (!a) {
    ::unlink(temp.c_str());
    return kh_core::fehlschlag(std::move(a).fehler());
  }
  a->binden(1, temp.native());
  auto r = a->ausfuehren();
  if (!r) {
    std::error_code ec;
    fs::remove(temp, ec);
    return kh_core::fehlschlag(std::move(r).fehler());
  }
  // On disk before it has its name: a crash must not leave a trusted file with pages missing.
  if (auto s = auf_platte(temp); !s) {
    ::unlink(temp.c_str());
    return kh_core::fehlschlag(std::move(s).fehler());
  }
  // link() never replaces an existing file; rename() is the fallback where links are refused.
  if (::link(temp.c_str(), ziel.c_str()) == 0) {
    ::unlink(temp.c_str());
    return true;
  }
  int nummer = errno;
  if (nummer == EEXIST) {
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), ziel.c_str()) != 0) {
    nummer = errno;
    ::unlink(temp.c_str());
    return kh_core::fehlschlag(datei_fehler("Umbenennen nach " + ziel.string(), nummer));
  }
  return true;
}

// Write-ahead logging. Two connections switching a new file at the same moment: SQLite answers
// the second "busy" at once, without waiting as the busy timeout would, while the first switches;
// tried again for as long as that timeout (the file is then in WAL mode, and the switch does
// nothing).
DbErgebnis<void> wal_einschalten(Verbindung& verbindung) {
  const auto bis = std::chrono::steady_clock::now() + WARTEZEIT;
  for (;;) {
    auto r = verbindung.ausfuehren("PRAGMA journal_mode = WAL");
    const bool belegt = !r && r.fehler().art == Fehler::Art::Sqlite && (r.fehler().code & 0xff) == SQLITE_BUSY;
    if (!belegt || std::chrono::steady_clock::now() >= bis) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

fs::path sicherung_pfad(const fs::path& datenbank) {
  fs::path p = datenbank;
  p.replace_extension("vor-schema-" + std::to_string(SCHEMA_VERSION) + ".db");
  return p;
}

namespace {

// The takeover's steps; its caller names the copy as the failed step.
DbErgebnis<bool> uebernehmen(const fs::path& alt, const fs::path& neu) {
  auto o = ordner_anlegen(neu.parent_path());
  KH_TRY(o);
  // Two starts at once: one copies, the other waits and then finds the copy in place.
  auto sperre = Dateisperre::nehmen(neu, UEBERNAHME_WARTEZEIT);
  KH_TRY(sperre);
  if (vorhanden(neu)) return false;
  auto v = Verbindung::roh_oeffnen(alt, false);
  if (!v) return kh_core::fehlschlag(std::move(v).fehler().mit_kontext("Datenbank " + alt.string() + " öffnen"));
  // The old program (or the first reader after its crash) may be copying its log back.
  sqlite3_busy_timeout(v->roh(), static_cast<int>(WARTEZEIT.count()));
  return kopieren(v.wert(), neu);
}

}  // namespace

DbErgebnis<bool> alte_uebernehmen(const fs::path& alt, const fs::path& neu) {
  if (vorhanden(neu)) return false;
  if (!vorhanden(alt)) return false;
  auto k = uebernehmen(alt, neu);
  if (!k) return kh_core::fehlschlag(std::move(k).fehler().mit_kontext("Kopie nach " + neu.string()));
  return k.wert();
}

namespace {

fs::path unterstuetzung() {
  const char* home = std::getenv("HOME");
  return (home ? fs::path(home) : fs::path(".")) / "Library" / "Application Support";
}

}  // namespace

fs::path standard_pfad() { return unterstuetzung() / "Merivo" / "merivo.db"; }

fs::path vorgaenger_pfad() { return unterstuetzung() / "Kelmarheft" / "kelmarheft.db"; }

DbErgebnis<Verbindung> oeffnen(const fs::path& pfad, const std::optional<fs::path>& vorgaenger) {
  if (vorgaenger) {
    auto u = alte_uebernehmen(*vorgaenger, pfad);
    if (!u)
      return kh_core::fehlschlag(std::move(u).fehler().mit_kontext(
          "Alte Datenbank " + vorgaenger->string() + " konnte nicht übernommen werden"));
  }
  return oeffnen(pfad);
}

DbErgebnis<Verbindung> oeffnen(const fs::path& pfad) {
  const std::string kontext = "Datenbank " + pfad.string() + " öffnen";
  Angelegt angelegt{pfad, {}};
  auto o = ordner_anlegen(pfad.parent_path(), &angelegt.ordner);
  if (!o) return kh_core::fehlschlag(std::move(o).fehler().mit_kontext(kontext));
  auto e = eigene_dateien(pfad);
  if (!e) return kh_core::fehlschlag(std::move(e).fehler().mit_kontext(kontext));
  reste_entfernen(pfad);
  auto v = Verbindung::roh_oeffnen(pfad, true);
  if (!v) return kh_core::fehlschlag(std::move(v).fehler().mit_kontext(kontext));
  Verbindung verbindung = std::move(v).wert();

  // Before the version read and the backup: a second process (the stdin agent) writing at this
  // moment makes us wait instead of failing the start.
  sqlite3_busy_timeout(verbindung.roh(), static_cast<int>(WARTEZEIT.count()));

  auto version = schema_version(verbindung);
  if (!version) return kh_core::fehlschlag(std::move(version).fehler().mit_kontext(kontext));
  if (version.wert() >= 1 && version.wert() < SCHEMA_VERSION) {
    fs::path sicherung = sicherung_pfad(pfad);
    if (!vorhanden(sicherung)) {
      auto k = kopieren(verbindung, sicherung);
      if (!k)
        return kh_core::fehlschlag(
            std::move(k).fehler().mit_kontext("Sicherung " + sicherung.string() + " anlegen"));
    }
  }

  auto w = wal_einschalten(verbindung);
  if (!w) return kh_core::fehlschlag(std::move(w).fehler().mit_kontext(kontext));
  // The list query reads the whole entry table after every change; a 16 MiB page cache keeps a
  // database of some ten thousand entries in memory instead of re-reading it from the system.
  for (const char* pragma : {"PRAGMA synchronous = NORMAL", "PRAGMA cache_size = -16384"}) {
    auto r = verbindung.ausfuehren(pragma);
    if (!r) return kh_core::fehlschlag(std::move(r).fehler().mit_kontext(kontext));
  }
  // A change should not wait for the log to be copied back into the file.
  verbindung.im_hintergrund_zurueckschreiben();
  auto r = vorbereiten(verbindung);
  if (!r) {
    // The refusal of a newer schema is shown as it stands.
    if (r.fehler().art == Fehler::Art::Schema) return kh_core::fehlschlag(std::move(r).fehler());
    return kh_core::fehlschlag(std::move(r).fehler().mit_kontext(kontext));
  }
  angelegt.behalten = true;
  return verbindung;
}

}  // namespace kh_server::db
