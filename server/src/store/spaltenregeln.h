// The one table of column rules: what a stored value of a synced table must be for the store to
// read it back and work with it (dates as "YYYY-MM-DD" of a real day, integers within the range
// the reader and the store's checks take, flags 0 or 1, the enumerations, texts that must not be
// blank, required members and references, an order its reader takes), and what
// must hold across the columns of one row (a done entry has its completion day, a recurrence
// its unit, way of counting and due date). The store's writers check their input by these rules
// (and keep their own German messages), its tolerant readers take a stored value that breaks
// one as absent, and the merge of another device's rows refuses a row that breaks one.
//
// The schema's CHECK and NOT NULL constraints are the database's last guard; a test holds them
// and this table together in both directions. Columns without a rule take any value. Pure; the
// table is built once and never destroyed (the sync thread may still read it while the process
// ends).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh_server::store {

// A value of one column as the rules take it, whoever read it (the merge from another device's
// row, a test from the database): null, an integer, a real, a text, or a nested JSON value as
// its compact text (a template's points).
struct Spaltenwert {
  enum class Art : uint8_t { Null, Ganz, Real, Text, Json };
  Art art = Art::Null;
  int64_t ganz = 0;
  double real = 0;
  std::string_view text;
};

struct Spaltenregel {
  enum class Art {
    Text,     // a text; with `nicht_leer` one whose trimmed form is not empty
    Datum,    // "YYYY-MM-DD" of a real day
    Ganz,     // an integer within [min, max] (a flag: 0 or 1)
    Zahl,     // an integer or a real
    Auswahl,  // one of `werte`
    Verweis,  // the uid (a text) of a row of another table
    Punkte,   // the points of a template: a list of objects, each by the rules of vorlage_punkte
    Bestellung,  // an order: a JSON text the store's reader takes (store/eintrag.h)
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
  // that is required (Text), an order its reader takes (Bestellung); any text for
  // Verweis and other texts.
  bool erlaubt(std::string_view text) const;
  // Any value as the column takes it: null where allowed; a number kept as text by a text
  // column that may be blank; a template's points as their JSON text.
  bool erlaubt(const Spaltenwert& wert) const;
};

// A rule across the columns of one row: when `spalte` holds `wert` (any value but null when
// `wert` is empty), `braucht` must not be null. The store's writers never write one without the
// other; a row with one alone is no state the store's operations lead to or start from.
struct Querregel {
  std::string_view spalte;
  std::string_view wert;
  std::string_view braucht;
};

// A text as the store keeps it in that column: trimmed; none when the rule refuses it (blank
// where the column needs a text) or when there is no text.
std::optional<std::string> text_nach_regel(const Spaltenregel& regel, const std::optional<std::string>& text);

// The rules of one table ("eintraege", "erledigungen", "kategorien", "personen", "vorlagen",
// "vorlage_punkte"); empty for any other name.
const std::vector<Spaltenregel>& spaltenregeln(std::string_view tabelle);
// The rule of one column; a rule that takes anything when the table has none for it.
const Spaltenregel& spaltenregel(std::string_view tabelle, std::string_view spalte);
// The rules across the columns of one table; empty for a table without any.
const std::vector<Querregel>& querregeln(std::string_view tabelle);

// One row's value of a column (references by their `<name>_uid` member); none when the row has
// no such member.
using Zeilenwert = std::function<std::optional<Spaltenwert>(std::string_view spalte)>;

// The first rule of table `tabelle` that a whole row breaks, as a short German description:
// "„spalte“ fehlt" for a required member that is missing, "„spalte“: wert" for a value its column
// refuses, "„spalte“: wert ohne „andere“" for a rule across columns, or the store's own message
// for a recurrence (intervall_verstoss). None when the row may be written.
std::optional<std::string> zeile_verstoss(std::string_view tabelle, const Zeilenwert& wert);

// The rules of a recurrence across its columns, in the order the store checks them: it needs a
// due date, a count within the range of `iv_anzahl` and, with a season pause, months within the
// range of `iv_pause_von`/`iv_pause_bis` and a pause shorter than the whole year. The first
// broken one as the store's German message; none when the recurrence is sound.
std::optional<std::string> intervall_verstoss(int64_t anzahl, bool hat_faellig,
                                              std::optional<int64_t> pause_von,
                                              std::optional<int64_t> pause_bis);

}  // namespace kh_server::store
