// A foreign snapshot read as a stream into compact row records: the file is never held whole and
// no JSON tree of it is built, so memory grows with the rows kept (a little less than the file's
// size), not with a tree several times the file.
//
// The reading rules are those of the snapshot format: `geraet` (text) and `tabellen` (object of
// arrays of objects) are required, `schema` is a signed 64-bit integer (default 0), `geloescht`
// an array of tombstones whose three members are texts (default empty); unknown members are
// ignored; anything else makes the whole snapshot unreadable. Rows of tables that are not synced
// are checked but not kept. Within a row, a member given twice counts with its last value.
//
// Values keep the form the merge binds (`aus_json`): null, integer (booleans as 1/0), real, text;
// an array or object is kept as its compact JSON text, marked as such.
//
// Pure computation on the caller's thread; no database, no lock. Allocation failure comes out as
// std::bad_alloc like any allocation: the caller decides what it means.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/ergebnis.h"

namespace kh_server::sync {

// Largest foreign snapshot read: far above any real one (100,000 entries with their completions
// and tombstones take about 120 MB).
inline constexpr uint64_t FREMDSTAND_GRENZE = uint64_t{1} << 30;

enum class Wertart : uint8_t { Null, Ganz, Real, Text, Json };

// One member of a row as read.
struct Feld {
  uint16_t name = 0;  // index into the table's `namen`
  Wertart art = Wertart::Null;
  int64_t ganz = 0;
  double real = 0;
  std::string_view text;  // Text and Json; a view into the row store
};

// The rows of one table, one after the other in one buffer.
class FremdeZeilen {
 public:
  // Names of all members met in this table's rows, by index.
  const std::vector<std::string>& namen() const { return namen_; }
  std::optional<uint16_t> index(std::string_view name) const;
  std::size_t zahl() const { return anfang_.empty() ? 0 : anfang_.size() - 1; }
  // The members of row `i` in the order they were read.
  std::vector<Feld> zeile(std::size_t i) const;
  // The last member of that name in row `i`, or none.
  std::optional<Feld> feld(std::size_t i, uint16_t name) const;
  // The member as text when it is a JSON string; none otherwise (also when missing).
  std::optional<std::string_view> text(std::size_t i, std::optional<uint16_t> name) const;

  // Building (the reader).
  uint16_t name_anmelden(std::string_view name);
  void zeile_beginnen();
  void feld_anhaengen(uint16_t name, Wertart art, int64_t ganz, double real, std::string_view text);
  void zeile_beenden();
  void verkleinern();

 private:
  std::vector<std::string> namen_;
  std::map<std::string, uint16_t, std::less<>> nach_name_;
  std::string daten_;
  std::vector<uint64_t> anfang_;
};

struct FremderGrabstein {
  std::string_view uid, tabelle, stand;
};

// One foreign snapshot.
struct FremderStand {
  std::string geraet;
  int64_t schema = 0;
  std::map<std::string, FremdeZeilen, std::less<>> tabellen;  // synced tables only
  FremdeZeilen geloescht;  // every row has the texts uid, tabelle, stand

  const FremdeZeilen* tabelle(std::string_view name) const;
  std::size_t grabstein_zahl() const { return geloescht.zahl(); }
  FremderGrabstein grabstein(std::size_t i) const;
};

// Why a snapshot was not read; the text is German and names the cause.
struct LeseFehler {
  enum class Art { Fehlt, Unlesbar, Zu_gross, Kaputt };
  Art art;
  std::string text;
};

// Reads and checks the snapshot in `text`.
kh_core::Ergebnis<FremderStand, LeseFehler> fremdstand_aus_text(std::string_view text);
// Reads the file at `pfad` (a symbolic link is followed; only a regular file is read, opened
// without blocking) in pieces, refusing a file above `grenze` bytes before reading any of it.
kh_core::Ergebnis<FremderStand, LeseFehler> fremdstand_lesen(const std::filesystem::path& pfad,
                                                            uint64_t grenze = FREMDSTAND_GRENZE);

}  // namespace kh_server::sync
