#include "store/lesen.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <set>

#include <spdlog/spdlog.h>

#include "faelligkeit/faelligkeit.h"
#include "gemeinsam/gesperrt.h"
#include "prioritaet/prioritaet.h"
#include "store/abstand.h"
#include "store/spaltenregeln.h"

namespace kh_server::store {

using kh_core::fehlschlag;
namespace iv = kh_core::intervall;

#define STICHTAG_UNTERPUNKT_SQL "u.abstand_anzahl IS NOT NULL AND u.status != 'geloescht'"

const std::string_view STICHTAG_UNTERPUNKT = STICHTAG_UNTERPUNKT_SQL;

#define EINTRAG_QUELLE_SQL                             \
  "FROM eintraege e\n"                                 \
  "    LEFT JOIN eintraege p ON p.id = e.eltern_id\n"  \
  "    LEFT JOIN eintraege gp ON gp.id = p.eltern_id\n" \
  "    LEFT JOIN kategorien k ON k.id = e.kategorie_id"

const std::string_view EINTRAG_QUELLE = EINTRAG_QUELLE_SQL;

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
    "    EXISTS(SELECT 1 FROM eintraege u WHERE u.eltern_id = e.id AND " STICHTAG_UNTERPUNKT_SQL
    ") AS ist_stichtag,\n"
    "    CASE WHEN gp.id IS NOT NULL THEN 2 WHEN p.id IS NOT NULL THEN 1 ELSE 0 END AS ebene\n"
    "    " EINTRAG_QUELLE_SQL;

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

// The result names of EINTRAG_SPALTEN, position by position: the reader checks the statement
// against them (once per prepared statement, in every build), so a column added to the list in
// one place only cannot shift the reading.
constexpr std::string_view SPALTEN_NAMEN[] = {
    "id", "uid", "eltern_id", "eltern_titel", "titel", "beschreibung", "stand",
    "naechster_schritt", "kategorie_id", "person_id", "prioritaet", "faellig",
    "zurueckgestellt_bis", "link", "quelle", "iv_anzahl", "iv_einheit", "iv_berechnung",
    "iv_anker", "iv_pause_von", "iv_pause_bis", "iv_pausiert", "status", "erledigt_am",
    "geloescht_am", "erstellt", "geaendert", "eskalation_tage", "mess_name", "mess_einheit",
    "abstand_anzahl", "abstand_einheit", "bestellung", "letzter_wert", "unterpunkte_offen",
    "ist_stichtag", "ebene"};
static_assert(std::size(SPALTEN_NAMEN) == kSpaltenZahl);

// Set while a row that failed the strict read is read again: every value the reader refuses is
// then taken as absent (NULL, zero, the empty text) instead of failing the row.
thread_local bool nachsicht = false;

class Nachsicht {
 public:
  Nachsicht() { nachsicht = true; }
  ~Nachsicht() { nachsicht = false; }
  Nachsicht(const Nachsicht&) = delete;
  Nachsicht& operator=(const Nachsicht&) = delete;
};

// A column's value, taken once: each sqlite3_column_* call enters and leaves the connection's
// state, while reading the value itself is plain.
struct Feld {
  sqlite3_value* wert;
  int typ;
};

Feld feld(sqlite3_stmt* s, int i) {
  sqlite3_value* w = sqlite3_column_value(s, i);
  return {w, sqlite3_value_type(w)};
}

std::string_view text_von(sqlite3_value* w) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(w));
  return {p, static_cast<std::size_t>(sqlite3_value_bytes(w))};
}

std::string_view text_von(sqlite3_stmt* s, int i) { return text_von(sqlite3_column_value(s, i)); }

// The value of column `i` when it has the form the strict read of the database layer accepts
// for T (`typ` is its storage class, not NULL); none otherwise.
template <class T>
std::optional<T> gewohnter_wert(Feld f) {
  const int typ = f.typ;
  if constexpr (std::is_same_v<T, std::string>) {
    if (typ == SQLITE_TEXT) return std::string(text_von(f.wert));
  } else if constexpr (std::is_same_v<T, Datum>) {
    if (typ == SQLITE_TEXT) return Datum::lesen(text_von(f.wert));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (typ == SQLITE_INTEGER) return sqlite3_value_int64(f.wert) != 0;
  } else if constexpr (std::is_integral_v<T>) {
    if (typ == SQLITE_INTEGER) {
      const sqlite3_int64 v = sqlite3_value_int64(f.wert);
      if (std::in_range<T>(v)) return static_cast<T>(v);
    }
  } else {
    static_assert(std::is_same_v<T, double>, "type cannot be read from a column");
    if (typ == SQLITE_FLOAT) return sqlite3_value_double(f.wert);
    if (typ == SQLITE_INTEGER) return static_cast<double>(sqlite3_value_int64(f.wert));
  }
  return std::nullopt;
}

