// Updates only go forward, and the signed bytes decide which version they are.
//
// The release description names a version, but only the archive is signed; so after the
// signature check the version is read from the archive's own "Contents/Info.plist" (its
// CFBundleShortVersionString, as the build writes it) and must equal the offered version and be
// newer than the running one. The in-place swap and the privileged step both run this check on
// the unpacked files, before anything of the installed app is touched.
//
// Error texts are German and short enough to follow "Das Update ließ sich nicht installieren: ".
// Pure apart from reading the one file; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gemeinsam/ergebnis.h"

namespace kh_app::update {

// What an update must carry: the version the description offered and the one that runs.
struct Versionen {
  std::string angeboten;
  std::string laufend;
};

// The most an Info.plist may hold; a bigger one is not read.
inline constexpr std::size_t PLIST_MAX = 64 * 1024;
// The longest version text taken from a plist or a caller.
inline constexpr std::size_t VERSION_MAX = 64;

// The CFBundleShortVersionString of an XML property list: the <string> right after its one
// <key>; none when the key is missing or appears twice, or the value is no plain version
// ("1.2.10").
std::optional<std::string> plist_version(std::string_view plist);

// Ok when `archiv_version` equals `v.angeboten` and is newer than `v.laufend`.
kh_core::Ergebnis<void, std::string> version_pruefen(std::string_view archiv_version,
                                                     const Versionen& v);

// The same for the unpacked app folder contents `contents` (its "Info.plist", a regular file
// of at most PLIST_MAX bytes, read without following a link).
kh_core::Ergebnis<void, std::string> contents_pruefen(const std::filesystem::path& contents,
                                                      const Versionen& v);

}  // namespace kh_app::update
