// Reader for Evernote exports (ENEX): each note becomes a row, each open task of a note a row
// under it. There is no XML parser: elements are found by their plain tags, as Evernote writes
// them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/datum.h"
#include "import/eintrag.h"

namespace kh_core::import {

// Inner texts of every element <name>…</name>, in order (views into `text`).
std::vector<std::string_view> xml_alle(std::string_view text, std::string_view name);
// Inner text of the first element <name>…</name>.
std::optional<std::string_view> xml_feld(std::string_view text, std::string_view name);
// Decodes &lt; &gt; &quot; &apos; &#39; &nbsp; and &amp;; other entities stay.
std::string xml_text(std::string_view text);
// Plain text of a note's content: tags removed, block tags as line breaks, to-dos as ☑/☐.
std::string enml_text(std::string_view inhalt);

Leseergebnis enex_lesen(std::string_view text, Datum heute, std::size_t hoechstens = kein_limit);

}  // namespace kh_core::import