// Column `i` of the current row as T (see db::Anweisung::spalte). The row reader reads some
// 37 columns of every listed entry, so the usual case is taken with one look at the storage
// class; any other value goes to the strict read, which names the fault.
template <class T>
db::DbErgebnis<T> spalte(const db::Anweisung& zeile, int i) {
  const Feld f = feld(zeile.roh(), i);
  if constexpr (db::ist_optional<T>::value) {
    if (f.typ == SQLITE_NULL) return T{};
    using Innen = typename db::ist_optional<T>::innen;
    if (auto w = gewohnter_wert<Innen>(f)) return T{std::move(*w)};
  } else if (f.typ != SQLITE_NULL) {
    if (auto w = gewohnter_wert<T>(f)) return std::move(*w);
  }
  auto streng = zeile.spalte<T>(i);
  if constexpr (std::is_default_constructible_v<T>) {
    if (!streng && nachsicht) return T{};
  }
  return streng;
}

// A text column into `ziel`, reusing its storage: a list read into one record row after row
// allocates nothing for texts that fit. Other storage classes take the strict read.
db::DbErgebnis<void> text_in(const db::Anweisung& zeile, int i, std::string& ziel) {
  const Feld f = feld(zeile.roh(), i);
  if (f.typ == SQLITE_TEXT) {
    ziel.assign(text_von(f.wert));
    return {};
  }
  KH_TRY_SETZEN(ziel, spalte<std::string>(zeile, i));
  return {};
}

// The same for a text column that may be NULL.
db::DbErgebnis<void> text_in(const db::Anweisung& zeile, int i, std::optional<std::string>& ziel) {
  const Feld f = feld(zeile.roh(), i);
  if (f.typ == SQLITE_NULL) {
    ziel.reset();
    return {};
  }
  if (f.typ == SQLITE_TEXT) {
    if (ziel)
      ziel->assign(text_von(f.wert));
    else
      ziel.emplace(text_von(f.wert));
    return {};
  }
  KH_TRY_SETZEN(ziel, spalte<std::optional<std::string>>(zeile, i));
  return {};
}

// A text column that is only mapped or parsed, not kept: a view into the row, valid until the
// statement moves on. NULL and other storage classes fail as the strict text read does.
db::DbErgebnis<std::optional<std::string_view>> text_sicht(const db::Anweisung& zeile, int i,
                                                           bool null_erlaubt) {
  const Feld f = feld(zeile.roh(), i);
  if (f.typ == SQLITE_TEXT) return std::optional<std::string_view>(text_von(f.wert));
  if (f.typ == SQLITE_NULL && null_erlaubt) return std::optional<std::string_view>{};
  if (nachsicht) return null_erlaubt ? std::optional<std::string_view>{} : std::optional<std::string_view>("");
  // Never a text here, so the strict read fails and says why.
  auto strikt = zeile.spalte<std::string>(i);
  KH_TRY(strikt);
  return fehlschlag(db::Fehler{db::Fehler::Art::Typ, 0, "unreadable text column", {}});
}

// A text column that must hold a text, viewed as text_sicht does.
db::DbErgebnis<std::string_view> text_pflicht(const db::Anweisung& zeile, int i) {
  auto t = text_sicht(zeile, i, false);
  KH_TRY(t);
  return *t.wert();
}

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

// A count or month outside its column rule fails the strict read; the tolerant read takes the
// recurrence (for a count) or the season pause (for a month) as absent, so that changing the
// entry writes a recurrence the store accepts.
db::DbErgebnis<bool> nach_regel(std::optional<uint32_t>& wert, const Spaltenregel& regel) {
  if (!wert || regel.erlaubt(*wert)) return true;
  if (!nachsicht)
    return fehlschlag(db::Fehler{db::Fehler::Art::Bereich, 0,
                                 std::string(regel.spalte) + " " + std::to_string(*wert) + " außerhalb des erlaubten Bereichs", {}});
  wert.reset();
  return true;
}

