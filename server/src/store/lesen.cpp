#include "store/lesen.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "faelligkeit/faelligkeit.h"
#include "prioritaet/prioritaet.h"
#include "store/abstand.h"

namespace kh_server::store {

using kh_core::fehlschlag;
namespace iv = kh_core::intervall;

const std::string_view EINTRAG_SPALTEN =
    "e.id, e.uid, e.eltern_id, p.titel AS eltern_titel, e.titel, e.beschreibung, e.stand, "
    "e.naechster_schritt,\n"
    "    e.kategorie_id, e.person_id, e.prioritaet, e.faellig, e.zurueckgestellt_bis, e.link, "
    "e.quelle,\n"
    "    e.iv_anzahl, e.iv_einheit, e.iv_berechnung, e.iv_anker, e.iv_pause_von, e.iv_pause_bis, "
    "e.iv_pausiert,\n"
    "    e.status, e.erledigt_am, e.geloescht_am, e.erstellt, e.geaendert, k.eskalation_tage, "
    "e.mess_name, e.mess_einheit,\n"
    "    e.abstand_anzahl, e.abstand_einheit, e.bestellung,\n"
    "    (SELECT x.wert FROM erledigungen x WHERE x.eintrag_id = e.id AND x.rueckgaengig = 0 AND "
    "x.wert IS NOT NULL\n"
    "        ORDER BY x.datum DESC, x.id DESC LIMIT 1) AS letzter_wert,\n"
    "    (SELECT count(*) FROM eintraege u WHERE u.eltern_id = e.id AND u.status = 'offen') AS "
    "unterpunkte_offen,\n"
    "    EXISTS(SELECT 1 FROM eintraege u WHERE u.eltern_id = e.id AND u.abstand_anzahl IS NOT "
    "NULL AND u.status != 'geloescht') AS ist_stichtag,\n"
    "    CASE WHEN gp.id IS NOT NULL THEN 2 WHEN p.id IS NOT NULL THEN 1 ELSE 0 END AS ebene\n"
    "    FROM eintraege e\n"
    "    LEFT JOIN eintraege p ON p.id = e.eltern_id\n"
    "    LEFT JOIN eintraege gp ON gp.id = p.eltern_id\n"
    "    LEFT JOIN kategorien k ON k.id = e.kategorie_id";

namespace {

// Result positions of EINTRAG_SPALTEN. Every entry query starts its select list with it, so the
// positions are fixed; reading by position keeps the list query free of name look-ups per row.
enum Sp : int {
  kId, kUid, kElternId, kElternTitel, kTitel, kBeschreibung, kStand, kNaechsterSchritt,
  kKategorieId, kPersonId, kPrioritaet, kFaellig, kZurueckgestelltBis, kLink, kQuelle,
  kIvAnzahl, kIvEinheit, kIvBerechnung, kIvAnker, kIvPauseVon, kIvPauseBis, kIvPausiert,
  kStatus, kErledigtAm, kGeloeschtAm, kErstellt, kGeaendert, kEskalationTage, kMessName,
  kMessEinheit, kAbstandAnzahl, kAbstandEinheit, kBestellung, kLetzterWert, kUnterpunkteOffen,
  kIstStichtag, kEbene, kSpaltenZahl
};

template <class T>
struct ist_optional : std::false_type {};
template <class T>
struct ist_optional<std::optional<T>> : std::true_type {
  using innen = T;
};

std::string_view text_von(sqlite3_stmt* s, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))};
}

// The value of column `i` when it has the form the strict read of the database layer accepts
// for T (`typ` is its storage class, not NULL); none otherwise.
template <class T>
std::optional<T> gewohnter_wert(sqlite3_stmt* s, int i, int typ) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (typ == SQLITE_TEXT) return std::string(text_von(s, i));
  } else if constexpr (std::is_same_v<T, Datum>) {
    if (typ == SQLITE_TEXT) return Datum::lesen(text_von(s, i));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (typ == SQLITE_INTEGER) return sqlite3_column_int64(s, i) != 0;
  } else if constexpr (std::is_integral_v<T>) {
    if (typ == SQLITE_INTEGER) {
      const sqlite3_int64 v = sqlite3_column_int64(s, i);
      if (std::in_range<T>(v)) return static_cast<T>(v);
    }
  } else {
    static_assert(std::is_same_v<T, double>, "type cannot be read from a column");
    if (typ == SQLITE_FLOAT) return sqlite3_column_double(s, i);
    if (typ == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(s, i));
  }
  return std::nullopt;
}

