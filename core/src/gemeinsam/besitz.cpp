#include "gemeinsam/besitz.h"

#include <grp.h>
#include <gshadow.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace kh_core::besitz {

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

// Whether an account other than `benutzer` has `gid` as its primary group.
bool andere_mit_gruppe(gid_t gid, uid_t benutzer) {
  // The walk over all accounts has one cursor per process.
  static std::mutex walk;
  std::lock_guard sperre(walk);
  bool gefunden = false;
  ::setpwent();
  std::vector<char> puffer(16384);
  for (;;) {
    passwd konto{};
    passwd* e = nullptr;
    const int r = ::getpwent_r(&konto, puffer.data(), puffer.size(), &e);
    if (r == ERANGE && puffer.size() < (1u << 24)) {
      puffer.resize(puffer.size() * 2);
      continue;
    }
    if (r != 0 || !e) break;
    if (e->pw_gid == gid && e->pw_uid != benutzer) {
      gefunden = true;
      break;
    }
  }
  ::endpwent();
  return gefunden;
}

// Whether a group password lets anyone who knows it join with newgrp or sg: a hash, not an empty
// field (members only) nor a locked one ("!", "*", or a hash behind either); "x" in the group
// file points to the shadow group file.
bool passwort_offen(const char* passwort, bool gruppendatei) {
  if (!passwort || *passwort == '\0' || *passwort == '!' || *passwort == '*') return false;
  return !(gruppendatei && std::strcmp(passwort, "x") == 0);
}

// Whether a member list names anyone but `name`.
bool andere_in(char** liste, const std::string& name) {
  for (char** m = liste; m && *m; ++m)
    if (name != *m) return true;
  return false;
}

// Whether the shadow group file lets another account into the group `gruppe`: a member or
// administrator (who can add himself) other than `name`, or a group password. An account that
// cannot read that file (only root and the group shadow can) learns nothing from it: then the
// group file alone decides, as refusing every group-writable folder would refuse the usual setup
// of every account.
bool schatten_oeffnet(const std::string& gruppe, const std::string& name) {
  bool offen = false;
  mit_puffer([&](char* p, std::size_t n) {
    sgrp g{};
    sgrp* e = nullptr;
    const int r = ::getsgnam_r(gruppe.c_str(), &g, p, n, &e);
    if (r == 0 && e)
      offen = andere_in(e->sg_mem, name) || andere_in(e->sg_adm, name) || passwort_offen(e->sg_passwd, false);
    return r == ERANGE ? ERANGE : 0;
  });
  return offen;
}

}  // namespace

bool eigen_oder_root(uid_t uid) { return uid == ::geteuid() || uid == 0; }

bool private_gruppe(gid_t gid) { return private_gruppe(gid, ::geteuid()); }

bool private_gruppe(gid_t gid, uid_t benutzer) {
  std::string name;
  gid_t primaer = 0;
  bool da = mit_puffer([&](char* p, std::size_t n) {
    passwd konto{};
    passwd* e = nullptr;
    const int r = ::getpwuid_r(benutzer, &konto, p, n, &e);
    if (r == 0 && e) {
      name = e->pw_name;
      primaer = e->pw_gid;
    }
    return r == 0 && !e ? ENOENT : r;
  });
  if (!da || primaer != gid) return false;
  bool nur_er = false;
  std::string gruppe;
  da = mit_puffer([&](char* p, std::size_t n) {
    group g{};
    group* e = nullptr;
    const int r = ::getgrgid_r(gid, &g, p, n, &e);
    if (r == 0 && e) {
      nur_er = !andere_in(e->gr_mem, name) && !passwort_offen(e->gr_passwd, true);
      gruppe = e->gr_name;
    }
    return r == 0 && !e ? ENOENT : r;
  });
  return da && nur_er && !schatten_oeffnet(gruppe, name) && !andere_mit_gruppe(gid, benutzer);
}

bool fremd_beschreibbar(const struct stat& st) {
  if ((st.st_mode & S_ISVTX) != 0) return false;
  if ((st.st_mode & S_IWOTH) != 0) return true;
  return (st.st_mode & S_IWGRP) != 0 && !private_gruppe(st.st_gid);
}

std::optional<std::string> ordner_unsicher(const struct stat& st, const std::string& name) {
  if (!S_ISDIR(st.st_mode)) return name + " ist kein Ordner";
  if (!eigen_oder_root(st.st_uid))
    return "Der Ordner " + name + " gehört einem anderen Benutzer (" + std::to_string(st.st_uid) + ")";
  if (fremd_beschreibbar(st))
    return "Der Ordner " + name + " ist für andere Benutzer beschreibbar und hat kein Sticky-Bit";
  return std::nullopt;
}

}  // namespace kh_core::besitz
