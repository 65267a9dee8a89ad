/*
 * Judges a folder's status against the owner rule: an owner other than the user or root fails
 * first, a sticky folder then passes, and otherwise any write bit for others, or for a group that
 * is not the user's private one, fails.
 */
#include "db/ordner_recht.h"

#include "gemeinsam/besitz.h"

namespace kh_server::db {

bool eigene_gruppe(gid_t gruppe, uid_t benutzer) { return kh_core::besitz::private_gruppe(gruppe, benutzer); }

std::optional<std::string> ordner_unsicher(const std::filesystem::path& ordner, const struct stat& st,
                                           uid_t benutzer, std::string_view was) {
  if (st.st_uid != benutzer && st.st_uid != 0)
    return ordner.string() + " gehört einem anderen Benutzer; Merivo verwendet nur eigene Dateien";
  // This check comes before the write bits, so a sticky folder that everyone may write to, like
  // /tmp, passes.
  if ((st.st_mode & S_ISVTX) != 0) return std::nullopt;
  const bool andere = (st.st_mode & S_IWOTH) != 0;
  const bool gruppe = (st.st_mode & S_IWGRP) != 0 && !eigene_gruppe(st.st_gid, benutzer);
  if (!andere && !gruppe) return std::nullopt;
  return "Der Ordner " + ordner.string() +
         " ist für andere Benutzer beschreibbar und hat kein Sticky-Bit – sie könnten dort " +
         std::string(was) + " ersetzen";
}

}  // namespace kh_server::db
