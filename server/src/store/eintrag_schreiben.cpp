#include "store/eintrag_schreiben.h"

#include <algorithm>
#include <string_view>

#include "gemeinsam/text.h"
#include "store/hilfe.h"
#include "store/kategorien.h"
#include "store/lesen.h"
#include "store/personen.h"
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
  static db::DbErgebnis<Sicherungspunkt> setzen(db::Verbindung& v) {
    auto r = v.ausfuehren("SAVEPOINT eintrag_schreiben");
    if (!r) return fehlschlag(std::move(r).fehler());
    return Sicherungspunkt(v);
  }
  Sicherungspunkt(Sicherungspunkt&& a) noexcept : v_(a.v_) { a.v_ = nullptr; }
  Sicherungspunkt& operator=(Sicherungspunkt&&) = delete;
  ~Sicherungspunkt() {
    // A failed statement may have ended the whole transaction already; then there is nothing to
    // undo here.
    if (v_ && v_->in_transaktion())
      (void)v_->ausfuehren("ROLLBACK TO eintrag_schreiben; RELEASE eintrag_schreiben");
  }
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

// Binds everything but uid/id and the time: parameters 2..19 and 21, 22 in the order of the
// INSERT; the UPDATE uses the same numbers shifted by one below 19 (see `versatz`).
void binden(db::Anweisung& a, const Spalten& s, int versatz) {
  a.binden(2 + versatz, s.eltern_id);
  a.binden(3 + versatz, s.titel);
  a.binden(4 + versatz, s.beschreibung);
  a.binden(5 + versatz, s.stand);
  a.binden(6 + versatz, s.naechster_schritt);
  a.binden(7 + versatz, s.kategorie_id);
  a.binden(8 + versatz, s.person_id);
  a.binden(9 + versatz, kh_core::prioritaet::text(s.prioritaet));
  a.binden(10 + versatz, s.faellig);
  a.binden(11 + versatz, s.link);
  a.binden(12 + versatz, s.quelle);
  const auto& i = s.intervall;
  a.binden(13 + versatz, i ? std::optional<uint32_t>(i->anzahl) : std::nullopt);
  a.binden(14 + versatz, i ? std::optional<std::string_view>(iv::text(i->einheit)) : std::nullopt);
  a.binden(15 + versatz,
           i ? std::optional<std::string_view>(iv::text(i->berechnung)) : std::nullopt);
  a.binden(16 + versatz, i ? s.anker : std::nullopt);
  bool pause = i && i->saisonpause;
  a.binden(17 + versatz, pause ? std::optional<uint32_t>(i->saisonpause->von_monat) : std::nullopt);
  a.binden(18 + versatz, pause ? std::optional<uint32_t>(i->saisonpause->bis_monat) : std::nullopt);
  a.binden(19 + versatz, i ? i->pausiert : false);
  auto [name, einheit] = mess_sql(s.messwert);
  a.binden(21, name);
  a.binden(22, einheit);
}

// Category and person must exist when set (NichtGefunden "Kategorie" / "Person").
Ergebnis<void> verweise_pruefen(db::Verbindung& v, const Spalten& s) {
  if (s.kategorie_id) {
    auto k = kategorie(v, *s.kategorie_id);
    if (!k) return fehlschlag(std::move(k).fehler());
  }
  if (s.person_id) {
    auto p = person(v, *s.person_id);
    if (!p) return fehlschlag(std::move(p).fehler());
  }
  return kh_core::Ok{};
}

db::DbErgebnis<void> bestellung_schreiben(db::Verbindung& v, int64_t id,
                                          const std::optional<Bestellung>& b) {
  return v.ausfuehren_mit("UPDATE eintraege SET bestellung = ?1 WHERE id = ?2",
                          b ? std::optional<std::string>(bestellung_text(*b)) : std::nullopt, id);
}

