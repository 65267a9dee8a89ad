// umhaengen: the entry tree's repair (sync/baum.h) on the database, inside a merge's part: what
// the merge changes is remembered as it was before, a tombstone takes along only the sub-items
// the deleting device knew, and after the last part the whole tree is checked and mended. A moved
// entry is written with the sync triggers silenced, like every merged row: parent NULL and the
// repair's stamp, nothing else changed.
//
// Every function runs on the connection the merge's part holds, inside its transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/verbindung.h"
#include "sync/anweisungen.h"
#include "sync/baum.h"

namespace kh_server::sync {

// What one merge keeps across its parts for the tree: how the entries it changed were before it.
class Baumbuch {
 public:
  explicit Baumbuch(const baum::FremdeEintraege& fremd) : fremd_(fremd), neu_(fremd.zahl(), false) {}
  // The entry as it was before the merge when the merge changed it (an inner none: not there);
  // none when the merge did not change it.
  std::optional<std::optional<baum::Lage>> vorher(std::string_view uid) const;
  // The foreign row `zeile` (of that uid) was new here.
  void neu(uint32_t zeile, const std::string& uid);
  // Remembers the entry `id` as it is now, unless this merge changed it before.
  db::DbErgebnis<void> merken(Anweisungen& c, int64_t id, const std::string& uid);
  // Takes over how an entry was before an earlier start of the same merge that was cut off
  // (sync/unfertig.h); before any row of this one.
  void frueher(std::string uid, std::optional<baum::Lage> lage);
  // The states learned since the last call, to be kept with the part that learned them.
  std::vector<std::pair<std::string, std::optional<baum::Lage>>> ungesichert() { return std::exchange(ungesichert_, {}); }

 private:
  const baum::FremdeEintraege& fremd_;
  std::unordered_map<std::string, std::optional<baum::Lage>> geaendert_;
  std::vector<bool> neu_;  // by foreign row
  std::vector<std::pair<std::string, std::optional<baum::Lage>>> ungesichert_;
};

// Told of every entry moved to the top level.
using Melden = std::function<db::DbErgebnis<void>(const std::string& uid, baum::Grund grund)>;

// Before a tombstone deletes the entry `id`: each sub-item the deleting device knew (the snapshot
// holds its tombstone) goes along, each one it did not know (added or moved there elsewhere
// meanwhile) is moved to the top level with its own sub-items.
db::DbErgebnis<void> kinder_retten(Anweisungen& c, Baumbuch& buch, int64_t id, baum::FremdeGrabsteine& steine,
                                   const Melden& melden);

// Checks and mends the whole tree once the merge's rows are all written (baum::reparieren).
db::DbErgebnis<void> baum_pruefen(Anweisungen& c, const Baumbuch& buch, const baum::FremdeEintraege& fremd,
                                  const Melden& melden);

// An older peer's snapshot (no `baumregeln`): the latest stamps per device that its previous
// snapshot merged here held are handed to `fremd` before the tree is judged (gekanntes_lesen),
// and this snapshot's are kept for the next merge of that peer's snapshot (gekanntes_merken),
// both in the judging part's transaction. A snapshot of a peer that keeps the tree rules needs
// neither.
db::DbErgebnis<void> gekanntes_lesen(Anweisungen& c, baum::FremdeEintraege& fremd);
db::DbErgebnis<void> gekanntes_merken(Anweisungen& c, const baum::FremdeEintraege& fremd);

// Whether the stored tree has a loop or more than three levels, read from the parent links
// alone (cheap: a merge that changed no entry asks only this).
db::DbErgebnis<bool> baum_krumm(Anweisungen& c);

// The title of the entry of that uid ("" when there is none).
db::DbErgebnis<std::string> titel_von(Anweisungen& c, const std::string& uid);

}  // namespace kh_server::sync
