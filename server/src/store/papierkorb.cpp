#include "store/papierkorb.h"

#include <string>

#include "store/lesen.h"
#include "store/zeit.h"

namespace kh_server::store {

using kh_core::fehlschlag;

namespace {

db::DbErgebnis<void> ausfuehren(db::Verbindung& v, std::string_view sql, const std::string& zeit,
                                int64_t id) {
  auto a = v.anweisung(sql);
  if (!a) return fehlschlag(std::move(a).fehler());
  a->binden_alle(zeit, id);
  return a->ausfuehren();
}

// The status text of an entry row; none when there is no such row.
db::DbErgebnis<std::optional<std::string>> status_von(db::Verbindung& v, int64_t id) {
  auto a = v.anweisung("SELECT status FROM eintraege WHERE id = ?1");
  if (!a) return fehlschlag(std::move(a).fehler());
  a->binden(1, id);
  auto s = a->schritt();
  if (!s) return fehlschlag(std::move(s).fehler());
  if (!s.wert()) return std::optional<std::string>{};
  auto t = a->spalte<std::string>(0);
  if (!t) return fehlschlag(std::move(t).fehler());
  return std::optional<std::string>{std::move(t).wert()};
}

}  // namespace

Ergebnis<Eintrag> in_papierkorb(db::Verbindung& verbindung, int64_t id, Datum heute) {
  auto e = eintrag(verbindung, id, heute);
  if (!e) return e;
  if (e->status == Status::Geloescht) return e;
  auto r = ausfuehren(verbindung,
                      "UPDATE eintraege SET status_vorher = status, status = 'geloescht', "
                      "geloescht_am = ?1, geaendert = ?1 WHERE id = ?2",
                      jetzt(), id);
  if (!r) return fehlschlag(std::move(r).fehler());
  return eintrag(verbindung, id, heute);
}

Ergebnis<Eintrag> wiederherstellen(db::Verbindung& verbindung, int64_t id, Datum heute) {
  auto e = eintrag(verbindung, id, heute);
  if (!e) return e;
  if (e->status != Status::Geloescht) return ungueltig("Der Eintrag liegt nicht im Papierkorb.");
  if (e->eltern_id) {
    auto eltern = status_von(verbindung, *e->eltern_id);
    if (!eltern) return fehlschlag(std::move(eltern).fehler());
    if (eltern.wert() == std::optional<std::string>("geloescht"))
      return ungueltig("Bitte zuerst den Hauptvorgang wiederherstellen.");
  }
  auto r = ausfuehren(verbindung,
                      "UPDATE eintraege SET status = coalesce(status_vorher, 'offen'), "
                      "status_vorher = NULL, geloescht_am = NULL, geaendert = ?1 WHERE id = ?2",
                      jetzt(), id);
  if (!r) return fehlschlag(std::move(r).fehler());
  return eintrag(verbindung, id, heute);
}

Ergebnis<void> endgueltig_loeschen(db::Verbindung& verbindung, int64_t id, Datum heute) {
  auto e = eintrag(verbindung, id, heute);
  if (!e) return fehlschlag(std::move(e).fehler());
  if (e->status != Status::Geloescht)
    return ungueltig("Endgültig löschen geht nur aus dem Papierkorb.");
  auto a = verbindung.anweisung("DELETE FROM eintraege WHERE id = ?1");
  if (!a) return fehlschlag(std::move(a).fehler());
  a->binden(1, id);
  auto r = a->ausfuehren();
  if (!r) return fehlschlag(std::move(r).fehler());
  return kh_core::Ok{};
}

}  // namespace kh_server::store
