#include "sync/meta.h"

namespace kh_server::sync {

db::DbErgebnis<std::optional<std::string>> meta(db::Verbindung& verbindung,
                                                std::string_view schluessel) {
  auto a = verbindung.anweisung("SELECT wert FROM sync_meta WHERE schluessel = ?1");
  if (!a) return kh_core::fehlschlag(std::move(a).fehler());
  a->binden(1, schluessel);
  auto s = a->schritt();
  if (!s) return kh_core::fehlschlag(std::move(s).fehler());
  if (!s.wert()) return std::optional<std::string>{};
  auto w = a->spalte<std::string>(0);
  if (!w) return kh_core::fehlschlag(std::move(w).fehler());
  return std::optional<std::string>{std::move(w).wert()};
}

db::DbErgebnis<void> meta_setzen(db::Verbindung& verbindung, std::string_view schluessel,
                                 std::string_view wert) {
  auto a = verbindung.anweisung("INSERT OR REPLACE INTO sync_meta(schluessel, wert) VALUES(?1, ?2)");
  if (!a) return kh_core::fehlschlag(std::move(a).fehler());
  return a->binden_alle(schluessel, wert).ausfuehren();
}

db::DbErgebnis<void> meta_loeschen(db::Verbindung& verbindung, std::string_view schluessel) {
  auto a = verbindung.anweisung("DELETE FROM sync_meta WHERE schluessel = ?1");
  if (!a) return kh_core::fehlschlag(std::move(a).fehler());
  return a->binden(1, schluessel).ausfuehren();
}

}  // namespace kh_server::sync