// The unary + keeps SQLite from scanning the status index over every open entry; the rows come
// from the sub-item tree by their ids instead.
db::DbErgebnis<void> prioritaet_weitergeben(db::Verbindung& v, int64_t id, Prioritaet p) {
  auto a = v.anweisung(
      "WITH RECURSIVE t(id, h) AS (SELECT ?1, 0 UNION ALL SELECT e.id, t.h + 1 FROM eintraege e "
      "JOIN t ON e.eltern_id = t.id WHERE t.h < 10)\n"
      "UPDATE eintraege SET prioritaet = ?2, geaendert = ?3 WHERE id IN (SELECT id FROM t WHERE "
      "id != ?1) AND +status = 'offen' AND prioritaet != ?2");
  if (!a) return fehlschlag(std::move(a).fehler());
  a->binden_alle(id, kh_core::prioritaet::text(p), jetzt());
  return a->ausfuehren();
}

std::string trimmen(const std::string& t) { return std::string(kh_core::text::trimmen(t)); }

// The anchor rule of a change: which recurrence (with which own anchor) the merged entry has.
std::optional<IntervallDaten> intervall_mischen(const EintragEingabe& eingabe,
                                                const Eintrag& alt, bool termin_geaendert) {
  if (!eingabe.intervall) {
    std::optional<IntervallDaten> i = alt.intervall;
    if (i && termin_geaendert) i->anker.reset();
    return i;
  }
  if (!*eingabe.intervall) return std::nullopt;
  IntervallDaten neu = **eingabe.intervall;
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
  if (eigene_id && *eigene_id == eltern_id)
    return ungueltig("Ein Eintrag kann nicht sein eigener Unterpunkt sein.");
  auto status = status_von(v, eltern_id);
  if (!status) return fehlschlag(std::move(status).fehler());
  if (!status.wert()) return nicht_gefunden("Hauptvorgang");
  if (*status.wert() == "geloescht") return ungueltig("Der Hauptvorgang liegt im Papierkorb.");
  auto kette = vorfahren(v, eltern_id);
  if (!kette) return fehlschlag(std::move(kette).fehler());
  auto laenge = static_cast<int64_t>(kette->size());
  if (!eigene_id) {
    if (laenge > 2) return ungueltig("Unterpunkte gehen höchstens drei Ebenen tief.");
    return kh_core::Ok{};
  }
  for (int64_t vorfahr : kette.wert())
    if (vorfahr == *eigene_id)
      return ungueltig("Ein Eintrag kann nicht unter seinem eigenen Unterpunkt stehen.");
  auto h = hoehe(v, *eigene_id);
  if (!h) return fehlschlag(std::move(h).fehler());
  if (laenge + h.wert() > 2)
    return ungueltig(h.wert() == 0
                         ? "Unterpunkte gehen höchstens drei Ebenen tief."
                         : "Das geht nicht: Mit seinen eigenen Unterpunkten wären es mehr als drei "
                           "Ebenen.");
  return kh_core::Ok{};
}

Ergebnis<void> intervall_pruefen(const IntervallDaten& i, std::optional<Datum> faellig) {
  if (!faellig) return ungueltig("Ein Intervall braucht einen Fälligkeitstermin, ab dem es zählt.");
  if (i.anzahl == 0) return ungueltig("Das Intervall muss mindestens 1 sein.");
  if (i.saisonpause) {
    uint32_t von = i.saisonpause->von_monat, bis = i.saisonpause->bis_monat;
    if (von < 1 || von > 12) return ungueltig("Monat " + std::to_string(von) + " gibt es nicht.");
    if (bis < 1 || bis > 12) return ungueltig("Monat " + std::to_string(bis) + " gibt es nicht.");
    uint32_t monate = bis - von + 1 + (bis < von ? 12 : 0);
    if (monate == 12) return ungueltig("Die Saisonpause darf nicht das ganze Jahr umfassen.");
  }
  return kh_core::Ok{};
}

}  // namespace

Ergebnis<std::optional<Datum>> pruefen_und_anker(db::Verbindung& verbindung,
                                                 std::optional<int64_t> eigene_id,
                                                 std::optional<int64_t> eltern_id,
                                                 std::optional<Datum> faellig,
                                                 const std::optional<IntervallDaten>& intervall) {
  if (eltern_id) {
    auto r = eltern_pruefen(verbindung, eigene_id, *eltern_id);
    if (!r) return fehlschlag(std::move(r).fehler());
  }
  if (!intervall) return std::optional<Datum>{};
  auto r = intervall_pruefen(*intervall, faellig);
  if (!r) return fehlschlag(std::move(r).fehler());
  return intervall->anker ? intervall->anker : faellig;
}

