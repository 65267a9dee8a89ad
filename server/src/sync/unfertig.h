// unfertig: a merge taken in parts that has not yet reached its judging of the entry tree
// (sync/baum.h) leaves a record in the database, written in the same transaction as each of its
// parts: that a merge of that device's snapshot is under way, how every entry it changed was
// before it (or that the entry was not here), and the previous release's repairs it received.
// Whatever ends the merge before its last part (quit, logout, a signal, a crash, a failing part,
// an update's restart), the next merge of that device's snapshot starts from the record, so it
// judges the whole tree as if the merge had run in one piece; the part that judges removes the
// record. While any record is there, this device's snapshot does not claim to keep the tree rules
// (sync/stand.h): its tree holds rows merged without being judged.
//
// The record lies in `sync_unfertig` (rows by device, kind and uid; made by db::vorbereiten) and
// the sync_meta key "unfertig:<device>" (its presence is the record). Every function runs on the
// connection the merge's part holds, inside its transaction; none is synced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/verbindung.h"
#include "sync/anweisungen.h"
#include "sync/baum.h"

namespace kh_server::sync::unfertig {

// One entry's state before the merge: its uid and where it was (none: not here).
using Vorher = std::pair<std::string, std::optional<baum::Lage>>;
// A received repair of the previous release: the entry's uid and the parent it had here.
using AlteReparatur = std::pair<std::string, std::string>;

struct Satz {
  std::vector<Vorher> vorher;
  std::vector<AlteReparatur> alte;
};

// Adds to the record of the merge of `geraet` (made when missing); a state already recorded for
// a uid stays (the first is the one before the merge).
db::DbErgebnis<void> sichern(Anweisungen& c, std::string_view geraet, const std::vector<Vorher>& vorher,
                             const std::vector<AlteReparatur>& alte);
// The record of the merge of `geraet`; none when no merge of it is under way.
db::DbErgebnis<std::optional<Satz>> laden(Anweisungen& c, std::string_view geraet);
// Removes the record of the merge of `geraet`.
db::DbErgebnis<void> loeschen(Anweisungen& c, std::string_view geraet);
// The devices whose merge is under way (sorted).
db::DbErgebnis<std::vector<std::string>> geraete(db::Verbindung& v);

}  // namespace kh_server::sync::unfertig
