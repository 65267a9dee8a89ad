#include "db/ordner_recht.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace kh_server::db {

namespace {

// Calls a reentrant account lookup with a buffer that grows while it is too small.
template <class F>
bool mit_puffer(F&& abfrage) {
  std::vector<char> puffer(16384);
  for (;;) {
    const int r = abfrage(puffer.data(), puffer.size());
    if (r != ERANGE) return r == 0;
    if (puffer.size() >= (1u << 24)) return false;
    puffer.resize(puffer.size() * 2);
  }
}

// True when an account other than `benutzer` has `gruppe` as its primary group.
bool andere_mit_gruppe(gid_t gruppe, uid_t benutzer) {
  // The walk over all accounts has one cursor per process.
  static std::mutex walk;
  std::lock_guard sperre(walk);
  bool gefunden = false;
  ::setpwent();
  std::vector<char> puffer(16384);
  for (;;) {
    struct passwd konto;
    struct passwd* e = nullptr;
    const int r = ::getpwent_r(&konto, puffer.data(), puffer.size(), &e);
    if (r == ERANGE && puffer.size() < (1u << 24)) {
      puffer.resize(puffer.size() * 2);
      continue;
    }
    if (r != 0 || !e) break;
    if (e->pw_gid == gruppe && e->pw_uid != benutzer) {
      gefunden = true;
      break;
    }
  }
  ::endpwent();
  return gefunden;
}

}  // namespace

bool eigene_gruppe(gid_t gruppe, uid_t benutzer) {
  std::string name;
  gid_t primaer = 0;
  bool da = mit_puffer([&](char* p, std::size_t n) {
    struct passwd konto;
    struct passwd* e = nullptr;
    const int r = ::getpwuid_r(benutzer, &konto, p, n, &e);
    if (r == 0 && e) {
      name = e->pw_name;
      primaer = e->pw_gid;
    }
    return r == 0 && !e ? ENOENT : r;
  });
  if (!da || primaer != gruppe) return false;
  bool nur_er = false;
  da = mit_puffer([&](char* p, std::size_t n) {
    struct group g;
    struct group* e = nullptr;
    const int r = ::getgrgid_r(gruppe, &g, p, n, &e);
    if (r == 0 && e) {
      nur_er = true;
      for (char** m = e->gr_mem; m && *m; ++m)
        if (name != *m) nur_er = false;
    }
    return r == 0 && !e ? ENOENT : r;
  });
  return da && nur_er && !andere_mit_gruppe(gruppe, benutzer);
}

std::optional<std::string> ordner_unsicher(const std::filesystem::path& ordner, const struct stat& st,
                                           uid_t benutzer, std::string_view was) {
  if (st.st_uid != benutzer && st.st_uid != 0)
    return ordner.string() + " gehört einem anderen Benutzer; Merivo verwendet nur eigene Dateien";
  if ((st.st_mode & S_ISVTX) != 0) return std::nullopt;
  const bool andere = (st.st_mode & S_IWOTH) != 0;
  const bool gruppe = (st.st_mode & S_IWGRP) != 0 && !eigene_gruppe(st.st_gid, benutzer);
  if (!andere && !gruppe) return std::nullopt;
  return "Der Ordner " + ordner.string() +
         " ist für andere Benutzer beschreibbar und hat kein Sticky-Bit – sie könnten dort " +
         std::string(was) + " ersetzen";
}

}  // namespace kh_server::db