// Column `i` of the current row as T (see db::Anweisung::spalte). The row reader reads some
// 37 columns of every listed entry, so the usual case is taken with one look at the storage
// class; any other value goes to the strict read, which names the fault.
template <class T>
db::DbErgebnis<T> spalte(const db::Anweisung& zeile, int i) {
  sqlite3_stmt* s = zeile.roh();
  const int typ = sqlite3_column_type(s, i);
  if constexpr (ist_optional<T>::value) {
    if (typ == SQLITE_NULL) return T{};
    using Innen = typename ist_optional<T>::innen;
    if (auto w = gewohnter_wert<Innen>(s, i, typ)) return T{std::move(*w)};
  } else if (typ != SQLITE_NULL) {
    if (auto w = gewohnter_wert<T>(s, i, typ)) return std::move(*w);
  }
  return zeile.spalte<T>(i);
}

// A text column that is only mapped or parsed, not kept: a view into the row, valid until the
// statement moves on. NULL and other storage classes fail as the strict text read does.
db::DbErgebnis<std::optional<std::string_view>> text_sicht(const db::Anweisung& zeile, int i,
                                                           bool null_erlaubt) {
  sqlite3_stmt* s = zeile.roh();
  const int typ = sqlite3_column_type(s, i);
  if (typ == SQLITE_TEXT) return std::optional<std::string_view>(text_von(s, i));
  if (typ == SQLITE_NULL && null_erlaubt) return std::optional<std::string_view>{};
  // Never a text here, so the strict read fails and says why.
  auto strikt = zeile.spalte<std::string>(i);
  if (!strikt) return fehlschlag(std::move(strikt).fehler());
  return fehlschlag(db::Fehler{db::Fehler::Art::Typ, 0, "unreadable text column", {}});
}

// Reads column `i` of the row into `ziel`, or leaves the function with the column's error.
#define KH_SPALTE(ziel, typ, i)                            \
  do {                                                     \
    auto r_ = spalte<typ>(zeile, i);                       \
    if (!r_) return fehlschlag(std::move(r_).fehler());    \
    ziel = std::move(r_).wert();                           \
  } while (0)

// The same for a text that is only looked at (see text_sicht); `ziel` is a string_view.
#define KH_TEXT(ziel, i)                                   \
  do {                                                     \
    auto r_ = text_sicht(zeile, i, false);                 \
    if (!r_) return fehlschlag(std::move(r_).fehler());    \
    ziel = *r_.wert();                                     \
  } while (0)

iv::Einheit einheit_aus_spalte(std::string_view t) {
  if (t == "tage") return iv::Einheit::Tage;
  if (t == "wochen") return iv::Einheit::Wochen;
  if (t == "jahre") return iv::Einheit::Jahre;
  return iv::Einheit::Monate;
}

Status status_aus_spalte(std::string_view t) {
  if (t == "erledigt") return Status::Erledigt;
  if (t == "geloescht") return Status::Geloescht;
  return Status::Offen;
}

db::DbErgebnis<std::optional<IntervallDaten>> intervall_lesen(const db::Anweisung& zeile) {
  std::optional<uint32_t> anzahl;
  KH_SPALTE(anzahl, std::optional<uint32_t>, kIvAnzahl);
  if (!anzahl) return std::optional<IntervallDaten>{};
  IntervallDaten d;
  d.anzahl = *anzahl;
  std::string_view einheit, berechnung;
  KH_TEXT(einheit, kIvEinheit);
  KH_TEXT(berechnung, kIvBerechnung);
  d.einheit = einheit_aus_spalte(einheit);
  d.berechnung = berechnung == "ab_erledigung" ? iv::Berechnung::AbErledigung
                                               : iv::Berechnung::FixAbFaelligkeit;
  std::optional<uint32_t> von, bis;
  KH_SPALTE(von, std::optional<uint32_t>, kIvPauseVon);
  KH_SPALTE(bis, std::optional<uint32_t>, kIvPauseBis);
  if (von && bis) d.saisonpause = iv::Saisonpause{*von, *bis};
  KH_SPALTE(d.anker, std::optional<Datum>, kIvAnker);
  KH_SPALTE(d.pausiert, bool, kIvPausiert);
  return std::optional<IntervallDaten>{std::move(d)};
}

