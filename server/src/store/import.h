// Importing foreign task lists: the preview reads a file's text into rows and marks the rows
// whose title already belongs to an open entry (nothing is written); the import creates one
// entry per kept row, and the categories and people the rows name, in one transaction.
// Callers hold the connection exclusively for the call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/verbindung.h"
#include "gemeinsam/datum.h"
#include "gemeinsam/json.h"
#include "import/eintrag.h"
#include "store/fehler.h"

namespace kh_server::store {

// Rows per preview and per import.
inline constexpr std::size_t IMPORT_HOECHSTENS = 5000;

struct VorschauEintrag {
  kh_core::import::ImportEintrag eintrag;
  bool doppelt = false;  // an open entry has the same title (compared lower-cased)
};

struct ImportVorschau {
  kh_core::import::Format format = kh_core::import::Format::Csv;
  std::vector<VorschauEintrag> eintraege;
  std::vector<std::pair<std::string, std::string>> spalten;
  std::vector<std::string> hinweise;
};

struct ImportEingabe {
  kh_core::import::Format format = kh_core::import::Format::Csv;
  std::vector<kh_core::import::ImportEintrag> eintraege;  // `eltern` indexes this list
  // The number of rows sent when above IMPORT_HOECHSTENS: then none of them was built.
  std::size_t zu_viele = 0;
};

struct ImportErgebnis {
  std::size_t angelegt = 0;
  std::vector<std::string> kategorien_neu;
  std::vector<std::string> personen_neu;
};

// The row's fourteen keys followed by "doppelt".
kh_core::json::Wert als_json(const VorschauEintrag& e);
// {"format","eintraege","spalten","hinweise"}; each column pair as a two-element array.
kh_core::json::Wert als_json(const ImportVorschau& v);
// {"angelegt","kategorien_neu","personen_neu"}
kh_core::json::Wert als_json(const ImportErgebnis& e);

// Refuses a file with more than IMPORT_HOECHSTENS rows, naming the true count. Only reads.
Ergebnis<ImportVorschau> import_vorschau(db::Verbindung& verbindung, std::string_view text,
                                         std::string_view dateiname, kh_core::Datum heute);
// All or nothing: a refused row rolls back every entry, category and person created before it.
Ergebnis<ImportErgebnis> importieren(db::Verbindung& verbindung, ImportEingabe eingabe,
                                     kh_core::Datum heute);

}  // namespace kh_server::store

namespace kh_core::json {
// {"format": ..., "eintraege": [...]}, both required; other keys ignored. Rows above
// IMPORT_HOECHSTENS are counted, not built (see ImportEingabe::zu_viele).
template <>
struct Leser<kh_server::store::ImportEingabe> {
  static FormErgebnis<kh_server::store::ImportEingabe> lesen(const Wert& w,
                                                              const std::string& pfad);
};
}  // namespace kh_core::json
