// The owner rule for every folder Merivo keeps data in (the database's folder and every folder
// above it; the sync folder follows the same rule): whoever may write to a folder can remove,
// rename and replace the files in it, so only the user himself may.
//
//  - The folder belongs to the user or to root.
//  - Others may not write to it, unless it is sticky (like /tmp: there only a file's owner may
//    remove or rename it).
//  - Its group may write to it when it is sticky, or when the group is the user's own private
//    group: his primary group, with no member listed in the group database or the shadow group
//    database other than himself, no group password, and no other account having it as its
//    primary group (gemeinsam/besitz.h). That is how Debian sets up every
//    account (user-private groups with umask 002), and nobody else can write there.
//
// Modes are only read, never changed. Accounts are read through the system's account database
// (files, and LDAP or similar where they list their accounts); thread-safe.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kh_server::db {

// Why another account could swap files in the folder `ordner` (whose status is `st`) of user
// `benutzer`, as a German sentence naming the folder and `was` could be replaced there; none when
// it is safe by the rule above.
std::optional<std::string> ordner_unsicher(const std::filesystem::path& ordner, const struct stat& st,
                                           uid_t benutzer, std::string_view was = "die Datenbank");

// True when `gruppe` is the private group of `benutzer` as described above.
bool eigene_gruppe(gid_t gruppe, uid_t benutzer);

}  // namespace kh_server::db