db::DbErgebnis<std::optional<IntervallDaten>> intervall_lesen(const db::Anweisung& zeile) {
  static const Spaltenregel& ANZAHL = spaltenregel("eintraege", "iv_anzahl");
  static const Spaltenregel& VON = spaltenregel("eintraege", "iv_pause_von");
  static const Spaltenregel& BIS = spaltenregel("eintraege", "iv_pause_bis");
  std::optional<uint32_t> anzahl;
  KH_TRY_SETZEN(anzahl, spalte<std::optional<uint32_t>>(zeile, kIvAnzahl));
  KH_TRY(nach_regel(anzahl, ANZAHL));
  if (!anzahl) return std::optional<IntervallDaten>{};
  IntervallDaten d;
  d.anzahl = *anzahl;
  std::string_view einheit, berechnung;
  KH_TRY_SETZEN(einheit, text_pflicht(zeile, kIvEinheit));
  KH_TRY_SETZEN(berechnung, text_pflicht(zeile, kIvBerechnung));
  d.einheit = einheit_aus_spalte(einheit);
  d.berechnung = berechnung == "ab_erledigung" ? iv::Berechnung::AbErledigung
                                               : iv::Berechnung::FixAbFaelligkeit;
  std::optional<uint32_t> von, bis;
  KH_TRY_SETZEN(von, spalte<std::optional<uint32_t>>(zeile, kIvPauseVon));
  KH_TRY_SETZEN(bis, spalte<std::optional<uint32_t>>(zeile, kIvPauseBis));
  KH_TRY(nach_regel(von, VON));
  KH_TRY(nach_regel(bis, BIS));
  if (von && bis) d.saisonpause = iv::Saisonpause{*von, *bis};
  KH_TRY_SETZEN(d.anker, spalte<std::optional<Datum>>(zeile, kIvAnker));
  KH_TRY_SETZEN(d.pausiert, spalte<bool>(zeile, kIvPausiert));
  return std::optional<IntervallDaten>{std::move(d)};
}

// Due-ness, effective priority and days overdue, all three only for an active entry.
db::DbErgebnis<bool> faelligkeit_ableiten(const db::Anweisung& zeile, Eintrag& e, Datum heute) {
  const bool pausiert = e.intervall && e.intervall->pausiert;
  e.gruppe.reset();
  e.wirksame_prioritaet = e.prioritaet;
  e.tage_ueberfaellig = 0;
  if (e.status != Status::Offen || pausiert) return true;
  auto s = stand_lesen(zeile, kEskalationTage,
                       {e.faellig, e.zurueckgestellt_bis, e.prioritaet, e.stichtag}, heute);
  KH_TRY(s);
  e.gruppe = s->gruppe;
  e.wirksame_prioritaet = s->wirksam;
  e.tage_ueberfaellig = static_cast<uint32_t>(
      std::min<int64_t>(s->tage_ueberfaellig, std::numeric_limits<uint32_t>::max()));
  return true;
}

db::DbErgebnis<bool> messwert_lesen(const db::Anweisung& zeile, Eintrag& e) {
  sqlite3_stmt* s = zeile.roh();
  if (sqlite3_column_type(s, kMessName) == SQLITE_NULL) {
    e.messwert.reset();
    return true;
  }
  if (!e.messwert) e.messwert.emplace();
  KH_TRY(text_in(zeile, kMessName, e.messwert->name));
  // An unreadable unit is the empty unit, never an error.
  std::string& einheit = e.messwert->einheit;
  if (sqlite3_column_type(s, kMessEinheit) == SQLITE_TEXT) {
    einheit.assign(text_von(s, kMessEinheit));
  } else {
    auto strikt = spalte<std::optional<std::string>>(zeile, kMessEinheit);
    einheit = strikt && strikt.wert() ? *strikt.wert() : "";
  }
  return true;
}

