// A foreign snapshot read as a stream into compact row records: the file is never held whole and
// no JSON tree of it is built, so memory grows with the rows kept, whatever they hold: the kept
// form of a row takes no more than its text in the file (numbers as variable-length integers,
// texts with a variable-length size), rows lie in blocks that are never moved or grown, and
// the reader's own buffers are bounded by the limits below. With the merge's order on top, a
// snapshot costs at most about twice its file (and a few MiB).
//
// The reading rules are those of the snapshot format: `geraet` (text) and `tabellen` (object of
// arrays of objects) are required, `schema` is a signed 64-bit integer (default 0), `baumregeln`
// is read when it is one (else 0: a later release may give it another form), `geloescht`
// an array of tombstones whose three members are texts (default empty; other members of a
// tombstone are ignored); unknown members are ignored; anything else makes the whole snapshot
// unreadable. Rows of tables that are not synced are checked but not kept. Within a row, a
// member given twice counts with its last value.
//
// A row is refused (not kept, counted with its first reason in `abgelehnt`) when it holds a
// nested value (array or object) anywhere but a template's `punkte`, points above
// PUNKTE_GRENZE, a text above TEXT_GRENZE, a member name above NAME_GRENZE bytes, more than
// FELDER_GRENZE members, or is above ZEILE_GRENZE. A row without a `uid` and a `sync_stand` text
// is dropped without a word: the merge could not place it.
//
// Values keep the form the merge binds (`aus_json`): null, integer (booleans as 1/0), real, text;
// a template's points are kept as their compact JSON text (members in the file's order), marked
// as such.
//
// Pure computation on the caller's thread; no database, no lock. Allocation failure comes out as
// std::bad_alloc like any allocation: the caller decides what it means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gemeinsam/ergebnis.h"

namespace kh_server::sync {

// Largest foreign snapshot read: far above any real one (100,000 entries with their completions
// and tombstones take about 120 MB), and with its cost of about twice the file still within a
// desktop's memory.
inline constexpr uint64_t FREMDSTAND_GRENZE = uint64_t{512} << 20;
// Limits of one row (see above); each far above what this program writes.
inline constexpr std::size_t TEXT_GRENZE = std::size_t{1} << 20;     // bytes of one text as written
inline constexpr std::size_t PUNKTE_GRENZE = std::size_t{1} << 20;   // bytes of a template's points
inline constexpr std::size_t ZEILE_GRENZE = std::size_t{8} << 20;    // bytes of a row as kept
inline constexpr std::size_t FELDER_GRENZE = 1024;                   // members of a row
inline constexpr std::size_t NAME_GRENZE = 256;                      // bytes of a member name

enum class Wertart : uint8_t { Null, Ganz, Real, Text, Json };

// One member of a row as read.
struct Feld {
  uint16_t name = 0;  // index into the table's `namen`
  Wertart art = Wertart::Null;
  int64_t ganz = 0;
  double real = 0;
  std::string_view text;  // Text and Json; a view into the row store
};

// The rows of one table. Each kept row lies whole in one block of memory that never moves.
class FremdeZeilen {
 public:
  FremdeZeilen() = default;
  // A moved-from table holds no rows and no free block any more.
  FremdeZeilen(FremdeZeilen&& andere) noexcept { *this = std::move(andere); }
  FremdeZeilen& operator=(FremdeZeilen&& andere) noexcept;

  // Names of all members met in this table's rows, by index.
  const std::vector<std::string>& namen() const { return namen_; }
  std::optional<uint16_t> index(std::string_view name) const;
  std::size_t zahl() const { return zeilen_.size(); }
  // The members of row `i` in the order they were read.
  std::vector<Feld> zeile(std::size_t i) const;
  // The last member of that name in row `i`, or none.
  std::optional<Feld> feld(std::size_t i, uint16_t name) const;
  // The member as text when it is a JSON string; none otherwise (also when missing).
  std::optional<std::string_view> text(std::size_t i, std::optional<uint16_t> name) const;

  // Building (the reader): a row is gathered apart, then kept or dropped as a whole.
  uint16_t name_anmelden(std::string_view name);
  void zeile_beginnen();
  void feld_anhaengen(uint16_t name, Wertart art, int64_t ganz, double real, std::string_view text);
  std::size_t zeile_groesse() const { return zeile_.size(); }
  // The last member of that name in the row being gathered, as text.
  std::optional<std::string_view> text_im_aufbau(std::optional<uint16_t> name) const;
  void zeile_beenden(bool behalten);
  void verkleinern();

 private:
  std::vector<std::string> namen_;
  std::map<std::string, uint16_t, std::less<>> nach_name_;
  std::string zeile_;                              // the row being gathered
  std::vector<std::unique_ptr<char[]>> bloecke_;
  char* frei_ = nullptr;                           // the free rest of the last block
  std::size_t frei_groesse_ = 0;
  std::vector<const char*> zeilen_;                // each: its size as a varint, then its members
};

struct FremderGrabstein {
  std::string_view uid, tabelle, stand;
};

// One foreign snapshot.
struct FremderStand {
  std::string geraet;
  int64_t schema = 0;
  int64_t baumregeln = 0;  // the tree rules its device keeps (sync/stand.h); 0: an older release
  std::map<std::string, FremdeZeilen, std::less<>> tabellen;  // synced tables only
  FremdeZeilen geloescht;  // every row has the texts uid, tabelle, stand
  uint64_t abgelehnt = 0;  // rows refused while reading
  std::optional<std::string> erste_ablehnung;  // "table uid: reason" of the first one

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
// Reads the file at `pfad` (a symbolic link is followed; only a regular file of this account or
// root is read, opened without blocking) in pieces, refusing a file above `grenze` bytes before
// reading any of it. A text above TEXT_GRENZE is cut off as it is read; the rest of it is only
// scanned for its end.
kh_core::Ergebnis<FremderStand, LeseFehler> fremdstand_lesen(const std::filesystem::path& pfad,
                                                            uint64_t grenze = FREMDSTAND_GRENZE);

}  // namespace kh_server::sync
