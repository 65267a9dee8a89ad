// The entry point of the import: detects the format of a file's text (calendar, Evernote
// export, Todoist export or generic CSV) and reads it into import rows. Never fails: whatever
// cannot be read becomes a hint. Pure function; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "gemeinsam/datum.h"
#include "import/eintrag.h"

namespace kh_core::import {

// UTF-16 with a byte-order mark is read as text. NULs and DOS end marks after the last line are
// dropped. A spreadsheet, PDF or JSON export gives no rows and one hint naming it and what to
// do; a text that holds a NUL or mostly characters that stand in no text (a file that is no
// text, decoded anyway) gives the hint "Die Datei ist keine Textdatei.", as an empty file gives
// "Die Datei ist leer.". `dateiname` may be empty. Keeps at most `hoechstens` rows; `anzahl` of
// the result still counts every row the file holds.
Leseergebnis lesen(std::string_view text, std::string_view dateiname, Datum heute,
                   std::size_t hoechstens = kein_limit);

}  // namespace kh_core::import
