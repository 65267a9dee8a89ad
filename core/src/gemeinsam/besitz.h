// Who can replace the files in a folder: its owner, and whoever may write to it, except that in a
// sticky folder (like /tmp) only a file's owner may remove or rename it. A folder is safe for
// this account's files when it belongs to this account or to root and nobody else may write to
// it without the sticky bit. A folder writable by its group is fine when that group is this
// account's own private group (its primary group, with no other account in it), as Debian and
// others give every account by default with umask 002. "In it" counts every way in: another
// account's primary group, a member listed in the group file or in the shadow group file (which
// sg and newgrp read; an administrator there can add himself), and a group password in either
// file. The shadow group file is readable only by root and the group shadow; for any other
// account it tells nothing and the rest decides.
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
// its primary group, neither group file lists a member (or administrator) but this account, and
// no group password is set.
bool private_gruppe(gid_t gid);
// The same for the account `benutzer`.
bool private_gruppe(gid_t gid, uid_t benutzer);
// Whether an account other than this one and root can add, remove or rename entries in a folder
// with this status.
bool fremd_beschreibbar(const struct stat& st);
// Why a folder with this status is no safe place for this account's files (German, naming the
// folder as `name`); none when it is.
std::optional<std::string> ordner_unsicher(const struct stat& st, const std::string& name);

}  // namespace kh_core::besitz
