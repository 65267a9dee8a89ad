// The privileged step of an update: `merivo --update-installieren <archive> <version>`, started
// through polkit's `pkexec` when the app folder belongs to another account (usually root). It is
// the only code of the program that runs with administrator rights, so it takes as little as it
// can and trusts nothing it is given:
//
// - Arguments: exactly two after the mode, the path of a staged archive and the version the
//   release description offered. The path must be absolute, at most 4095 bytes, without control
//   characters, its steps plain names (no empty, "." or ".." step), and its last name exactly
//   "merivo-update.tar.gz"; the version plain numbers and dots ("0.2.0"). Anything else is
//   refused.
// - Files: the path is walked one step at a time from "/" without following any link (every
//   step opened with O_NOFOLLOW); the archive and the signature beside it
//   ("merivo-update.tar.gz.sig", the release's Base64 "signature" text) must be regular files,
//   at most 200 MiB and 16 KiB. Both are read once into memory; the bytes that were verified
//   are the bytes that are unpacked, whatever happens to the files afterwards.
// - Signature: checked with the key built into the program (never one from outside) before
//   anything is touched.
// - Target: only the app folder of the running executable itself (its real path from
//   /proc/self/exe, "<Name>.app" three levels up), never a folder named by the caller. That
//   folder and every folder above it must belong to root or to the account the step runs as and
//   be writable by no one else (a folder above may be writable by others only with the sticky
//   bit), so no other account can swap a part of the path while the step works in it.
// - Environment: nothing is read from it (pkexec clears most of it anyway). The descriptors 0,
//   1 and 2 are made sure to be open, so that no file the step opens can take their place and
//   receive its messages.
// - Version: the archive's own Info.plist must carry the offered version, newer than the version
//   of this program (versionspruefung.h), so that nobody can roll the app back to an older signed
//   build, whatever the caller asks for.
//
// The replacement is the same as the in-place one (bundle.h: checks of every entry, the size
// limit, files and folders without group or other write, the version, the swap of "Contents",
// the work folders removed). Messages go to standard error, one line each, beginning with
// "Merivo-Update (Administrator): "; the caller shows the reason to the user.
#pragma once

#include <filesystem>
#include <string_view>

#include "update/version.h"

namespace kh_app::update {

inline constexpr std::string_view ADMIN_MODUS = "--update-installieren";
inline constexpr std::string_view STAGING_ARCHIV = "merivo-update.tar.gz";
inline constexpr std::string_view STAGING_SIGNATUR = "merivo-update.tar.gz.sig";

// Exit codes of the step; 126 and 127 are pkexec's own (dismissed, not authorized).
inline constexpr int ADMIN_OK = 0;
inline constexpr int ADMIN_AUFRUF = 2;    // arguments or staged files refused
inline constexpr int ADMIN_SIGNATUR = 3;  // the signature does not match the built-in key
inline constexpr int ADMIN_ORDNER = 4;    // no app folder, or one that others could change
inline constexpr int ADMIN_ERSETZEN = 5;  // unpacking, the version or the swap refused
inline constexpr std::string_view ADMIN_MELDUNG = "Merivo-Update (Administrator): ";

// True when `argv` asks for the step (its first argument is the mode).
bool ist_admin_schritt(int argc, const char* const* argv);

// Runs the step for `argv` (program, mode, archive path, offered version) with the signature key
// `schluessel` (Base64 of a minisign public-key file); `programm` names the running executable
// (tests give a copy inside a test app folder), `laufend` its version. Returns the exit code.
int admin_schritt(int argc, const char* const* argv, std::string_view schluessel,
                  const std::filesystem::path& programm = "/proc/self/exe",
                  std::string_view laufend = APP_VERSION);

}  // namespace kh_app::update
