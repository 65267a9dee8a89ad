// Spreadsheet task lists (CSV): the tokenizer, the column vocabulary that maps a header to the
// field it feeds, and the generic reader. The tokenizer follows RFC 4180 for well-formed files
// and is lenient beyond it: quotes inside unquoted cells, text after a closing quote and a lone
// carriage return as a line end are all accepted.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/datum.h"
#include "import/eintrag.h"

namespace kh_core::import {

enum class Feld {
  Titel,
  Beschreibung,
  Faellig,
  Intervall,
  Kategorie,
  Zustaendig,
  Prioritaet,
  Link,
  ZuletztErledigt,
  Status,
};

// The German label the preview shows ("Titel", "Fällig", "Zuständig", ...).
std::string_view bezeichnung(Feld f);

// A cell keeps at most this many bytes (cut before a character that would pass it).
inline constexpr std::size_t ZELLE_HOECHSTENS = 1024 * 1024;

// The records of the text; rows holding only white space are dropped, cells are not trimmed.
// A row keeps its first 1000 cells (the cells after them are skipped), a cell its first
// ZELLE_HOECHSTENS bytes: a hostile line costs no more memory than a sensible one.
std::vector<std::vector<std::string>> csv_zeilen(std::string_view text, char trenner);
// The same records handed to `je_zeile` one at a time, so a reader needs no copy of the whole
// file. The row may be changed or moved from; it is cleared afterwards. `gekuerzt`, when given,
// is increased by each cell that was cut.
void csv_zeilen_einzeln(std::string_view text, char trenner,
                        const std::function<void(std::vector<std::string>&)>& je_zeile,
                        std::size_t* gekuerzt = nullptr);

// The same records as views, for a reader that copies only what it keeps: a cell points into
// `text` where it stands there in one piece, else into the tokenizer's own memory. The views
// live until `je_zeile` returns.
void csv_zeilen_sichten(std::string_view text, char trenner,
                        const std::function<void(const std::vector<std::string_view>&)>& je_zeile,
                        std::size_t* gekuerzt = nullptr);

// "{n} Zelle(n) länger als 1 MiB – nach 1 MiB abgeschnitten."
std::string zellen_hinweis(std::size_t gekuerzt);

// The field a column header feeds, by the German and English words it contains.
std::optional<Feld> feld_fuer(std::string_view kopf);

// Generic CSV reader; keeps at most `hoechstens` rows but counts them all.
Leseergebnis csv_lesen(std::string_view text, Datum heute, std::size_t hoechstens = kein_limit);

// Todoist CSV export reader (header beginning TYPE,CONTENT).
Leseergebnis todoist_lesen(std::string_view text, Datum heute,
                           std::size_t hoechstens = kein_limit);

}  // namespace kh_core::import
