// Who can replace the files in a folder: its owner, and whoever may write to it, except that in a
// sticky folder (like /tmp) only a file's owner may remove or rename it. A folder is safe for
// this account's files when it belongs to this account or to root and nobody else may write to
// it without the sticky bit. A folder writable by its group is fine when that group is this
// account's own private group (its primary group, with no other account in it), as Debian and
// others give every account by default with umask 002.
//
// Plain functions over stat results and the account database; no state.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace kh_core::besitz {

// Whether `uid` is this process's account or root.
bool eigen_oder_root(uid_t uid);
// Whether `gid` is this account's private group: its primary group, no other account has it as
// its primary group and it lists no member but this account.
bool private_gruppe(gid_t gid);
// The same for the account `benutzer`: its primary group, no other account's primary group, and
// no member listed but that account.
bool private_gruppe(gid_t gid, uid_t benutzer);
// Whether an account other than this one and root can add, remove or rename entries in a folder
// with this status.
bool fremd_beschreibbar(const struct stat& st);
// Why a folder with this status is no safe place for this account's files (German, naming the
// folder as `name`); none when it is.
std::optional<std::string> ordner_unsicher(const struct stat& st, const std::string& name);

}  // namespace kh_core::besitz
