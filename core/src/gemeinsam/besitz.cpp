#include "gemeinsam/besitz.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace kh_core::besitz {

namespace {

// This account's name, for the group's member list.
std::optional<std::string> eigener_name() {
  std::vector<char> puffer(16384);
  passwd eintrag{};
  passwd* gefunden = nullptr;
  if (::getpwuid_r(::geteuid(), &eintrag, puffer.data(), puffer.size(), &gefunden) != 0 || !gefunden)
    return std::nullopt;
  return std::string(gefunden->pw_name);
}

// Whether any account but this one has `gid` as its primary group.
bool andere_mit_gruppe(gid_t gid) {
  bool andere = false;
  ::setpwent();
  while (const passwd* p = ::getpwent())
    if (p->pw_gid == gid && p->pw_uid != ::geteuid()) andere = true;
  ::endpwent();
  return andere;
}

}  // namespace

bool eigen_oder_root(uid_t uid) { return uid == ::geteuid() || uid == 0; }

bool private_gruppe(gid_t gid) {
  if (gid != ::getegid()) return false;
  const auto ich = eigener_name();
  if (!ich) return false;
  std::vector<char> puffer(65536);
  group eintrag{};
  group* gefunden = nullptr;
  if (::getgrgid_r(gid, &eintrag, puffer.data(), puffer.size(), &gefunden) != 0 || !gefunden) return false;
  for (char** m = gefunden->gr_mem; m && *m; ++m)
    if (*ich != *m) return false;
  return !andere_mit_gruppe(gid);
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