db::DbErgebnis<std::vector<int64_t>> vorfahren(db::Verbindung& verbindung, int64_t id) {
  std::vector<int64_t> kette{id};
  auto a = verbindung.anweisung("SELECT eltern_id FROM eintraege WHERE id = ?1");
  if (!a) return fehlschlag(std::move(a).fehler());
  while (kette.size() < 11) {
    a->zuruecksetzen();
    a->binden(1, kette.back());
    auto s = a->schritt();
    if (!s) return fehlschlag(std::move(s).fehler());
    if (!s.wert()) break;
    auto eltern = a->spalte<std::optional<int64_t>>(0);
    if (!eltern) return fehlschlag(std::move(eltern).fehler());
    if (!eltern.wert()) break;
    int64_t e = *eltern.wert();
    // A cycle in stored data ends the walk instead of looping.
    if (std::find(kette.begin(), kette.end(), e) != kette.end()) break;
    kette.push_back(e);
  }
  return kette;
}

db::DbErgebnis<int64_t> hoehe(db::Verbindung& verbindung, int64_t id) {
  auto a = verbindung.anweisung(
      "WITH RECURSIVE t(id, h) AS (SELECT ?1, 0 UNION ALL SELECT e.id, t.h + 1 FROM eintraege e "
      "JOIN t ON e.eltern_id = t.id WHERE t.h < 10)\n"
      "SELECT max(h) FROM t");
  if (!a) return fehlschlag(std::move(a).fehler());
  a->binden(1, id);
  auto s = a->schritt();
  if (!s) return fehlschlag(std::move(s).fehler());
  return a->spalte<int64_t>(0);
}

Bestellung bestellung_fortschreiben(const std::optional<Bestellung>& gespeichert,
                                    const Bestellung& neu, Datum heute) {
  Bestellung b = neu;
  b.verlauf = gespeichert ? gespeichert->verlauf : std::vector<BestellSchritt>{};
  if (b.verlauf.empty() || b.verlauf.back().status != neu.status)
    b.verlauf.push_back(BestellSchritt{neu.status, heute});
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
  auto titel = leer_zu_none(eingabe.titel);
  if (!titel) return ungueltig("Bitte einen Titel eingeben.");
  s.titel = std::move(*titel);
  s.intervall = wert_von(eingabe.intervall);
  s.faellig = wert_von(eingabe.faellig);
  if (!s.faellig && s.intervall) s.faellig = heute;
  s.kategorie_id = wert_von(eingabe.kategorie_id);
  s.person_id = wert_von(eingabe.person_id);
  if (auto r = verweise_pruefen(verbindung, s); !r) return fehlschlag(std::move(r).fehler());
  s.eltern_id = wert_von(eingabe.eltern_id);
  auto anker = pruefen_und_anker(verbindung, std::nullopt, s.eltern_id, s.faellig, s.intervall);
  if (!anker) return fehlschlag(std::move(anker).fehler());
  s.anker = anker.wert();
  s.beschreibung = eingabe.beschreibung.value_or("");
  s.stand = eingabe.stand.value_or("");
  s.naechster_schritt = eingabe.naechster_schritt.value_or("");
  s.prioritaet = eingabe.prioritaet.value_or(Prioritaet::Normal);
  s.link = leer_zu_none(wert_von(eingabe.link));
  s.quelle = leer_zu_none(eingabe.quelle).value_or("manuell");
  s.messwert = wert_von(eingabe.messwert);
  std::string zeit = jetzt();
  auto uid = neue_uuid();
  // Never a weaker uid: without the system's random source the job fails as an internal error.
  if (!uid) return kh_core::fehlschlag(interner_fehler(uid.fehler()));

  auto punkt = Sicherungspunkt::setzen(verbindung);
  if (!punkt) return fehlschlag(std::move(punkt).fehler());
  auto a = verbindung.anweisung(
      "INSERT INTO eintraege(uid, eltern_id, titel, beschreibung, stand, naechster_schritt, "
      "kategorie_id, person_id, prioritaet,\n"
      "faellig, link, quelle, iv_anzahl, iv_einheit, iv_berechnung, iv_anker, iv_pause_von, "
      "iv_pause_bis, iv_pausiert, erstellt, geaendert,\n"
      "mess_name, mess_einheit)\n"
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
      "?19, ?20, ?20, ?21, ?22)");
  if (!a) return fehlschlag(std::move(a).fehler());
  a->binden(1, uid.wert());
  binden(a.wert(), s, 0);
  a->binden(20, zeit);
  if (auto r = a->ausfuehren(); !r) return fehlschlag(std::move(r).fehler());
  int64_t id = verbindung.letzte_id();
  if (auto b = wert_von(eingabe.bestellung)) {
    auto r = bestellung_schreiben(verbindung, id, bestellung_fortschreiben(std::nullopt, *b, heute));
    if (!r) return fehlschlag(std::move(r).fehler());
  }
  auto neu = eintrag(verbindung, id, heute);
  if (!neu) return neu;
  if (auto r = punkt->freigeben(); !r) return fehlschlag(std::move(r).fehler());
  return neu;
}

