/*
 * Each public operation reads the entry through `eintrag`, checks it, writes with fixed SQL
 * statements and returns `eintrag` read again. Completing and taking back open a
 * `db::Transaktion`, touch both `erledigungen` and `eintraege`, and read the result before
 * committing via `gelesen_festschreiben`. Postponing, pausing and resuming write one statement
 * without a transaction. `regel` builds the recurrence rule used both for the next due date and
 * for the date on resuming; the JSON reader at the end builds the `ErledigenEingabe` that
 * `erledigen` takes.
 */
#include "store/erledigen.h"

#include <cmath>
#include <string_view>
#include <utility>

#include "db/transaktion.h"
#include "gemeinsam/text.h"
#include "store/eingabedatum.h"
#include "store/lesen.h"
#include "store/personen.h"
#include "store/zeit.h"

namespace kh_server::store {

namespace {

using kh_core::fehlschlag;

// `faellig_war` keeps the due date this completion replaces (null when the entry had none), which
// is what taking back restores later; `naechster` is not set for a one-time entry.
constexpr std::string_view NEU_EINMALIG =
    "INSERT INTO erledigungen(eintrag_id, datum, faellig_war, person_id, notiz, erstellt, wert) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr std::string_view EINMALIG_ERLEDIGT =
    "UPDATE eintraege SET status = 'erledigt', erledigt_am = ?1, geaendert = ?2 WHERE id = ?3";
constexpr std::string_view NEU_WIEDERKEHREND =
    "INSERT INTO erledigungen(eintrag_id, datum, faellig_war, naechster, person_id, notiz, "
    "erstellt, wert) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
// Clearing `zurueckgestellt_bis` ends a postponement with the completion; `iv_pausiert` is not in
// the statement, so a pause survives.
constexpr std::string_view WEITERGERUECKT =
    "UPDATE eintraege SET faellig = ?1, zurueckgestellt_bis = NULL, geaendert = ?2 WHERE id = ?3";

// Rows already taken back are skipped, so repeated calls take back successively older completions,
// newest id first.
constexpr std::string_view NEUESTE_ERLEDIGUNG =
    "SELECT id, faellig_war FROM erledigungen WHERE eintrag_id = ?1 AND rueckgaengig = 0 "
    "ORDER BY id DESC LIMIT 1";
constexpr std::string_view ERLEDIGUNG_ZURUECK =
    "UPDATE erledigungen SET rueckgaengig = 1 WHERE id = ?1";
// `faellig` is set from ?1 even when that is null, so a restored "no due date" really clears it.
constexpr std::string_view WIEDER_OFFEN =
    "UPDATE eintraege SET status = 'offen', erledigt_am = NULL, faellig = ?1, geaendert = ?2 "
    "WHERE id = ?3";

constexpr std::string_view ZURUECKGESTELLT =
    "UPDATE eintraege SET zurueckgestellt_bis = ?1, geaendert = ?2 WHERE id = ?3";
constexpr std::string_view PAUSIERT =
    "UPDATE eintraege SET iv_pausiert = 1, geaendert = ?1 WHERE id = ?2";
constexpr std::string_view FORTGESETZT =
    "UPDATE eintraege SET iv_pausiert = 0, faellig = ?1, geaendert = ?2 WHERE id = ?3";

// Both rows of a completion, inside the caller's transaction.
db::DbErgebnis<void> erledigung_schreiben(db::Verbindung& v, const Eintrag& e, Datum tag,
                                          const ErledigenEingabe& eingabe,
                                          const std::string& notiz, std::optional<double> wert,
                                          const std::string& zeit) {
  // Without a recurrence the completion row and the status change are the two writes; the due date
  // stays as stored.
  if (!e.intervall) {
    auto r = v.ausfuehren_mit(NEU_EINMALIG, e.id, tag, e.faellig, eingabe.person_id, notiz, zeit,
                       wert);
    if (!r) return r;
    return v.ausfuehren_mit(EINMALIG_ERLEDIGT, tag, zeit, e.id);
  }
  // The anchor falls back to the current due date, then to the completion day; the next date is
  // computed from the current due date and the completion day.
  Datum naechster = regel(*e.intervall, e.faellig, tag).naechster_termin(e.faellig, tag);
  auto r = v.ausfuehren_mit(NEU_WIEDERKEHREND, e.id, tag, e.faellig, naechster, eingabe.person_id,
                     notiz, zeit, wert);
  if (!r) return r;
  return v.ausfuehren_mit(WEITERGERUECKT, naechster, zeit, e.id);
}

// The newest completion not yet taken back: its row id and the due date it replaced.
struct Letzte {
  int64_t id = 0;
  std::optional<std::string> faellig_war;  // passed back unchanged as stored
};

db::DbErgebnis<std::optional<Letzte>> neueste_erledigung(db::Verbindung& v, int64_t id) {
  auto a = v.anweisung(NEUESTE_ERLEDIGUNG);
  KH_TRY(a);
  a->binden(1, id);
  auto s = a->schritt();
  KH_TRY(s);
  // No row gives an empty optional, not an error; the caller turns that into the user message.
  if (!s.wert()) return std::optional<Letzte>{};
  auto eid = a->spalte<int64_t>(0);
  KH_TRY(eid);
  auto war = a->spalte<std::optional<std::string>>(1);
  KH_TRY(war);
  return std::optional<Letzte>{Letzte{eid.wert(), std::move(war).wert()}};
}

// The due date taking back goes back to: the one the completion replaced. A recurrence set after
// the completion counts from a due date, so when the completion replaced none the entry keeps
// the one it has now (today when it has none either).
std::optional<std::string> faellig_zurueck(const Eintrag& e, const Letzte& l, Datum heute) {
  // With a stored `faellig_war` that value is restored. Without one, a one-time entry gets null
  // (no due date), while a recurring entry keeps its current due date, or today when it has none,
  // rendered as text.
  if (l.faellig_war || !e.intervall) return l.faellig_war;
  return e.faellig.value_or(heute).text();
}

// The entry as the commit leaves it, read before the commit inside the same transaction: that
// spares the read a transaction of its own. A failed read or commit rolls back.
Ergebnis<Eintrag> gelesen_festschreiben(db::Verbindung& v, db::Transaktion& t, int64_t id,
                                        Datum heute) {
  // Read inside the open transaction, so it sees the uncommitted writes.
  auto neu = eintrag(v, id, heute);
  if (!neu) return neu;
  auto c = t.festschreiben();
  KH_TRY(c);
  return neu;
}

}  // namespace

kh_core::intervall::Intervall regel(const IntervallDaten& intervall,
                                    std::optional<Datum> faellig, Datum ersatz) {
  kh_core::intervall::Intervall r;
  r.anzahl = intervall.anzahl;
  r.einheit = intervall.einheit;
  r.berechnung = intervall.berechnung;
  r.anker = intervall.anker ? *intervall.anker : faellig ? *faellig : ersatz;
  r.saisonpause = intervall.saisonpause;
  return r;
}

Ergebnis<Eintrag> erledigen(db::Verbindung& verbindung, int64_t id,
                            const ErledigenEingabe& eingabe, Datum heute) {
  auto gelesen = eintrag(verbindung, id, heute);
  if (!gelesen) return gelesen;
  const Eintrag& e = gelesen.wert();
  // The status check comes first, so a done or trashed entry is refused before its input is looked
  // at.
  if (e.status != Status::Offen) return ungueltig("Nur offene Einträge können erledigt werden.");
  KH_TRY(eingabedatum_pruefen("datum", eingabe.datum));
  // The lookup only serves to fail with the person's not-found error; its value is discarded.
  if (eingabe.person_id) {
    auto p = person(verbindung, *eingabe.person_id);
    KH_TRY(p);
  }
  const Datum tag = eingabe.datum.value_or(heute);
  // A non-finite value is refused even when the entry records none and the value would be dropped
  // below.
  if (eingabe.wert && !std::isfinite(*eingabe.wert))
    return ungueltig("Der Wert ist keine Zahl.");
  // A value only means something for an entry that records one; otherwise it is dropped.
  const std::optional<double> wert = e.messwert ? eingabe.wert : std::nullopt;
  const std::string notiz(kh_core::text::trimmen(eingabe.notiz));

  auto t = db::Transaktion::beginnen(verbindung);
  KH_TRY(t);
  // `jetzt()` is called once, so the completion's `erstellt` and the entry's `geaendert` carry the
  // same timestamp.
  auto r = erledigung_schreiben(verbindung, e, tag, eingabe, notiz, wert, jetzt());
  KH_TRY(r);  // the guard rolls back
  return gelesen_festschreiben(verbindung, t.wert(), id, heute);
}

Ergebnis<Eintrag> erledigung_zuruecknehmen(db::Verbindung& verbindung, int64_t id, Datum heute) {
  auto gelesen = eintrag(verbindung, id, heute);
  if (!gelesen) return gelesen;
  // Only the trash is refused: an open recurring entry can have its last completion taken back as
  // well as a done one-time entry.
  if (gelesen->status == Status::Geloescht)
    return ungueltig("Der Eintrag liegt im Papierkorb. Bitte zuerst wiederherstellen.");
  auto letzte = neueste_erledigung(verbindung, id);
  KH_TRY(letzte);
  if (!letzte.wert())
    return ungueltig("Es gibt keine Erledigung, die zurückgenommen werden kann.");
  const Letzte& l = *letzte.wert();

  auto t = db::Transaktion::beginnen(verbindung);
  KH_TRY(t);
  const std::string zeit = jetzt();
  auto r = verbindung.ausfuehren_mit(ERLEDIGUNG_ZURUECK, l.id);
  KH_TRY(r);
  // The completion is flagged before the entry is reopened; both writes commit together or not at
  // all.
  r = verbindung.ausfuehren_mit(WIEDER_OFFEN, faellig_zurueck(gelesen.wert(), l, heute), zeit, id);
  KH_TRY(r);
  return gelesen_festschreiben(verbindung, t.wert(), id, heute);
}

Ergebnis<Eintrag> zurueckstellen(db::Verbindung& verbindung, int64_t id,
                                 std::optional<Datum> bis, Datum heute) {
  auto gelesen = eintrag(verbindung, id, heute);
  if (!gelesen) return gelesen;
  if (gelesen->status != Status::Offen)
    return ungueltig("Nur offene Einträge können zurückgestellt werden.");
  // `bis` on or before today is refused before the date range check; none passes both and clears
  // the postponement.
  if (bis && *bis <= heute) return ungueltig("Bitte einen Tag nach heute wählen.");
  KH_TRY(eingabedatum_pruefen("bis", bis));
  // A single statement, so no transaction is opened.
  auto r = verbindung.ausfuehren_mit(ZURUECKGESTELLT, bis, jetzt(), id);
  KH_TRY(r);
  return eintrag(verbindung, id, heute);
}

Ergebnis<Eintrag> pausieren(db::Verbindung& verbindung, int64_t id, Datum heute) {
  auto gelesen = eintrag(verbindung, id, heute);
  if (!gelesen) return gelesen;
  if (gelesen->status != Status::Offen || !gelesen->intervall)
    return ungueltig("Nur offene Einträge mit Intervall können pausiert werden.");
  // No test for an existing pause: pausing again rewrites the flag and updates `geaendert`.
  auto r = verbindung.ausfuehren_mit(PAUSIERT, jetzt(), id);
  KH_TRY(r);
  return eintrag(verbindung, id, heute);
}

Ergebnis<Eintrag> fortsetzen(db::Verbindung& verbindung, int64_t id, Datum heute) {
  auto gelesen = eintrag(verbindung, id, heute);
  if (!gelesen) return gelesen;
  const Eintrag& e = gelesen.wert();
  if (!e.intervall || !e.intervall->pausiert)
    return ungueltig("Dieses Intervall ist nicht pausiert.");
  // The rule's anchor falls back to the due date, then to today; the rule then picks the due date
  // for resuming from the current one and today.
  Datum termin = regel(*e.intervall, e.faellig, heute).termin_beim_fortsetzen(e.faellig, heute);
  auto r = verbindung.ausfuehren_mit(FORTGESETZT, termin, jetzt(), id);
  KH_TRY(r);
  return eintrag(verbindung, id, heute);
}

}  // namespace kh_server::store

namespace kh_core::json {

// `oeffnen` limits the object to the four listed keys; each key is read in turn and the first
// failure returns with its path.
FormErgebnis<kh_server::store::ErledigenEingabe> Leser<kh_server::store::ErledigenEingabe>::lesen(
    const Wert& w, const std::string& pfad) {
  auto o = Objekt::oeffnen(w, "ErledigenEingabe", {"datum", "person_id", "notiz", "wert"}, pfad);
  KH_TRY(o);
  kh_server::store::ErledigenEingabe e;
  auto datum = o->optional<Datum>("datum");
  KH_TRY(datum);
  e.datum = datum.wert();
  auto person = o->optional<int64_t>("person_id");
  KH_TRY(person);
  e.person_id = person.wert();
  // A missing `notiz` becomes the empty text, so the stored note is empty rather than null.
  auto notiz = o->oder<std::string>("notiz", "");
  KH_TRY(notiz);
  e.notiz = std::move(notiz).wert();
  auto wert = o->optional<double>("wert");
  KH_TRY(wert);
  e.wert = wert.wert();
  return e;
}

}  // namespace kh_core::json