db::DbErgebnis<bool> rest_lesen(const db::Anweisung& zeile, Eintrag& e) {
  KH_TRY_SETZEN(e.id, spalte<int64_t>(zeile, kId));
  KH_TRY(text_in(zeile, kUid, e.uid));
  KH_TRY_SETZEN(e.eltern_id, spalte<std::optional<int64_t>>(zeile, kElternId));
  KH_TRY(text_in(zeile, kElternTitel, e.eltern_titel));
  KH_TRY(text_in(zeile, kTitel, e.titel));
  KH_TRY(text_in(zeile, kBeschreibung, e.beschreibung));
  KH_TRY(text_in(zeile, kStand, e.stand));
  KH_TRY(text_in(zeile, kNaechsterSchritt, e.naechster_schritt));
  KH_TRY_SETZEN(e.kategorie_id, spalte<std::optional<int64_t>>(zeile, kKategorieId));
  KH_TRY_SETZEN(e.person_id, spalte<std::optional<int64_t>>(zeile, kPersonId));
  KH_TRY(text_in(zeile, kLink, e.link));
  KH_TRY(text_in(zeile, kQuelle, e.quelle));
  auto m = messwert_lesen(zeile, e);
  KH_TRY(m);
  KH_TRY_SETZEN(e.letzter_wert, spalte<std::optional<double>>(zeile, kLetzterWert));
  KH_TRY_SETZEN(e.erledigt_am, spalte<std::optional<Datum>>(zeile, kErledigtAm));
  KH_TRY(text_in(zeile, kGeloeschtAm, e.geloescht_am));
  auto bestellung = text_sicht(zeile, kBestellung, true);
  KH_TRY(bestellung);
  if (bestellung.wert())
    e.bestellung = bestellung_aus_text(*bestellung.wert());
  else
    e.bestellung.reset();
  std::optional<int32_t> abstand_anzahl;
  KH_TRY_SETZEN(abstand_anzahl, spalte<std::optional<int32_t>>(zeile, kAbstandAnzahl));
  auto abstand_einheit = text_sicht(zeile, kAbstandEinheit, true);
  KH_TRY(abstand_einheit);
  e.abstand = store::Abstand::aus(abstand_anzahl, abstand_einheit.wert());
  KH_TRY_SETZEN(e.unterpunkte_offen, spalte<int64_t>(zeile, kUnterpunkteOffen));
  KH_TRY_SETZEN(e.ebene, spalte<uint8_t>(zeile, kEbene));
  KH_TRY(text_in(zeile, kErstellt, e.erstellt));
  KH_TRY(text_in(zeile, kGeaendert, e.geaendert));
  return true;
}

}  // namespace

kh_core::prioritaet::Prioritaet prioritaet_aus_spalte(std::string_view text) {
  return text == "hoch" ? kh_core::prioritaet::Prioritaet::Hoch
                        : kh_core::prioritaet::Prioritaet::Normal;
}

db::DbErgebnis<kh_core::faelligkeit::Stand> stand_lesen(const db::Anweisung& zeile, int eskalation,
                                                        const kh_core::faelligkeit::Termine& termine,
                                                        Datum heute) {
  std::optional<uint32_t> eskalation_tage;
  if (kh_core::faelligkeit::eskalation_zaehlt(termine))
    KH_TRY_SETZEN(eskalation_tage, spalte<std::optional<uint32_t>>(zeile, eskalation));
  return kh_core::faelligkeit::stand(termine, eskalation_tage, heute);
}

namespace {

db::DbErgebnis<void> zeile_streng(const db::Anweisung& zeile, Datum heute, Eintrag& e) {
  auto intervall = intervall_lesen(zeile);
  KH_TRY(intervall);
  e.intervall = std::move(intervall).wert();
  std::string_view status, prioritaet;
  KH_TRY_SETZEN(status, text_pflicht(zeile, kStatus));
  KH_TRY_SETZEN(prioritaet, text_pflicht(zeile, kPrioritaet));
  e.status = status_aus_spalte(status);
  e.prioritaet = prioritaet_aus_spalte(prioritaet);
  KH_TRY_SETZEN(e.faellig, spalte<std::optional<Datum>>(zeile, kFaellig));
  KH_TRY_SETZEN(e.zurueckgestellt_bis, spalte<std::optional<Datum>>(zeile, kZurueckgestelltBis));
  KH_TRY_SETZEN(e.stichtag, spalte<bool>(zeile, kIstStichtag));
  auto f = faelligkeit_ableiten(zeile, e, heute);
  KH_TRY(f);
  auto r = rest_lesen(zeile, e);
  KH_TRY(r);
  e.tageslimit_erreicht = false;
  return {};
}

}  // namespace

void unlesbar_melden(std::string_view was, int64_t id, const db::Fehler& fehler) {
  static kh_core::Gesperrt<std::set<std::pair<std::string, int64_t>>> gemeldet;
  const bool neu = gemeldet.gesperrt([&](auto& schon) {
    return schon.size() >= 10000 || schon.emplace(std::string(was), id).second;
  });
  if (!neu) return;
  spdlog::warn("{} {}: gespeicherter Wert nicht lesbar ({}) – als leer gelesen.", was, id, fehler.kette());
}