// Due-ness, effective priority and days overdue (all three only for an active entry that is no
// reference date; a reference date's own date only anchors its sub-items).
db::DbErgebnis<bool> faelligkeit_ableiten(const db::Anweisung& zeile, Eintrag& e, Datum heute) {
  bool pausiert = e.intervall && e.intervall->pausiert;
  bool aktiv = e.status == Status::Offen && !pausiert;
  e.wirksame_prioritaet = e.prioritaet;
  e.tage_ueberfaellig = 0;
  if (!aktiv) {
    e.gruppe.reset();
  } else if (e.stichtag) {
    e.gruppe = kh_core::faelligkeit::Gruppe::OhneTermin;
  } else {
    std::optional<uint32_t> eskalation;
    KH_SPALTE(eskalation, std::optional<uint32_t>, kEskalationTage);
    e.gruppe = kh_core::faelligkeit::gruppe(e.faellig, e.zurueckgestellt_bis, heute);
    e.wirksame_prioritaet =
        kh_core::prioritaet::eskalation(e.prioritaet, e.faellig, eskalation, heute);
    int64_t tage = kh_core::faelligkeit::tage_ueberfaellig(e.faellig, heute);
    e.tage_ueberfaellig = static_cast<uint32_t>(
        std::min<int64_t>(tage, std::numeric_limits<uint32_t>::max()));
  }
  return true;
}

db::DbErgebnis<bool> messwert_lesen(const db::Anweisung& zeile, Eintrag& e) {
  std::optional<std::string> name;
  KH_SPALTE(name, std::optional<std::string>, kMessName);
  if (!name) return true;
  // An unreadable unit is the empty unit, never an error.
  auto einheit = spalte<std::optional<std::string>>(zeile, kMessEinheit);
  e.messwert = Messwert{std::move(*name), einheit && einheit.wert() ? *einheit.wert() : ""};
  return true;
}

db::DbErgebnis<bool> rest_lesen(const db::Anweisung& zeile, Eintrag& e) {
  KH_SPALTE(e.id, int64_t, kId);
  KH_SPALTE(e.uid, std::string, kUid);
  KH_SPALTE(e.eltern_id, std::optional<int64_t>, kElternId);
  KH_SPALTE(e.eltern_titel, std::optional<std::string>, kElternTitel);
  KH_SPALTE(e.titel, std::string, kTitel);
  KH_SPALTE(e.beschreibung, std::string, kBeschreibung);
  KH_SPALTE(e.stand, std::string, kStand);
  KH_SPALTE(e.naechster_schritt, std::string, kNaechsterSchritt);
  KH_SPALTE(e.kategorie_id, std::optional<int64_t>, kKategorieId);
  KH_SPALTE(e.person_id, std::optional<int64_t>, kPersonId);
  KH_SPALTE(e.link, std::optional<std::string>, kLink);
  KH_SPALTE(e.quelle, std::string, kQuelle);
  auto m = messwert_lesen(zeile, e);
  if (!m) return fehlschlag(std::move(m).fehler());
  KH_SPALTE(e.letzter_wert, std::optional<double>, kLetzterWert);
  KH_SPALTE(e.erledigt_am, std::optional<Datum>, kErledigtAm);
  KH_SPALTE(e.geloescht_am, std::optional<std::string>, kGeloeschtAm);
  auto bestellung = text_sicht(zeile, kBestellung, true);
  if (!bestellung) return fehlschlag(std::move(bestellung).fehler());
  if (bestellung.wert()) e.bestellung = bestellung_aus_text(*bestellung.wert());
  std::optional<int32_t> abstand_anzahl;
  KH_SPALTE(abstand_anzahl, std::optional<int32_t>, kAbstandAnzahl);
  auto abstand_einheit = text_sicht(zeile, kAbstandEinheit, true);
  if (!abstand_einheit) return fehlschlag(std::move(abstand_einheit).fehler());
  e.abstand = store::Abstand::aus(abstand_anzahl, abstand_einheit.wert());
  KH_SPALTE(e.unterpunkte_offen, int64_t, kUnterpunkteOffen);
  KH_SPALTE(e.ebene, uint8_t, kEbene);
  KH_SPALTE(e.erstellt, std::string, kErstellt);
  KH_SPALTE(e.geaendert, std::string, kGeaendert);
  return true;
}

}  // namespace

