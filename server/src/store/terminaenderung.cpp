/*
 * Adjusts stored entries after an entry's due date changes. nach_terminaenderung first moves the
 * entry's qualifying direct sub-items to dates derived from the new date and their offsets. Then,
 * when the entry itself has an offset, it rewrites that offset from the difference between its new
 * date and its parent's due date. Each step uses its own statements on the caller's connection and
 * stops at the first database error.
 */
#include "store/terminaenderung.h"

#include <algorithm>
#include <string>
#include <vector>

#include "store/zeit.h"
#include "store/abstand.h"

namespace kh_server::store {

using kh_core::Datum;
using kh_core::fehlschlag;

namespace {

struct Unterpunkt {
  int64_t id;
  Abstand abstand;
};

// The open, non-recurring direct sub-items with a readable offset; rows whose offset cannot be
// read are left alone.
db::DbErgebnis<std::vector<Unterpunkt>> unterpunkte(db::Verbindung& v, int64_t eltern_id) {
  // Selects rows that are open, have an offset count and have no iv_anzahl, so they do not recur;
  // the unit may still be NULL and is checked per row.
  auto a = v.anweisung(
      "SELECT id, abstand_anzahl, abstand_einheit FROM eintraege\n"
      "WHERE eltern_id = ?1 AND status = 'offen' AND abstand_anzahl IS NOT NULL AND iv_anzahl IS "
      "NULL");
  KH_TRY(a);
  a->binden(1, eltern_id);
  std::vector<Unterpunkt> liste;
  KH_TRY(a->fuer_jede_zeile([&](const db::Anweisung& z) -> db::DbErgebnis<void> {
    auto id = z.spalte<int64_t>(0);
    KH_TRY(id);
    auto anzahl = z.spalte<std::optional<int32_t>>(1);
    auto einheit = z.spalte<std::optional<std::string>>(2);
    // A count or unit that cannot be read, or a NULL unit, skips the row instead of failing the
    // whole move.
    if (!anzahl || !einheit || !einheit.wert()) return {};
    if (auto ab = Abstand::aus(anzahl.wert(), std::string_view(*einheit.wert())))
      liste.push_back(Unterpunkt{id.wert(), *ab});
    return {};
  }));
  return liste;
}

db::DbErgebnis<void> unterpunkte_verschieben(db::Verbindung& v, int64_t eltern_id, Datum neu,
                                             Datum heute) {
  auto liste = unterpunkte(v, eltern_id);
  KH_TRY(liste);
  if (liste->empty()) return kh_core::Ok{};
  auto a = v.anweisung(
      "UPDATE eintraege SET faellig = ?1, zurueckgestellt_bis = NULL, geaendert = ?2 WHERE id = ?3");
  KH_TRY(a);
  // One time stamp serves every row updated here.
  std::string zeit = store::jetzt_rfc3339();
  for (const Unterpunkt& u : liste.wert()) {
    a->zuruecksetzen();
    // Postponement is cleared, and the date the offset gives from the new date is clamped to
    // today. When that derived date falls two days before today, the sub-item becomes due today.
    a->binden_alle(std::max(u.abstand.ab(neu), heute), zeit, u.id);
    if (auto r = a->ausfuehren(); !r) return r;
  }
  return kh_core::Ok{};
}

db::DbErgebnis<std::optional<Datum>> faellig_von(db::Verbindung& v, int64_t id) {
  auto a = v.anweisung("SELECT faellig FROM eintraege WHERE id = ?1");
  KH_TRY(a);
  a->binden(1, id);
  auto s = a->schritt();
  KH_TRY(s);
  if (!s.wert()) return std::optional<Datum>{};
  return a->spalte<std::optional<Datum>>(0);
}

// The entry's own offset from its parent's due date: whole weeks as weeks, else days.
std::optional<Abstand> neuer_abstand(std::optional<Datum> neu, std::optional<Datum> eltern) {
  // Without a new date or a parent due date there is no offset, and the caller then writes NULL to
  // both columns.
  if (!neu || !eltern) return std::nullopt;
  auto tage = static_cast<int32_t>(kh_core::tage_zwischen(*eltern, *neu));
  // For example, 14 days gives 2 weeks, 10 days stays 10 days, and 0 stays 0 days.
  if (tage != 0 && tage % 7 == 0) return Abstand{tage / 7, AbstandEinheit::Wochen};
  return Abstand{tage, AbstandEinheit::Tage};
}

db::DbErgebnis<void> abstand_neu_rechnen(db::Verbindung& v, const store::Eintrag& vorher,
                                         std::optional<Datum> neu) {
  std::optional<Datum> eltern;
  if (vorher.eltern_id) {
    auto f = faellig_von(v, *vorher.eltern_id);
    KH_TRY(f);
    eltern = f.wert();
  }
  auto abstand = neuer_abstand(neu, eltern);
  auto a = v.anweisung(
      "UPDATE eintraege SET abstand_anzahl = ?1, abstand_einheit = ?2 WHERE id = ?3");
  KH_TRY(a);
  a->binden(1, abstand ? std::optional<int32_t>(abstand->anzahl) : std::nullopt);
  a->binden(2, abstand ? std::optional<std::string_view>(text(abstand->einheit)) : std::nullopt);
  a->binden(3, vorher.id);
  return a->ausfuehren();
}

}  // namespace

store::Ergebnis<void> nach_terminaenderung(db::Verbindung& verbindung, const store::Eintrag& vorher,
                                           std::optional<Datum> neu, Datum heute) {
  if (neu) {
    auto r = unterpunkte_verschieben(verbindung, vorher.id, *neu, heute);
    KH_TRY(r);
  }
  if (vorher.abstand) {
    auto r = abstand_neu_rechnen(verbindung, vorher, neu);
    KH_TRY(r);
  }
  return kh_core::Ok{};
}

}  // namespace kh_server::store
