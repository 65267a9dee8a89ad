#include "store/papierkorb.h"

#include <optional>
#include <string>

#include "store/eintrag_schreiben.h"
#include "store/hilfe.h"
#include "store/lesen.h"
#include "store/spaltenregeln.h"
#include "store/zeit.h"

namespace kh_server::store {

using kh_core::fehlschlag;

namespace {

// The status the entry goes back to: the one kept, "offen" when none was kept or the kept one
// is not a status to go back to (its column rule), which is then reported once.
db::DbErgebnis<std::string> status_vorher(db::Verbindung& verbindung, int64_t id) {
  static const Spaltenregel& REGEL = spaltenregel("eintraege", "status_vorher");
  auto a = verbindung.anweisung("SELECT status_vorher FROM eintraege WHERE id = ?1");
  KH_TRY(a);
  a->binden(1, id);
  auto s = a->schritt();
  KH_TRY(s);
  auto kept = a->spalte<std::optional<std::string>>(0);
  if (kept && kept.wert() && REGEL.erlaubt(*kept.wert())) return *kept.wert();
  if (!kept || kept.wert())
    unlesbar_melden("Eintrag", id, db::Fehler{db::Fehler::Art::Wert, 0, "status_vorher ist kein Status", {}});
  return std::string("offen");
}

}  // namespace

Ergebnis<Eintrag> in_papierkorb(db::Verbindung& verbindung, int64_t id, Datum heute) {
  auto e = eintrag(verbindung, id, heute);
  if (!e) return e;
  if (e->status == Status::Geloescht) return e;
  auto r = verbindung.ausfuehren_mit(
      "UPDATE eintraege SET status_vorher = status, status = 'geloescht', geloescht_am = ?1, "
      "geaendert = ?1 WHERE id = ?2",
      jetzt(), id);
  KH_TRY(r);
  return eintrag(verbindung, id, heute);
}

Ergebnis<Eintrag> wiederherstellen(db::Verbindung& verbindung, int64_t id, Datum heute) {
  auto e = eintrag(verbindung, id, heute);
  if (!e) return e;
  if (e->status != Status::Geloescht) return ungueltig("Der Eintrag liegt nicht im Papierkorb.");
  if (e->eltern_id) {
    // Brought back under a parent that is hidden in the trash, it would be in no view at all.
    auto verborgen = im_papierkorb_verborgen(verbindung, *e->eltern_id);
    KH_TRY(verborgen);
    if (verborgen.wert()) return ungueltig("Bitte zuerst den Hauptvorgang wiederherstellen.");
  }
  auto vorher = status_vorher(verbindung, id);
  KH_TRY(vorher);
  auto r = verbindung.ausfuehren_mit(
      "UPDATE eintraege SET status = ?3, status_vorher = NULL, geloescht_am = NULL, geaendert = ?1 "
      "WHERE id = ?2",
      jetzt(), id, vorher.wert());
  KH_TRY(r);
  return eintrag(verbindung, id, heute);
}

Ergebnis<void> endgueltig_loeschen(db::Verbindung& verbindung, int64_t id, Datum heute) {
  auto e = eintrag(verbindung, id, heute);
  KH_TRY(e);
  if (e->status != Status::Geloescht)
    return ungueltig("Endgültig löschen geht nur aus dem Papierkorb.");
  auto r = verbindung.ausfuehren_mit("DELETE FROM eintraege WHERE id = ?1", id);
  KH_TRY(r);
  return kh_core::Ok{};
}

}  // namespace kh_server::store