db::DbErgebnis<void> zeile(const db::Anweisung& zeile, Datum heute, Eintrag& e) {
  KH_TRY(zeile.spalten_pruefen(SPALTEN_NAMEN));
  auto streng = zeile_streng(zeile, heute, e);
  if (streng) return streng;
  // A value the reader refuses (stored by an older version, or taken from a peer before foreign
  // values were checked) must not take down a list or block changing the entry: the row is read
  // again with such values taken as absent, and reported once.
  unlesbar_melden("Eintrag", sqlite3_column_int64(zeile.roh(), kId), streng.fehler());
  Nachsicht nachsichtig;
  return zeile_streng(zeile, heute, e);
}

db::DbErgebnis<Eintrag> zeile(const db::Anweisung& zeile, Datum heute) {
  Eintrag e;
  auto r = store::zeile(zeile, heute, e);
  KH_TRY(r);
  return e;
}

Ergebnis<Eintrag> eintrag(db::Verbindung& verbindung, int64_t id, Datum heute) {
  // Built once: every write reads its entry back, so the text is not put together each time.
  static const std::string sql = "SELECT " + std::string(EINTRAG_SPALTEN) + " WHERE e.id = ?1";
  auto a = verbindung.anweisung(sql);
  KH_TRY(a);
  a->binden(1, id);
  auto s = a->schritt();
  KH_TRY(s);
  if (!s.wert()) return nicht_gefunden("Eintrag");
  auto e = zeile(a.wert(), heute);
  KH_TRY(e);
  return std::move(e).wert();
}

namespace {

db::DbErgebnis<Erledigung> erledigung_lesen(const db::Anweisung& zeile) {
  Erledigung e;
  KH_TRY_SETZEN(e.id, spalte<int64_t>(zeile, 0));
  KH_TRY_SETZEN(e.datum, spalte<Datum>(zeile, 1));
  KH_TRY_SETZEN(e.faellig_war, spalte<std::optional<Datum>>(zeile, 2));
  KH_TRY_SETZEN(e.naechster, spalte<std::optional<Datum>>(zeile, 3));
  KH_TRY_SETZEN(e.person_id, spalte<std::optional<int64_t>>(zeile, 4));
  KH_TRY_SETZEN(e.notiz, spalte<std::string>(zeile, 5));
  KH_TRY_SETZEN(e.rueckgaengig, spalte<bool>(zeile, 6));
  KH_TRY_SETZEN(e.wert, spalte<std::optional<double>>(zeile, 7));
  return e;
}

}  // namespace

db::DbErgebnis<std::vector<Erledigung>> historie(db::Verbindung& verbindung, int64_t id) {
  auto a = verbindung.anweisung(
      "SELECT id, datum, faellig_war, naechster, person_id, notiz, rueckgaengig, wert "
      "FROM erledigungen WHERE eintrag_id = ?1 ORDER BY id DESC");
  KH_TRY(a);
  a->binden(1, id);
  std::vector<Erledigung> liste;
  KH_TRY(a->fuer_jede_zeile([&](const db::Anweisung& zeile) {
    auto e = erledigung_lesen(zeile);
    if (e) {
      liste.push_back(std::move(e).wert());
      return;
    }
    // A completion without a readable date cannot be shown: it is left out and reported.
    unlesbar_melden("Erledigung", sqlite3_column_int64(zeile.roh(), 0), e.fehler());
    Nachsicht nachsichtig;
    if (auto n = erledigung_lesen(zeile)) liste.push_back(std::move(n).wert());
  }));
  return liste;
}

Ergebnis<EintragDetail> eintrag_detail(db::Verbindung& verbindung, int64_t id, Datum heute) {
  auto e = eintrag(verbindung, id, heute);
  KH_TRY(e);
  EintragDetail d;
  d.eintrag = std::move(e).wert();
  auto a = verbindung.anweisung(
      "SELECT " + std::string(EINTRAG_SPALTEN) +
      " WHERE e.eltern_id = ?1 AND e.status != 'geloescht'"
      " ORDER BY e.status, e.faellig IS NULL, e.faellig, e.id");
  KH_TRY(a);
  a->binden(1, id);
  KH_TRY(a->fuer_jede_zeile([&](const db::Anweisung& z) -> db::DbErgebnis<void> {
    auto u = zeile(z, heute);
    KH_TRY(u);
    d.unterpunkte.push_back(std::move(u).wert());
    return {};
  }));
  auto h = historie(verbindung, id);
  KH_TRY(h);
  d.historie = std::move(h).wert();
  return d;
}

}  // namespace kh_server::store
