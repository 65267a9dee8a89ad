// The inbox of shared items: other programs drop one JSON file per item into the inbox folder;
// each readable item becomes a new open entry with the source "Geteilt" and its file is removed.
//
// Per file: a file that cannot be read (not a regular file, too large, no access) stays and is
// passed over silently; an item that is not a readable `Geteilt` or yields no title is logged
// ("Geteiltes {} unlesbar, verworfen") and removed; an item the store refuses is logged
// ("Geteiltes {} nicht übernommen: {}") and stays, to be tried again on the next pass.
// Runs on the sync thread, which holds the connection for the whole call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/verbindung.h"
#include "gemeinsam/datum.h"

namespace kh_server::eingang {

// Larger inbox files are not read (they stay where they are).
inline constexpr std::size_t GROESSTES_GETEILTES = 4u * 1024u * 1024u;
// Cuts of titles made from a text line or from the link, in characters.
inline constexpr std::size_t TITEL_AUS_TEXT = 200;
inline constexpr std::size_t TITEL_AUS_LINK = 120;

// One shared item: a JSON object with the optional text-or-null keys "titel", "text", "link"
// (other keys ignored).
struct Geteilt {
  std::optional<std::string> titel;
  std::optional<std::string> text;
  std::optional<std::string> link;
};

// None when the text is not JSON, not an object, gives one of the three keys twice or a value
// that is neither a string nor null.
std::optional<Geteilt> geteilt_lesen(std::string_view text);

// Trimmed of white space at both ends; a text that is then empty is absent.
std::optional<std::string> sauber(const std::optional<std::string>& text);

// What an item becomes: the new entry's title, description and link.
struct Uebernahme {
  std::string titel;
  std::optional<std::string> beschreibung;
  std::optional<std::string> link;
  bool operator==(const Uebernahme&) const = default;
};

// The title rules applied to an item: its own title; else the first non-blank text line that
// is not the link (first 200 characters); else the link without scheme, leading "www." and
// trailing slashes (first 120 characters). None when no rule applies. The description is the
// cleaned text unless it equals the title or the link.
std::optional<Uebernahme> uebernahme(const Geteilt& geteilt);

// Imports every item of `ordner`; returns the number of entries created. Never fails: a folder
// that cannot be listed gives 0.
uint64_t einlesen(db::Verbindung& verbindung, const std::filesystem::path& ordner,
                  kh_core::Datum heute);

}  // namespace kh_server::eingang
