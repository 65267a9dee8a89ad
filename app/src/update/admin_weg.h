// The second way to install an update, for an app folder this account cannot write (the
// README's install into /opt belongs to root): the verified archive and its signature are put
// into a private temporary folder and `pkexec <program> --update-installieren <archive>
// <version>` runs the program's privileged step (admin_schritt.h), which verifies the signature
// and the archive's version again and swaps the folder. pkexec is looked up on PATH; it asks for an administrator's password
// through the desktop's polkit agent.
//
// Every failure comes back as a German text for the page that says why: pkexec missing, the
// password dialog dismissed (pkexec's exit 126), rights refused by polkit (127, "Not
// authorized"), polkit or its password dialog not there to ask at all (127), any other reason of
// pkexec in its own words, pkexec ended by a signal (nothing installed, unless the app folder
// shows otherwise), or the step's own refusal with the reason it wrote (size limit, version, …).
// What pkexec and the step write to standard error is read through a pipe for that and passed
// on to this process's standard error. Blocking (waits for the dialog); safe from any
// thread; the staged files are removed afterwards in every case.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gemeinsam/ergebnis.h"

namespace kh_app::update {

// True when this process may not write into `bundle` (a probe folder cannot be made there for
// lack of rights), so that only administrator rights can swap it.
bool ohne_schreibrecht(const std::filesystem::path& bundle);

// The `pkexec` that PATH finds (an executable regular file), or none.
std::optional<std::filesystem::path> pkexec_finden();

// What the page says when the folder needs administrator rights and pkexec is missing.
std::string ohne_pkexec_text(const std::filesystem::path& bundle);

// Runs the privileged step of `programm` (the installed executable) for `archiv` with its
// Base64 `signatur`, offered as `version`; Ok when the step replaced the folder.
kh_core::Ergebnis<void, std::string> mit_admin_rechten(const std::filesystem::path& bundle,
                                                       const std::filesystem::path& programm,
                                                       std::string_view archiv,
                                                       std::string_view signatur,
                                                       std::string_view version);

}  // namespace kh_app::update