db::DbErgebnis<void> zeile(const db::Anweisung& zeile, Datum heute, Eintrag& e) {
  if (zeile.spalten_zahl() < kSpaltenZahl)
    return fehlschlag(db::Fehler{db::Fehler::Art::Fehlt, 0,
                                 "the row does not start with the entry columns", {}});
  auto intervall = intervall_lesen(zeile);
  if (!intervall) return fehlschlag(std::move(intervall).fehler());
  e.intervall = std::move(intervall).wert();
  std::string_view status, prioritaet;
  KH_TEXT(status, kStatus);
  KH_TEXT(prioritaet, kPrioritaet);
  e.status = status_aus_spalte(status);
  e.prioritaet = prioritaet == "hoch" ? kh_core::prioritaet::Prioritaet::Hoch
                                      : kh_core::prioritaet::Prioritaet::Normal;
  KH_SPALTE(e.faellig, std::optional<Datum>, kFaellig);
  KH_SPALTE(e.zurueckgestellt_bis, std::optional<Datum>, kZurueckgestelltBis);
  KH_SPALTE(e.stichtag, bool, kIstStichtag);
  auto f = faelligkeit_ableiten(zeile, e, heute);
  if (!f) return fehlschlag(std::move(f).fehler());
  auto r = rest_lesen(zeile, e);
  if (!r) return fehlschlag(std::move(r).fehler());
  e.tageslimit_erreicht = false;
  return {};
}

db::DbErgebnis<Eintrag> zeile(const db::Anweisung& zeile, Datum heute) {
  Eintrag e;
  auto r = store::zeile(zeile, heute, e);
  if (!r) return fehlschlag(std::move(r).fehler());
  return e;
}

Ergebnis<Eintrag> eintrag(db::Verbindung& verbindung, int64_t id, Datum heute) {
  auto a = verbindung.anweisung("SELECT " + std::string(EINTRAG_SPALTEN) + " WHERE e.id = ?1");
  if (!a) return fehlschlag(std::move(a).fehler());
  a->binden(1, id);
  auto s = a->schritt();
  if (!s) return fehlschlag(std::move(s).fehler());
  if (!s.wert()) return nicht_gefunden("Eintrag");
  auto e = zeile(a.wert(), heute);
  if (!e) return fehlschlag(std::move(e).fehler());
  return std::move(e).wert();
}

db::DbErgebnis<std::vector<Erledigung>> historie(db::Verbindung& verbindung, int64_t id) {
  auto a = verbindung.anweisung(
      "SELECT id, datum, faellig_war, naechster, person_id, notiz, rueckgaengig, wert "
      "FROM erledigungen WHERE eintrag_id = ?1 ORDER BY id DESC");
  if (!a) return fehlschlag(std::move(a).fehler());
  a->binden(1, id);
  std::vector<Erledigung> liste;
  for (;;) {
    auto s = a->schritt();
    if (!s) return fehlschlag(std::move(s).fehler());
    if (!s.wert()) break;
    const db::Anweisung& zeile = a.wert();
    Erledigung e;
    KH_SPALTE(e.id, int64_t, 0);
    KH_SPALTE(e.datum, Datum, 1);
    KH_SPALTE(e.faellig_war, std::optional<Datum>, 2);
    KH_SPALTE(e.naechster, std::optional<Datum>, 3);
    KH_SPALTE(e.person_id, std::optional<int64_t>, 4);
    KH_SPALTE(e.notiz, std::string, 5);
    KH_SPALTE(e.rueckgaengig, bool, 6);
    KH_SPALTE(e.wert, std::optional<double>, 7);
    liste.push_back(std::move(e));
  }
  return liste;
}

Ergebnis<EintragDetail> eintrag_detail(db::Verbindung& verbindung, int64_t id, Datum heute) {
  auto e = eintrag(verbindung, id, heute);
  if (!e) return fehlschlag(std::move(e).fehler());
  EintragDetail d;
  d.eintrag = std::move(e).wert();
  auto a = verbindung.anweisung(
      "SELECT " + std::string(EINTRAG_SPALTEN) +
      " WHERE e.eltern_id = ?1 AND e.status != 'geloescht'"
      " ORDER BY e.status, e.faellig IS NULL, e.faellig, e.id");
  if (!a) return fehlschlag(std::move(a).fehler());
  a->binden(1, id);
  for (;;) {
    auto s = a->schritt();
    if (!s) return fehlschlag(std::move(s).fehler());
    if (!s.wert()) break;
    auto u = zeile(a.wert(), heute);
    if (!u) return fehlschlag(std::move(u).fehler());
    d.unterpunkte.push_back(std::move(u).wert());
  }
  auto h = historie(verbindung, id);
  if (!h) return fehlschlag(std::move(h).fehler());
  d.historie = std::move(h).wert();
  return d;
}

}  // namespace kh_server::store
