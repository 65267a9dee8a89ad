// The second way to install an update, for an app folder this account cannot write (the
// README's install into /opt belongs to root): the verified archive and its signature are put
// into a private temporary folder and `pkexec <program> --update-installieren <archive>` runs
// the program's privileged step (admin_schritt.h), which verifies the signature again and
// swaps the folder. pkexec is looked up on PATH; it asks for an administrator's password
// through the desktop's polkit agent.
//
// Every failure comes back as a German text for the page that says why: pkexec missing, the
// password dialog dismissed (pkexec's exit 126), rights not granted (127), or the step's own
// refusal. Blocking (waits for the dialog); safe from any thread; the staged files are removed
// afterwards in every case.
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
// Base64 `signatur`; Ok when the step replaced the folder.
kh_core::Ergebnis<void, std::string> mit_admin_rechten(const std::filesystem::path& bundle,
                                                       const std::filesystem::path& programm,
                                                       std::string_view archiv,
                                                       std::string_view signatur);

}  // namespace kh_app::update
