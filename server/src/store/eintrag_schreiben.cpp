/*
 * Creates and changes entries. The input is merged with defaults (on creation) or with the stored
 * entry (on change) into one Spalten value. Dates, references, the parent tree and the recurrence
 * are all checked before anything is written. A savepoint is then set and the INSERT or UPDATE
 * runs, followed by the writes that depend on it (order column, due-date follow-ups, priority
 * inheritance). The entry is read back and the savepoint released. Any failure after the savepoint
 * returns early and the Sicherungspunkt destructor undoes that call's writes. The file also
 * provides the tree queries (ancestors, trash visibility, subtree height) and the order-history
 * and measurement helpers used by other writers.
 */
#include "store/eintrag_schreiben.h"

#include <algorithm>
#include <string_view>

#include "gemeinsam/text.h"
#include "store/eingabedatum.h"
#include "store/hilfe.h"
#include "store/kategorien.h"
#include "store/lesen.h"
#include "store/personen.h"
#include "store/spaltenregeln.h"
#include "store/uuid.h"
#include "store/zeit.h"
#include "store/terminaenderung.h"

namespace kh_server::store {

using kh_core::fehlschlag;
using kh_core::prioritaet::Prioritaet;
namespace iv = kh_core::intervall;

namespace {

// Makes the writes of one call atomic. A savepoint rather than BEGIN, so the call also runs
// inside a caller's transaction (import, templates) and only its own writes are undone there.
class Sicherungspunkt {
 public:
  // Fails, without an object, when the SAVEPOINT statement fails.
  static db::DbErgebnis<Sicherungspunkt> setzen(db::Verbindung& v) {
    auto r = v.ausfuehren("SAVEPOINT eintrag_schreiben");
    KH_TRY(r);
    return Sicherungspunkt(v);
  }
  // The moved-from object gets a null connection, so only one object ever rolls back or releases.
  Sicherungspunkt(Sicherungspunkt&& a) noexcept : v_(a.v_) { a.v_ = nullptr; }
  Sicherungspunkt& operator=(Sicherungspunkt&&) = delete;
  // Rolls back unless `freigeben` succeeded. An early return after `setzen` therefore undoes every
  // write since then.
  ~Sicherungspunkt() {
    // A failed statement may have ended the whole transaction already; then there is nothing to
    // undo here.
    if (v_ && v_->in_transaktion())
      (void)v_->ausfuehren("ROLLBACK TO eintrag_schreiben; RELEASE eintrag_schreiben");
  }
  // When RELEASE fails, the connection is kept so that the destructor still rolls back.
  db::DbErgebnis<void> freigeben() {
    auto r = v_->ausfuehren("RELEASE eintrag_schreiben");
    if (r) v_ = nullptr;
    return r;
  }

