// baum: the entry tree after a merge meets the store's own parent rules (no entry under itself
// or its own sub-item, at most three levels, no active entry under a trashed ancestor that the
// device which trashed it did not have there), and no merge hides or loses an entry nobody
// deleted. What breaks a rule is repaired by moving one entry to the top level, never by refusing
// or deleting it; the top level is always allowed, the same on every device, and puts nothing
// into a project the user did not pick.
//
// The convergence contract (the one place it is written down):
// - When: once per merge, on the tree the whole merge leaves (every incoming row written, the
//   tombstones applied): in the transaction of the merge's last rows, or, when those took most of
//   a part's time, in a part of its own right after. A merge taken in parts is judged after its
//   last rows, so it ends exactly as the same merge in one piece; the parts before may hold a
//   tree that breaks the rules for the moment and are never judged. A merge cut off between its
//   parts leaves with them what the judging needs (sync/unfertig.h), so the next merge of that
//   device's snapshot judges the tree as the whole merge would have, and until then this device
//   does not claim the rules for its snapshot.
// - Which rows: of every loop, the member with the latest stamp (uid on a tie); where an entry
//   on the third level has sub-items, of the two links above them the later one goes when some
//   sub-item's own link is older than it (its whole sub-tree moves up), else those sub-items go
//   (one walk from the top down, so no chain is deeper than three levels); every active entry under a trashed ancestor unless one side of the merge had it
//   below that ancestor with the ancestor in the trash (this database before the merge, or the
//   peer's snapshot: a peer that keeps these rules (its snapshot says `baumregeln`) is believed
//   for all its rows, an older peer only for rows it made itself and for versions its previous
//   snapshot merged here already held (FremdeEintraege::gekannt), since it stores whatever it
//   merges without judging); and every sub-item a final delete did not know (sync/umhaengen.h).
//   A row is moved for a true reason only: the rule it breaks in that merged tree.
// - Which stamp: the row's own winning stamp followed by "~" and a letter for the reason
//   (reparatur_stand). That is above the version it mends, so every device takes the repaired
//   row, and below every later change of the row on any device (a later stamp differs in its
//   time digits), so no later edit loses to a repair, whatever another device's clock says. Only
//   parent and stamp change: the row's winning content stays.
// - Why all devices agree: the rows merged are the same on every device once their snapshots met
//   (last writer wins per row), the choices above depend only on uids, stamps, links and the two
//   sides' views (never on local ids or the order of rows), and the stamp only on the row. So the
//   devices repair the same rows with the same stamps, and merging each other's result then
//   changes nothing. A device that receives a repaired row moving one of its entries to the top
//   level names it too, with the reason its stamp carries; for a repair of the previous release
//   (no reason in its stamp) with the rule the merged tree shows its former parent breaking.
// - The previous release judges the tree between the parts of its merge, so its repair
//   ("<stamp>~<the row's former stamp>", above every version it met) can be made from a version
//   older than one its peer holds. Such a repair never overwrites that newer version: the newer
//   one stays and takes the stamp "<the repair's stamp>~v<its own stamp>" (vorrang_stand), just
//   above the repair, so the older device takes it back, and the same on every device that holds
//   it. The tree is judged on the version that stays.
//
// Pure computation, no database, no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sync/fremdstand.h"

