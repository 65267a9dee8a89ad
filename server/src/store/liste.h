// The list query: one view of the entries (open, paused, done, trash), narrowed by category,
// person, high priority and search words, in the order the page shows it. The open view also
// applies the categories' daily limits and is sorted by due-ness group.
//
// A view is read whole with fixed SQL and narrowed in memory; nothing is written. Callers hold
// the connection exclusively for the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/verbindung.h"
#include "faelligkeit/faelligkeit.h"
#include "gemeinsam/datum.h"
#include "gemeinsam/json.h"
#include "prioritaet/prioritaet.h"
#include "store/eintrag.h"
#include "store/fehler.h"

namespace kh_server::store {

enum class Ansicht { Offen, Pausiert, Erledigt, Papierkorb };
// "offen", "pausiert", "erledigt", "papierkorb"
std::string_view text(Ansicht a);
// Exactly one of the four texts, else none.
std::optional<Ansicht> ansicht_aus(std::string_view text);

struct Filter {
  Ansicht ansicht = Ansicht::Offen;
  std::optional<std::string> suche;  // words that must all occur; blank = no search
  std::optional<int64_t> kategorie;  // only entries of this category
  std::optional<int64_t> person;     // only entries of this person
  bool hoch = false;                 // only entries with effective priority "hoch"
};

// The fixed SQL that reads a view's rows: ?1 a category id, ?2 a person id, NULL for any.
std::string sicht_anweisung(Ansicht a);
// The same rows, condition and order with other `spalten` (a select list over the aliases of
// EINTRAG_SPALTEN), for a reader that needs less than whole entries.
std::string sicht_anweisung(Ansicht a, std::string_view spalten);

// The entries of a view for `heute` (see the header comment).
Ergebnis<std::vector<Eintrag>> liste(db::Verbindung& verbindung, const Filter& filter,
                                     Datum heute);

// The same list as its compact JSON text, byte for byte json_text of liste()'s result, written
// while the rows are read: no record per entry is kept. The text is held in pieces in a few
// blocks under a megabyte (an allocator hands such blocks out again instead of mapping fresh
// pages for every list), and handed out as views in order; entries that stand next to each
// other in a block as in the list come as one view. Moving the object keeps the views valid.
//
// A list's blocks go back to a small process-wide store when its text goes, and the next list
// is written into them: memory kept across idle spells (when the server gives free memory back)
// spares the next list from faulting in fresh pages for its whole text, which on some machines
// costs as much as reading the rows. The store keeps blocks for about 5 MB of text (the open
// view of about 10,000 entries); more go back to the allocator. Safe from any thread.
class ListenText {
 public:
  ListenText() = default;
  ~ListenText();
  ListenText(ListenText&&) noexcept = default;
  ListenText& operator=(ListenText&&) noexcept = default;

  // Bytes of the whole text.
  std::size_t groesse() const;
  // The text in order: "[", the entries with "," between them, "]". Views into this object.
  std::vector<std::string_view> stuecke() const;
  // The whole text in one string.
  std::string text() const;

 private:
  friend Ergebnis<ListenText> liste_text(db::Verbindung&, const Filter&, Datum);
  static constexpr std::size_t BLOCK = 192 * 1024;
  static constexpr std::size_t VORRAT = 5 * 1024 * 1024 / BLOCK;  // blocks kept in the store
  struct Stelle {
    uint32_t block;
    uint32_t anfang;
    uint32_t laenge;
  };
  void anhaengen(const Eintrag& e);

  std::vector<std::string> bloecke_;  // entry texts, each whole in one block
  std::vector<Stelle> stellen_;       // the entries in list order
};

Ergebnis<ListenText> liste_text(db::Verbindung& verbindung, const Filter& filter, Datum heute);

// ---- The rules of the open view, shared with the counters (which count it without reading
// ---- whole entries)

// The condition of the open view (aliases e, p, gp of EINTRAG_SPALTEN): open, not a paused
// recurring entry, neither parent nor grandparent in the trash.
extern const std::string_view OFFEN_BEDINGUNG;

// The categories whose completions on `heute` reached their daily limit.
db::DbErgebnis<std::vector<int64_t>> gedeckelte_kategorien(db::Verbindung& verbindung,
                                                           Datum heute);

// Whether an entry of `kategorie` in `gruppe` rests until tomorrow because its category is one of
// `gedeckelt` (only overdue and due-today entries rest).
bool ruht_wegen_tageslimit(const std::vector<int64_t>& gedeckelt,
                           std::optional<int64_t> kategorie,
                           std::optional<kh_core::faelligkeit::Gruppe> gruppe);

// The sort key of an entry in the open view: group (an entry without group first), effective
// priority "hoch" before "normal", dated before undated, due date, then the title after full
// Unicode lower-casing compared byte by byte. Entries equal in all of these keep the order of the
// statement; callers break that tie by position. The title is viewed, not copied: it must
// outlive the key. Cheap to build: an ASCII or Latin-1 title is lower-cased while comparing, any
// other one only when a comparison reaches it (once per key).
class OffenSchluessel {
 public:
  OffenSchluessel(std::optional<kh_core::faelligkeit::Gruppe> gruppe,
                  kh_core::prioritaet::Prioritaet wirksame_prioritaet,
                  std::optional<Datum> faellig, std::string_view titel);

  // <0, 0 or >0 as `a` sorts before, equal to or after `b`.
  friend int vergleichen(const OffenSchluessel& a, const OffenSchluessel& b);

  // For sorting long lists with few title comparisons: keys that differ in rang(), or else in
  // titel_anfang() (the first eight bytes of the lower-cased title as one number), are ordered
  // by these numbers.
  uint64_t rang() const { return rang_; }
  uint64_t titel_anfang() const;

 private:
  std::string_view titel_klein() const;

  uint64_t rang_;  // group, priority, dated-or-not and due date in one number
  std::string_view titel_;
  bool einfach_;               // ASCII or Latin-1: lower-cased while comparing
  mutable std::string klein_;  // otherwise the lower-cased title, made on first use
};

}  // namespace kh_server::store

namespace kh_core::json {
template <>
struct Leser<kh_server::store::Ansicht> {
  static FormErgebnis<kh_server::store::Ansicht> lesen(const Wert& w, const std::string& pfad);
};
}  // namespace kh_core::json
