// Reading entries: the one column list every entry query selects (`EINTRAG_SPALTEN`), the row
// reader that turns such a row into an Eintrag with its derived fields (`zeile`), and the reads
// of one entry, one entry with its sub-items and history, and a completion history.
//
// Nothing here writes. Callers hold the connection exclusively for the call.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "db/verbindung.h"
#include "faelligkeit/faelligkeit.h"
#include "gemeinsam/datum.h"
#include "store/eintrag.h"
#include "store/fehler.h"

namespace kh_server::store {

// Stands between "SELECT " and a WHERE clause; aliases: e the entry, p its parent, gp the
// parent's parent, k its category. Besides the stored columns it yields letzter_wert,
// unterpunkte_offen, ist_stichtag, ebene and the category's eskalation_tage.
extern const std::string_view EINTRAG_SPALTEN;

// The tail of EINTRAG_SPALTEN from "FROM" on: the entry with its parent, grandparent and
// category (aliases e, p, gp, k), for a query that reads other columns of the same rows.
extern const std::string_view EINTRAG_QUELLE;

// The condition (alias u) on a sub-item that makes its parent a reference date (ist_stichtag):
// it has an offset and is not in the trash.
extern const std::string_view STICHTAG_UNTERPUNKT;

// A stored priority text: "hoch" is high, anything else normal (never an error).
kh_core::prioritaet::Prioritaet prioritaet_aus_spalte(std::string_view text);

// The due-ness of an active entry (open, not a paused recurrence) by the core's rule, for the
// current row of a statement that has the category's eskalation_tage at column `eskalation`; the
// column is read only when it counts, so a reference date never fails on it.
db::DbErgebnis<kh_core::faelligkeit::Stand> stand_lesen(const db::Anweisung& zeile, int eskalation,
                                                        const kh_core::faelligkeit::Termine& termine,
                                                        Datum heute);

// The current row of a statement built on EINTRAG_SPALTEN, read for `heute`. A stored value
// that the strict read refuses (a date that is none, a number out of range, a text where a
// number belongs) does not fail the row: the row is read again with every such value taken as
// absent (NULL, zero or the empty text) and reported once in the log (`unlesbar_melden`).
// Fails only when the statement's result does not start with the entry columns by name (checked
// once per prepared statement) or SQLite fails.
// `tageslimit_erreicht` is always false.
db::DbErgebnis<Eintrag> zeile(const db::Anweisung& zeile, Datum heute);
// The same into `ziel`, any Eintrag: every field is set, and texts keep their storage, so a long
// list read row after row into one record allocates little. On an error `ziel` is partly filled.
db::DbErgebnis<void> zeile(const db::Anweisung& zeile, Datum heute, Eintrag& ziel);

// Logs, once per process for each `was` and id, that a stored row holds a value the reader
// refuses and is read with that value taken as absent.
void unlesbar_melden(std::string_view was, int64_t id, const db::Fehler& fehler);

// A row read by `lesen(zeile, nachsichtig)`: strictly first; when that fails, the row (its id
// in column 0) is reported once as `was` and read again with `nachsichtig` true, which takes
// every value the reader refuses as absent. So a stored value of an older version, or one
// edited by hand, never takes down a list or a route.
template <class Lesen>
auto nachsichtig_lesen(std::string_view was, const db::Anweisung& zeile, const Lesen& lesen) {
  auto streng = lesen(zeile, false);
  if (streng) return streng;
  auto id = zeile.spalte<int64_t>(0);
  unlesbar_melden(was, id ? id.wert() : 0, streng.fehler());
  return lesen(zeile, true);
}

// Column `i` into `ziel`; with `nachsichtig` a value the strict read refuses becomes absent
// (T{}: NULL, zero, the empty text) instead of an error.
template <class T>
db::DbErgebnis<void> spalte_in(const db::Anweisung& zeile, int i, T& ziel, bool nachsichtig) {
  auto w = zeile.spalte<T>(i);
  if (w) {
    ziel = std::move(w).wert();
    return kh_core::Ok{};
  }
  if (!nachsichtig) return kh_core::fehlschlag(std::move(w).fehler());
  ziel = T{};
  return kh_core::Ok{};
}

// One entry by id, in any status (trash included); NichtGefunden "Eintrag" without row.
Ergebnis<Eintrag> eintrag(db::Verbindung& verbindung, int64_t id, Datum heute);

// All completions of an entry, taken-back ones included, newest (highest id) first. A completion
// whose date cannot be read is left out (and reported); other unreadable values are read as
// absent.
db::DbErgebnis<std::vector<Erledigung>> historie(db::Verbindung& verbindung, int64_t id);

// The entry, its direct sub-items that are not in the trash ("erledigt" before "offen", then
// dated before undated, by due date, by id) and its history.
Ergebnis<EintragDetail> eintrag_detail(db::Verbindung& verbindung, int64_t id, Datum heute);

}  // namespace kh_server::store