namespace kh_server::sync::baum {

// Why an entry was moved to the top level. `Aeltere_version` is only named, never stamped: a
// repair of the previous release whose rule this database can no longer tell.
enum class Grund : uint8_t { Schleife, Zu_tief, Papierkorb, Geloescht, Aeltere_version };
// The reason as the sync status names it.
std::string_view grund_text(Grund grund);

// The stamp of a repaired row: its own winning stamp, "~" and the reason's letter (see above).
std::string reparatur_stand(std::string_view eigener, Grund grund);
// The reason a repaired row's stamp carries; none for any other stamp.
std::optional<Grund> reparatur_grund(std::string_view stand);
// Whether the stamp is a repair of the previous release: "<stamp>~<the row's former stamp>",
// which carries no reason.
bool alte_reparatur(std::string_view stand);
// Whether the stamp was made on the device `geraet` (a repair keeps its row's former maker), or
// carries no device at all (rows from before sync was added).
bool von_geraet(std::string_view stand, std::string_view geraet);
// The device that made the stamp ("" for none), as von_geraet reads it.
std::string_view macher(std::string_view stand);
// The stamp this database's row (stamp `eigener`, or its tombstone's) takes instead of the newer
// foreign row `fremder`, when that is a repair of the previous release made from an older version
// of the row than this one, or an older version kept over such a repair: "<the repair's
// stamp>~v<this version>" (this version being what a stamp of that form carries, else the stamp
// without a reason letter). None when `fremder` wins as usual (also when this row itself is a
// repair of the previous release).
std::optional<std::string> vorrang_stand(std::string_view eigener, std::string_view fremder);

// One entry as the repair sees it: its parent by index into the same list (KEIN_ELTERN at the
// top), whether it lies in the trash, its uid and stamp (texts the caller keeps alive).
inline constexpr int32_t KEIN_ELTERN = -1;
// How many devices an older peer's remembered stamps name (a snapshot may name any number).
inline constexpr std::size_t GEKANNT_HOECHSTENS = 64;

struct Knoten {
  std::string_view uid;
  int32_t eltern = KEIN_ELTERN;
  bool papierkorb = false;
  std::string_view stand;
};

// Where one side had an entry: this database before the merge, or the foreign snapshot.
// `selbst`: the side's word on this row counts for the trash rule (false only for a row of an
// older peer that it neither made itself nor held already in its previous snapshot).
struct Lage {
  std::optional<std::string> eltern;
  bool papierkorb = false;
  bool selbst = true;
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

// Moves to the top level, in this order: one member of every loop, then links of chains deeper
// than three levels, then active entries under a trashed entry (see above). The moves in the
// order made, each kind by uid; `knoten` is left as it was. Linear in the entries but for the
// sorting by uid, also for a chain as long as the whole list.
std::vector<Abhaengung> reparieren(const std::vector<Knoten>& knoten, const Vorher& vorher, const Blick& fremd);

// The foreign snapshot's entry rows, found by uid (the last row of a uid counts, as it is merged
// last), with the order they are merged in: parents before their sub-items (by their depth in
// the snapshot), and a loop in the snapshot cut at its member with the latest stamp, which is
// written at the top level with the stamp `schnitt` gives (so nothing of a loop waits forever
// for a parent that is never written first).
class FremdeEintraege {
 public:
  explicit FremdeEintraege(const FremderStand& stand);
  const std::vector<uint32_t>& reihe() const { return reihe_; }
  std::size_t zahl() const { return reihe_.size(); }
  // The row of that uid, or none.
  std::optional<uint32_t> finden(std::string_view uid) const;
  // The entry as the snapshot has it.
  std::optional<Lage> lage(std::string_view uid) const;
  // The stamp a cut member of a loop is written with; none for every other row.
  std::optional<std::string> schnitt(uint32_t zeile) const;

  // An older peer's snapshot: by the device that made them, the latest stamps its previous
  // snapshot held. A version up to that stamp was on the peer before this snapshot's changes
  // (every merge takes a device's whole snapshot, and stamps only grow), so its word on it counts
  // for the trash rule, whoever made it. Set before the tree is judged.
  bool haelt_regeln() const { return haelt_regeln_; }
  const std::string& geraet() const { return geraet_; }
  void gekannt(std::map<std::string, std::string, std::less<>> staende) { gekannt_ = std::move(staende); }
  // The same for this snapshot: the latest stamp of each device that made a row (at most
  // GEKANNT_HOECHSTENS devices, the first by id).
  std::map<std::string, std::string, std::less<>> neueste_staende() const;

 private:
  const FremdeZeilen* zeilen_;
  std::string geraet_;
  bool haelt_regeln_;  // the peer keeps the tree rules: its word counts for every row
  std::map<std::string, std::string, std::less<>> gekannt_;
  std::optional<uint16_t> uid_, eltern_, status_, stand_;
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