Ergebnis<Eintrag> eintrag_aendern(db::Verbindung& verbindung, int64_t id,
                                  const EintragEingabe& eingabe, Datum heute) {
  auto gelesen = eintrag(verbindung, id, heute);
  if (!gelesen) return gelesen;
  const Eintrag& alt = gelesen.wert();
  if (alt.status == Status::Geloescht)
    return ungueltig("Der Eintrag liegt im Papierkorb. Bitte zuerst wiederherstellen.");
  Spalten s;
  s.titel = alt.titel;
  if (eingabe.titel) {
    auto titel = leer_zu_none(eingabe.titel);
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
  s.link = eingabe.link ? leer_zu_none(*eingabe.link) : alt.link;
  s.quelle = leer_zu_none(eingabe.quelle).value_or(alt.quelle);
  s.messwert = gemischt(eingabe.messwert, alt.messwert);
  bool termin_geaendert = eingabe.faellig && *eingabe.faellig != alt.faellig;
  s.intervall = intervall_mischen(eingabe, alt, termin_geaendert);
  if (auto r = verweise_pruefen(verbindung, s); !r) return fehlschlag(std::move(r).fehler());
  auto anker = pruefen_und_anker(verbindung, id, s.eltern_id, s.faellig, s.intervall);
  if (!anker) return fehlschlag(std::move(anker).fehler());
  s.anker = anker.wert();
  std::string zeit = jetzt();

  auto punkt = Sicherungspunkt::setzen(verbindung);
  if (!punkt) return fehlschlag(std::move(punkt).fehler());
  auto a = verbindung.anweisung(
      "UPDATE eintraege SET eltern_id=?1, titel=?2, beschreibung=?3, stand=?4, "
      "naechster_schritt=?5, kategorie_id=?6, person_id=?7,\n"
      "prioritaet=?8, faellig=?9, link=?10, quelle=?11, iv_anzahl=?12, iv_einheit=?13, "
      "iv_berechnung=?14, iv_anker=?15,\n"
      "iv_pause_von=?16, iv_pause_bis=?17, iv_pausiert=?18, geaendert=?19, mess_name=?21, "
      "mess_einheit=?22 WHERE id=?20");
  if (!a) return fehlschlag(std::move(a).fehler());
  binden(a.wert(), s, -1);
  a->binden(19, zeit);
  a->binden(20, id);
  if (auto r = a->ausfuehren(); !r) return fehlschlag(std::move(r).fehler());
  if (termin_geaendert) {
    auto r = nach_terminaenderung(verbindung, alt, s.faellig, heute);
    if (!r) return fehlschlag(std::move(r).fehler());
  }
  if (eingabe.prioritaet && *eingabe.prioritaet != alt.prioritaet) {
    auto r = prioritaet_weitergeben(verbindung, id, *eingabe.prioritaet);
    if (!r) return fehlschlag(std::move(r).fehler());
  }
  if (eingabe.bestellung) {
    std::optional<Bestellung> b;
    if (*eingabe.bestellung) b = bestellung_fortschreiben(alt.bestellung, **eingabe.bestellung, heute);
    auto r = bestellung_schreiben(verbindung, id, b);
    if (!r) return fehlschlag(std::move(r).fehler());
  }
  auto neu = eintrag(verbindung, id, heute);
  if (!neu) return neu;
  if (auto r = punkt->freigeben(); !r) return fehlschlag(std::move(r).fehler());
  return neu;
}

}  // namespace kh_server::store