 private:
  explicit Sicherungspunkt(db::Verbindung& v) : v_(&v) {}
  db::Verbindung* v_;
};

// The column values both writers bind, after merging and checking.
struct Spalten {
  // `anker` is kept apart from `intervall->anker`: it holds the resolved anchor from
  // pruefen_und_anker (the own anchor or the due date), and that is what gets bound.
  std::optional<int64_t> eltern_id;
  std::string titel;
  std::string beschreibung;
  std::string stand;
  std::string naechster_schritt;
  std::optional<int64_t> kategorie_id;
  std::optional<int64_t> person_id;
  Prioritaet prioritaet = Prioritaet::Normal;
  std::optional<Datum> faellig;
  std::optional<std::string> link;
  std::string quelle;
  std::optional<IntervallDaten> intervall;
  std::optional<Datum> anker;
  std::optional<Messwert> messwert;
};

// Binds everything but uid/id and the time, by name; the INSERT and the UPDATE use the same names.
void binden(db::Anweisung& a, const Spalten& s) {
  a.binden(":eltern_id", s.eltern_id);
  a.binden(":titel", s.titel);
  a.binden(":beschreibung", s.beschreibung);
  a.binden(":stand", s.stand);
  a.binden(":naechster_schritt", s.naechster_schritt);
  a.binden(":kategorie_id", s.kategorie_id);
  a.binden(":person_id", s.person_id);
  a.binden(":prioritaet", kh_core::prioritaet::text(s.prioritaet));
  a.binden(":faellig", s.faellig);
  a.binden(":link", s.link);
  a.binden(":quelle", s.quelle);
  // Without an interval all iv_ columns are bound as null, and iv_pausiert as false.
  const auto& i = s.intervall;
  a.binden(":iv_anzahl", i ? std::optional<uint32_t>(i->anzahl) : std::nullopt);
  a.binden(":iv_einheit",
           i ? std::optional<std::string_view>(iv::text(i->einheit)) : std::nullopt);
  a.binden(":iv_berechnung",
           i ? std::optional<std::string_view>(iv::text(i->berechnung)) : std::nullopt);
  // Binds the resolved anchor, so a recurrence without its own anchor stores the due date there.
  a.binden(":iv_anker", i ? s.anker : std::nullopt);
  bool pause = i && i->saisonpause;
  a.binden(":iv_pause_von",
           pause ? std::optional<uint32_t>(i->saisonpause->von_monat) : std::nullopt);
  a.binden(":iv_pause_bis",
           pause ? std::optional<uint32_t>(i->saisonpause->bis_monat) : std::nullopt);
  a.binden(":iv_pausiert", i ? i->pausiert : false);
  // Both columns are null unless the measurement has a name (see mess_sql).
  auto [name, einheit] = mess_sql(s.messwert);
  a.binden(":mess_name", name);
  a.binden(":mess_einheit", einheit);
}

// Category and person must exist when set (NichtGefunden "Kategorie" / "Person").
Ergebnis<void> verweise_pruefen(db::Verbindung& v, const Spalten& s) {
  // The lookup's own failure (NichtGefunden or a database error) is returned unchanged.
  if (s.kategorie_id) {
    auto k = kategorie(v, *s.kategorie_id);
    KH_TRY(k);
  }
  if (s.person_id) {
    auto p = person(v, *s.person_id);
    KH_TRY(p);
  }
  return kh_core::Ok{};
}

// None writes SQL NULL and so clears a stored order.
db::DbErgebnis<void> bestellung_schreiben(db::Verbindung& v, int64_t id,
                                          const std::optional<Bestellung>& b) {
  return v.ausfuehren_mit("UPDATE eintraege SET bestellung = ?1 WHERE id = ?2",
                          b ? std::optional<std::string>(bestellung_text(*b)) : std::nullopt, id);
}

// The unary + keeps SQLite from scanning the status index over every open entry; the rows come
// from the sub-item tree by their ids instead.
db::DbErgebnis<void> prioritaet_weitergeben(db::Verbindung& v, int64_t id, Prioritaet p) {
  // `t` holds the entry and its descendants down to depth 10. The entry itself is excluded by `id
  // != ?1`. Only open rows whose priority differs are updated, and they also get the new change
  // time.
  auto a = v.anweisung(
      "WITH RECURSIVE t(id, h) AS (SELECT ?1, 0 UNION ALL SELECT e.id, t.h + 1 FROM eintraege e "
      "JOIN t ON e.eltern_id = t.id WHERE t.h < 10)\n"
      "UPDATE eintraege SET prioritaet = ?2, geaendert = ?3 WHERE id IN (SELECT id FROM t WHERE "
      "id != ?1) AND +status = 'offen' AND prioritaet != ?2");
  KH_TRY(a);
  a->binden_alle(id, kh_core::prioritaet::text(p), jetzt());
  return a->ausfuehren();
}

std::string trimmen(const std::string& t) { return std::string(kh_core::text::trimmen(t)); }

// The anchor rule of a change: which recurrence (with which own anchor) the merged entry has.
std::optional<IntervallDaten> intervall_mischen(const EintragEingabe& eingabe,
                                                const Eintrag& alt, bool termin_geaendert) {
  // No interval key: the old recurrence stays, but if the due date changed its own anchor is
  // dropped, so the new due date becomes the anchor.
  if (!eingabe.intervall) {
    std::optional<IntervallDaten> i = alt.intervall;
    if (i && termin_geaendert) i->anker.reset();
    return i;
  }
  // Null clears the recurrence.
  if (!*eingabe.intervall) return std::nullopt;
  IntervallDaten neu = **eingabe.intervall;
  // A given recurrence without an anchor keeps the old anchor only when count, unit and
  // calculation are unchanged and the due date is too. Changing, say, 2 weeks to 3 weeks drops it.
  if (!neu.anker) {
    const auto& a = alt.intervall;
    bool gleich = a && a->anzahl == neu.anzahl && a->einheit == neu.einheit &&
                  a->berechnung == neu.berechnung;
    if (!termin_geaendert && gleich) neu.anker = a->anker;
  }
  return neu;
}

Ergebnis<void> eltern_pruefen(db::Verbindung& v, std::optional<int64_t> eigene_id,
                              int64_t eltern_id) {
  // Checked before any lookup, since an entry is not in its own ancestor chain.
  if (eigene_id && *eigene_id == eltern_id)
    return ungueltig("Ein Eintrag kann nicht sein eigener Unterpunkt sein.");
  // An empty status means the parent row does not exist.
  auto status = status_von(v, eltern_id);
  KH_TRY(status);
  if (!status.wert()) return nicht_gefunden("Hauptvorgang");
  // Refused when the parent or any of its ancestors is in the trash.
  auto verborgen = im_papierkorb_verborgen(v, eltern_id);
  KH_TRY(verborgen);
  if (verborgen.wert()) return ungueltig("Der Hauptvorgang liegt im Papierkorb.");
  auto kette = vorfahren(v, eltern_id);
  KH_TRY(kette);
  // `kette` holds the parent and its ancestors, so `laenge` is the number of levels above the
  // entry. A new entry under a top-level parent has laenge 1 and sits on level 2; laenge 3 would
  // put it on level 4.
  auto laenge = static_cast<int64_t>(kette->size());
  if (!eigene_id) {
    if (laenge > 2) return ungueltig("Unterpunkte gehen höchstens drei Ebenen tief.");
    return kh_core::Ok{};
  }
  // Putting an entry under one of its own descendants would close a cycle.
  for (int64_t vorfahr : kette.wert())
    if (vorfahr == *eigene_id)
      return ungueltig("Ein Eintrag kann nicht unter seinem eigenen Unterpunkt stehen.");
  // Its own subtree moves with it. Under a top-level parent (laenge 1), an entry with children (h
  // 1) gives 2 and is allowed; with grandchildren (h 2) it gives 3 and is refused.
  auto h = hoehe(v, *eigene_id);
  KH_TRY(h);
  if (laenge + h.wert() > 2)
    return ungueltig(h.wert() == 0
                         ? "Unterpunkte gehen höchstens drei Ebenen tief."
                         : "Das geht nicht: Mit seinen eigenen Unterpunkten wären es mehr als drei "
                           "Ebenen.");
  return kh_core::Ok{};
}

// Any text from intervall_verstoss is the refusal. It is given the count, whether a due date
// exists, and the pause months when a pause is set.
Ergebnis<void> intervall_pruefen(const IntervallDaten& i, std::optional<Datum> faellig) {
  std::optional<int64_t> von, bis;
  if (i.saisonpause) {
    von = i.saisonpause->von_monat;
    bis = i.saisonpause->bis_monat;
  }
  if (auto verstoss = intervall_verstoss(i.anzahl, faellig.has_value(), von, bis)) return ungueltig(*verstoss);
  return kh_core::Ok{};
}

// The dates the caller gave (not those kept from before), each by the rule of entered dates.
Ergebnis<void> eingabedaten_pruefen(const EintragEingabe& eingabe) {
  // Only values the caller set are checked; absent and null give no date.
  KH_TRY(eingabedatum_pruefen("faellig", wert_von(eingabe.faellig)));
  if (auto i = wert_von(eingabe.intervall)) KH_TRY(eingabedatum_pruefen("intervall.anker", i->anker));
  if (auto b = wert_von(eingabe.bestellung)) {
    KH_TRY(eingabedatum_pruefen("bestellung.rueckgabe_bis", b->rueckgabe_bis));
    KH_TRY(eingabedatum_pruefen("bestellung.garantie_bis", b->garantie_bis));
  }
  return kh_core::Ok{};
}

}  // namespace

// Parent checks come first, then the recurrence. The result is none without a recurrence,
// otherwise the recurrence's own anchor or else the due date.
Ergebnis<std::optional<Datum>> pruefen_und_anker(db::Verbindung& verbindung,
                                                 std::optional<int64_t> eigene_id,
                                                 std::optional<int64_t> eltern_id,
                                                 std::optional<Datum> faellig,
                                                 const std::optional<IntervallDaten>& intervall) {
  if (eltern_id) {
    auto r = eltern_pruefen(verbindung, eigene_id, *eltern_id);
    KH_TRY(r);
  }
  if (!intervall) return std::optional<Datum>{};
  auto r = intervall_pruefen(*intervall, faellig);
  KH_TRY(r);
  return intervall->anker ? intervall->anker : faellig;
}

// The result starts with `id` itself, followed by its parents upward, at most 11 ids. The walk
// stops at a missing row, a null parent or an id already seen. One prepared statement is reset and
// rebound on each step.
db::DbErgebnis<std::vector<int64_t>> vorfahren(db::Verbindung& verbindung, int64_t id) {
  std::vector<int64_t> kette{id};
  auto a = verbindung.anweisung("SELECT eltern_id FROM eintraege WHERE id = ?1");
  KH_TRY(a);
  while (kette.size() < 11) {
    a->zuruecksetzen();
    a->binden(1, kette.back());
    auto s = a->schritt();
    KH_TRY(s);
    if (!s.wert()) break;
    auto eltern = a->spalte<std::optional<int64_t>>(0);
    KH_TRY(eltern);
    if (!eltern.wert()) break;
    int64_t e = *eltern.wert();
    // A cycle in stored data ends the walk instead of looping.
    if (std::find(kette.begin(), kette.end(), e) != kette.end()) break;
    kette.push_back(e);
  }
  return kette;
}

// The chain includes `id` itself and at most 10 steps upward.
db::DbErgebnis<bool> im_papierkorb_verborgen(db::Verbindung& verbindung, int64_t id) {
  // Bounded like `vorfahren`, so a cycle in stored data ends the walk.
  auto r = verbindung.erster_wert<int64_t>(
      "WITH RECURSIVE k(id, n) AS (SELECT ?1, 0 UNION ALL SELECT e.eltern_id, k.n + 1 FROM "
      "eintraege e JOIN k ON e.id = k.id WHERE e.eltern_id IS NOT NULL AND k.n < 10)\n"
      "SELECT EXISTS(SELECT 1 FROM k JOIN eintraege e ON e.id = k.id WHERE e.status = 'geloescht')",
      id);
  KH_TRY(r);
  // No row counts as not hidden.
  return r.wert().value_or(0) != 0;
}

// 0 for an entry without children. Because the seed row always exists, max(h) has a value even for
// an unknown id. Depth is counted down to 10.
db::DbErgebnis<int64_t> hoehe(db::Verbindung& verbindung, int64_t id) {
  auto a = verbindung.anweisung(
      "WITH RECURSIVE t(id, h) AS (SELECT ?1, 0 UNION ALL SELECT e.id, t.h + 1 FROM eintraege e "
      "JOIN t ON e.eltern_id = t.id WHERE t.h < 10)\n"
      "SELECT max(h) FROM t");
  KH_TRY(a);
  a->binden(1, id);
  auto s = a->schritt();
  KH_TRY(s);
  return a->spalte<int64_t>(0);
}

// The history is always taken from the stored order, never from `neu`. A step dated today is
// appended when the history is empty or the status changed. For example, stored [bestellt] with
// new status versandt gives [bestellt, versandt].
Bestellung bestellung_fortschreiben(const std::optional<Bestellung>& gespeichert,
                                    const Bestellung& neu, Datum heute) {
  Bestellung b = neu;
  b.verlauf = gespeichert ? gespeichert->verlauf : std::vector<BestellSchritt>{};
  if (b.verlauf.empty() || b.verlauf.back().status != neu.status)
    b.verlauf.push_back(BestellSchritt{neu.status, heute});
  // Only the first change to zugestellt fills the return deadline (14 days) and the warranty (24
  // months), and only when the caller left them empty.
  bool angekommen = neu.status == BestellStatus::Zugestellt &&
                    (!gespeichert || gespeichert->status != BestellStatus::Zugestellt);
  if (angekommen) {
    if (!b.rueckgabe_bis) b.rueckgabe_bis = heute.plus_tage(14);
    if (!b.garantie_bis) b.garantie_bis = heute.plus_monate(24);
  }
  b.haendler = trimmen(b.haendler);
  b.nummer = trimmen(b.nummer);
  b.sendung = trimmen(b.sendung);
  return b;
}

// Both columns are null when there is no measurement or leer_zu_none gives none for its name.
// Otherwise the unit is trimmed.
std::pair<std::optional<std::string>, std::optional<std::string>> mess_sql(
    const std::optional<Messwert>& messwert) {
  if (!messwert) return {};
  auto name = leer_zu_none(messwert->name);
  if (!name) return {};
  return {std::move(name), trimmen(messwert->einheit)};
}

Ergebnis<Eintrag> eintrag_anlegen(db::Verbindung& verbindung, const EintragEingabe& eingabe,
                                  Datum heute) {
  Spalten s;
  // The title passes the column rule for eintraege.titel; a missing title or one the rule rejects
  // gives the same refusal.
  auto titel = text_nach_regel(spaltenregel("eintraege", "titel"), eingabe.titel);
  if (!titel) return ungueltig("Bitte einen Titel eingeben.");
  KH_TRY(eingabedaten_pruefen(eingabe));
  s.titel = std::move(*titel);
  s.intervall = wert_von(eingabe.intervall);
  s.faellig = wert_von(eingabe.faellig);
  // A recurring entry without a due date starts today.
  if (!s.faellig && s.intervall) s.faellig = heute;
  s.kategorie_id = wert_von(eingabe.kategorie_id);
  s.person_id = wert_von(eingabe.person_id);
  KH_TRY(verweise_pruefen(verbindung, s));
  s.eltern_id = wert_von(eingabe.eltern_id);
  // No own id, so only the parent depth rule for a new entry applies.
  auto anker = pruefen_und_anker(verbindung, std::nullopt, s.eltern_id, s.faellig, s.intervall);
  KH_TRY(anker);
  s.anker = anker.wert();
  s.beschreibung = eingabe.beschreibung.value_or("");
  s.stand = eingabe.stand.value_or("");
  s.naechster_schritt = eingabe.naechster_schritt.value_or("");
  s.prioritaet = eingabe.prioritaet.value_or(Prioritaet::Normal);
  s.link = leer_zu_none(wert_von(eingabe.link));
  // An empty or absent source becomes "manuell".
  s.quelle = leer_zu_none(eingabe.quelle).value_or("manuell");
  s.messwert = wert_von(eingabe.messwert);
  std::string zeit = jetzt();
  auto uid = neue_uuid();
  // Never a weaker uid: without the system's random source the job fails as an internal error.
  if (!uid) return kh_core::fehlschlag(interner_fehler(uid.fehler()));

  auto punkt = Sicherungspunkt::setzen(verbindung);
  KH_TRY(punkt);
  auto a = verbindung.anweisung(
      "INSERT INTO eintraege(uid, eltern_id, titel, beschreibung, stand, naechster_schritt, "
      "kategorie_id, person_id, prioritaet,\n"
      "faellig, link, quelle, iv_anzahl, iv_einheit, iv_berechnung, iv_anker, iv_pause_von, "
      "iv_pause_bis, iv_pausiert, erstellt, geaendert,\n"
      "mess_name, mess_einheit)\n"
      "VALUES(:uid, :eltern_id, :titel, :beschreibung, :stand, :naechster_schritt, "
      ":kategorie_id, :person_id, :prioritaet,\n"
      ":faellig, :link, :quelle, :iv_anzahl, :iv_einheit, :iv_berechnung, :iv_anker, "
      ":iv_pause_von, :iv_pause_bis, :iv_pausiert, :zeit, :zeit,\n"
      ":mess_name, :mess_einheit)");
  KH_TRY(a);
  a->binden(":uid", uid.wert());
  binden(a.wert(), s);
  a->binden(":zeit", zeit);
  KH_TRY(a->ausfuehren());
  // Read right after the INSERT, before any other statement could change the connection's last row
  // id.
  int64_t id = verbindung.letzte_id();
  if (auto b = wert_von(eingabe.bestellung)) {
    // A new order has no stored history, so it starts with one step for its status.
    auto r = bestellung_schreiben(verbindung, id, bestellung_fortschreiben(std::nullopt, *b, heute));
    KH_TRY(r);
  }
  // Read back inside the savepoint; if reading fails, the return rolls back the insert.
  auto neu = eintrag(verbindung, id, heute);
  if (!neu) return neu;
  KH_TRY(punkt->freigeben());
  return neu;
}

Ergebnis<Eintrag> eintrag_aendern(db::Verbindung& verbindung, int64_t id,
                                  const EintragEingabe& eingabe, Datum heute) {
  auto gelesen = eintrag(verbindung, id, heute);
  if (!gelesen) return gelesen;
  const Eintrag& alt = gelesen.wert();
  // Checked before merging, so no input can change an entry in the trash.
  if (alt.status == Status::Geloescht)
    return ungueltig("Der Eintrag liegt im Papierkorb. Bitte zuerst wiederherstellen.");
  KH_TRY(eingabedaten_pruefen(eingabe));
  Spalten s;
  s.titel = alt.titel;
  // The title is checked only when given; otherwise the stored one stays, even if it would not
  // meet the rule.
  if (eingabe.titel) {
    auto titel = text_nach_regel(spaltenregel("eintraege", "titel"), eingabe.titel);
    if (!titel) return ungueltig("Bitte einen Titel eingeben.");
    s.titel = std::move(*titel);
  }
  s.beschreibung = eingabe.beschreibung.value_or(alt.beschreibung);
  s.stand = eingabe.stand.value_or(alt.stand);
  s.naechster_schritt = eingabe.naechster_schritt.value_or(alt.naechster_schritt);
  s.eltern_id = gemischt(eingabe.eltern_id, alt.eltern_id);
  s.kategorie_id = gemischt(eingabe.kategorie_id, alt.kategorie_id);
  s.person_id = gemischt(eingabe.person_id, alt.person_id);
  s.prioritaet = eingabe.prioritaet.value_or(alt.prioritaet);
  s.faellig = gemischt(eingabe.faellig, alt.faellig);
  // A given link that is empty becomes none; an absent key keeps the old link.
  s.link = eingabe.link ? leer_zu_none(*eingabe.link) : alt.link;
  // An absent or empty source keeps the stored one, so the source can never be cleared.
  s.quelle = leer_zu_none(eingabe.quelle).value_or(alt.quelle);
  s.messwert = gemischt(eingabe.messwert, alt.messwert);
  // True only when the key was given and differs from the stored date. Clearing a set date counts
  // as a change.
  bool termin_geaendert = eingabe.faellig && *eingabe.faellig != alt.faellig;
  s.intervall = intervall_mischen(eingabe, alt, termin_geaendert);
  KH_TRY(verweise_pruefen(verbindung, s));
  // The own id enables the self, cycle and subtree-height checks in eltern_pruefen.
  auto anker = pruefen_und_anker(verbindung, id, s.eltern_id, s.faellig, s.intervall);
  KH_TRY(anker);
  s.anker = anker.wert();
  std::string zeit = jetzt();

  auto punkt = Sicherungspunkt::setzen(verbindung);
  KH_TRY(punkt);
  auto a = verbindung.anweisung(
      "UPDATE eintraege SET eltern_id=:eltern_id, titel=:titel, beschreibung=:beschreibung, "
      "stand=:stand, naechster_schritt=:naechster_schritt,\n"
      "kategorie_id=:kategorie_id, person_id=:person_id, prioritaet=:prioritaet, "
      "faellig=:faellig, link=:link, quelle=:quelle,\n"
      "iv_anzahl=:iv_anzahl, iv_einheit=:iv_einheit, iv_berechnung=:iv_berechnung, "
      "iv_anker=:iv_anker, iv_pause_von=:iv_pause_von,\n"
      "iv_pause_bis=:iv_pause_bis, iv_pausiert=:iv_pausiert, geaendert=:zeit, "
      "mess_name=:mess_name, mess_einheit=:mess_einheit WHERE id=:id");
  KH_TRY(a);
  binden(a.wert(), s);
  a->binden(":zeit", zeit);
  a->binden(":id", id);
  KH_TRY(a->ausfuehren());
  if (termin_geaendert) {
    // Receives the entry as it was before the change, together with the new date.
    auto r = nach_terminaenderung(verbindung, alt, s.faellig, heute);
    KH_TRY(r);
  }
  // Inheritance to the sub-items runs only when the priority actually changed.
  if (eingabe.prioritaet && *eingabe.prioritaet != alt.prioritaet) {
    auto r = prioritaet_weitergeben(verbindung, id, *eingabe.prioritaet);
    KH_TRY(r);
  }
  if (eingabe.bestellung) {
    std::optional<Bestellung> b;
    // A null order clears the column; a value continues the stored history.
    if (*eingabe.bestellung) b = bestellung_fortschreiben(alt.bestellung, **eingabe.bestellung, heute);
    auto r = bestellung_schreiben(verbindung, id, b);
    KH_TRY(r);
  }
  auto neu = eintrag(verbindung, id, heute);
  if (!neu) return neu;
  KH_TRY(punkt->freigeben());
  return neu;
}

}  // namespace kh_server::store
