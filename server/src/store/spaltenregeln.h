// The one table of column rules: what a stored value of a synced table must be for the store to
// read it back and work with it (dates as "YYYY-MM-DD" of a real day, integers within the range
// the reader and the store's checks take, the enumerations, texts that must not be blank,
// required members and references). The store's writers check their input by these rules (and
// keep their own German messages), its tolerant readers take a stored value that breaks one as
// absent, and the merge of another device's rows refuses a row that breaks one.
//
// The schema's CHECK and NOT NULL constraints are the database's last guard; a test holds them
// and this table together. Columns without a rule take any value. Pure; the table is built once
// and never destroyed (the sync thread may still read it while the process ends).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh_server::store {

struct Spaltenregel {
  enum class Art {
    Text,     // a text; with `nicht_leer` one whose trimmed form is not empty
    Datum,    // "YYYY-MM-DD" of a real day
    Ganz,     // an integer within [min, max] (a flag: any integer)
    Zahl,     // an integer or a real
    Auswahl,  // one of `werte`
    Verweis,  // the uid (a text) of a row of another table
    Punkte,   // the points of a template: a list of point objects (see vorlage_punkte)
  };

  std::string_view spalte;
  Art art = Art::Text;
  bool null_erlaubt = false;
  bool pflicht = false;     // must be given when a row is written (NOT NULL without default)
  bool nicht_leer = false;  // Text only: blank is refused
  int64_t min = std::numeric_limits<int64_t>::min();
  int64_t max = std::numeric_limits<int64_t>::max();
  std::vector<std::string_view> werte = {};

  // An integer within the range (Ganz).
  bool erlaubt(int64_t n) const { return n >= min && n <= max; }
  // A text this column takes: a real day (Datum), one of the values (Auswahl), not blank where
  // that is required (Text); any text for Verweis and other texts.
  bool erlaubt(std::string_view text) const;
};

// A text as the store keeps it in that column: trimmed; none when the rule refuses it (blank
// where the column needs a text) or when there is no text.
std::optional<std::string> text_nach_regel(const Spaltenregel& regel, const std::optional<std::string>& text);

// The rules of one table ("eintraege", "erledigungen", "kategorien", "personen", "vorlagen",
// "vorlage_punkte"); empty for any other name.
const std::vector<Spaltenregel>& spaltenregeln(std::string_view tabelle);
// The rule of one column; a rule that takes anything when the table has none for it.
const Spaltenregel& spaltenregel(std::string_view tabelle, std::string_view spalte);

// The rules of a recurrence across its columns, in the order the store checks them: it needs a
// due date, a count within the range of `iv_anzahl` and, with a season pause, months within the
// range of `iv_pause_von`/`iv_pause_bis` and a pause shorter than the whole year. The first
// broken one as the store's German message; none when the recurrence is sound.
std::optional<std::string> intervall_verstoss(int64_t anzahl, bool hat_faellig,
                                              std::optional<int64_t> pause_von,
                                              std::optional<int64_t> pause_bis);

}  // namespace kh_server::store
