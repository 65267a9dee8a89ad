// The home-screen widget's files, in the folder "Widget" beside the inbox folder: the ticks the
// widget leaves in its subfolder "Erledigt" (one JSON file each, completing an open entry) and
// the list of the next due entries that this program keeps in "stand.json".
//
// The list is written through the temporary name ".stand.json.neu" and a rename within the
// folder, so a reader sees the old or the new file, never a half-written one; it is written only
// when its bytes change. Nothing here reports a failure to the caller beyond its result: ticks
// that cannot be applied are logged or dropped, a list that cannot be written keeps the old file.
// Runs on the sync thread, which holds the connection for each whole call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/verbindung.h"
#include "gemeinsam/datum.h"
#include "store/fehler.h"

namespace kh_server::widget {

inline constexpr std::size_t GROESSTER_HAKEN = 64u * 1024u;  // larger tick files are not read
inline constexpr std::size_t HOECHSTENS_EINTRAEGE = 60;

// Category colours by position; an entry whose category has no colour of its own takes the one
// at its category id's low three bits (position 0 without category).
inline constexpr std::array<std::string_view, 8> PALETTE = {
    "#0a7d70", "#34c759", "#5856d6", "#ff9500", "#af52de", "#ff2d55", "#007aff", "#a2845e"};

// The widget folder for an inbox folder: its parent joined with "Widget"; none when the inbox
// folder has no parent (a root, an empty path, a single relative name).
std::optional<std::filesystem::path> ordner_zu(const std::filesystem::path& eingang);

// One tick: the uid of the ticked entry and, optionally, the day it was ticked.
struct Abgehakt {
  std::string uid;
  std::optional<kh_core::Datum> datum;
};

// None when the text is not a JSON object, lacks "uid", gives "uid" or "datum" twice, or has a
// "uid" that is no string or a "datum" that is neither null nor "YYYY-MM-DD".
std::optional<Abgehakt> abgehakt_lesen(std::string_view text);

// Applies the ticks in `ordner`/Erledigt: each open entry named is completed (a tick dated after
// `heute`, or undated, counts as today); done, trashed and unknown entries are left alone. Every
// tick file that could be read is removed. Returns the number of entries completed.
uint64_t abgehakt_einlesen(db::Verbindung& verbindung, const std::filesystem::path& ordner,
                           kh_core::Datum heute);

// One entry of the widget list.
struct WidgetEintrag {
  int64_t id = 0;
  std::string uid;
  std::string titel;
  std::optional<std::string> eltern;
  kh_core::Datum faellig = kh_core::Datum::kleinstes();
  kh_core::Datum ab = kh_core::Datum::kleinstes();  // the day the entry counts from
  bool hoch = false;
  bool intervall = false;
  bool abhakbar = false;
  std::string farbe;
  std::optional<std::string> kategorie;
};

struct Stand {
  kh_core::Datum heute = kh_core::Datum::kleinstes();
  std::vector<WidgetEintrag> eintraege;
};

// The next due entries of the open view (no reference dates, none without due date), ordered by
// "ab", high priority first, due date, then lower-cased title; at most 60.
store::Ergebnis<Stand> stand(db::Verbindung& verbindung, kh_core::Datum heute);

// Compact JSON, keys in their fixed order, "eltern" and "kategorie" left out when absent.
std::string stand_text(const Stand& stand);

// Builds the list and writes `ordner`/stand.json when its bytes differ from the file's. True
// only when the file was written anew.
bool schreiben(db::Verbindung& verbindung, const std::filesystem::path& ordner,
               kh_core::Datum heute);

}  // namespace kh_server::widget
