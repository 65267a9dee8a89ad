// The release description at the update endpoint and the comparison of versions.
//
//   {"version": "0.2.0", "notes": "…", "pub_date": "…",
//    "platforms": {"linux-x86_64": {"url": "https://…/Merivo.app.tar.gz", "signature": "…"}}}
//
// "version" is read as dotted decimal numbers; an update exists only when it is newer than the
// running version. The platform member is looked up only for a newer version. A description that
// cannot be read fails with a text containing "valid release JSON". Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/ergebnis.h"

namespace kh_app::update {

struct Angebot {
  std::string version;
  std::optional<std::string> notizen;
  std::string url;       // of the archive
  std::string signatur;  // Base64 of the minisign signature file of the archive
};

// "1.2.10" -> {1, 2, 10}; none for anything else (empty parts, signs, letters, blanks).
std::optional<std::vector<unsigned long>> version_lesen(std::string_view text);

// True when `angeboten` is newer than `laufend`, comparing part by part (missing parts are 0).
bool neuer(const std::vector<unsigned long>& angeboten, const std::vector<unsigned long>& laufend);

// "linux-" and the machine's architecture, e.g. "linux-x86_64".
std::string plattform();

// Reads the description; none when its version is not newer than `laufend`.
kh_core::Ergebnis<std::optional<Angebot>, std::string> beschreibung_lesen(
    std::string_view json, std::string_view laufend, std::string_view plattform);

}  // namespace kh_app::update
