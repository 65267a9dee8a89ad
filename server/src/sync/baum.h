// baum: the entry tree after a merge meets the store's own parent rules (no entry under itself
// or its own sub-item, at most three levels, no active entry under a trashed parent that the
// device which trashed it did not have there), and no merge hides or loses an entry nobody
// deleted. What breaks a rule is repaired by moving the entry whose link arrived last to the top
// level, never by refusing or deleting it; the top level is always allowed, the same on every
// device, and puts nothing into a project the user did not pick.
//
// Every repair is a pure function of what the merge brought together, and it is stamped right
// after the latest stamp of the rows that met (reparatur_stand): both devices repair the same way
// with the same stamp, so their snapshots then agree and no second round changes anything, while
// any later real edit still wins over the repair.
//
// Pure computation, no database, no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sync/fremdstand.h"

namespace kh_server::sync::baum {

// Why an entry was moved to the top level.
enum class Grund : uint8_t { Schleife, Zu_tief, Papierkorb, Geloescht };
// The reason as the sync status names it.
std::string_view grund_text(Grund grund);

// The stamp of a repaired row: above `basis` (the latest stamp of the rows that met) and below
// every later stamp, and carrying the row's own former stamp, so two devices that repaired two
// different versions of one row never give them the same stamp.
std::string reparatur_stand(std::string_view basis, std::string_view eigener);

// One entry as the repair sees it: its parent by index into the same list (KEIN_ELTERN at the
// top), whether it lies in the trash, its uid and stamp (texts the caller keeps alive).
inline constexpr int32_t KEIN_ELTERN = -1;
struct Knoten {
  std::string_view uid;
  int32_t eltern = KEIN_ELTERN;
  bool papierkorb = false;
  std::string_view stand;
};

// Where one side had an entry: this database before the merge, or the foreign snapshot.
struct Lage {
  std::optional<std::string> eltern;
  bool papierkorb = false;
};
// A side's entry of that uid; none when the side does not have it.
using Blick = std::function<std::optional<Lage>(std::string_view uid)>;
// How this database had an entry before the merge: none when the merge did not change it (then
// it was as the list has it), else that state (an inner none: not there).
using Vorher = std::function<std::optional<std::optional<Lage>>(std::string_view uid)>;

struct Abhaengung {
  uint32_t knoten;    // index into the list
  std::string stand;  // the row's new stamp
  Grund grund;
};

// Moves to the top level, in this order: one member of every loop (the one with the latest
// stamp), then on every chain deeper than three levels the latest of the links below its top,
// then every active entry under a trashed entry unless one side had it below that entry with the
// entry in the trash. The moves in the order made; `knoten` is left as it was.
std::vector<Abhaengung> reparieren(const std::vector<Knoten>& knoten, const Vorher& vorher, const Blick& fremd);

// The foreign snapshot's entry rows, found by uid (the last row of a uid counts, as it is merged
// last), with the order they are merged in: parents before their sub-items (by their depth in
// the snapshot), and a loop in the snapshot cut at its member with the latest stamp, which is
// written at the top level with the stamp `schnitt` gives (so nothing of a loop waits forever
// for a parent that is never written first).
class FremdeEintraege {
 public:
  explicit FremdeEintraege(const FremdeZeilen* zeilen);
  const std::vector<uint32_t>& reihe() const { return reihe_; }
  std::size_t zahl() const { return reihe_.size(); }
  // The row of that uid, or none.
  std::optional<uint32_t> finden(std::string_view uid) const;
  // The entry as the snapshot has it.
  std::optional<Lage> lage(std::string_view uid) const;
  // The stamp a cut member of a loop is written with; none for every other row.
  std::optional<std::string> schnitt(uint32_t zeile) const;

 private:
  const FremdeZeilen* zeilen_;
  std::optional<uint16_t> uid_, eltern_, status_;
  std::vector<uint32_t> nach_uid_;
  std::vector<uint32_t> reihe_;
  std::vector<std::pair<uint32_t, std::string>> schnitte_;  // by row
};

// The foreign snapshot's tombstones, found by uid; sorted at the first look-up, which only a
// merge that deletes an entry makes.
class FremdeGrabsteine {
 public:
  explicit FremdeGrabsteine(const FremderStand& stand) : stand_(stand) {}
  // The stamp of the tombstone of that uid (the largest when it is given twice), or none.
  std::optional<std::string_view> stand(std::string_view uid);

 private:
  const FremderStand& stand_;
  std::optional<std::vector<std::pair<std::string_view, std::string_view>>> nach_uid_;  // uid, stamp
};

}  // namespace kh_server::sync::baum
