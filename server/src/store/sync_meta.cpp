/*
 * Reads, writes and deletes rows of the sync_meta key-value table. Each function prepares one
 * statement on the caller's connection and returns either that statement's result or its
 * preparation error.
 */
#include "store/sync_meta.h"

namespace kh_server::store {

db::DbErgebnis<std::optional<std::string>> meta(db::Verbindung& verbindung,
                                                std::string_view schluessel) {
  return verbindung.erster_wert<std::string>("SELECT wert FROM sync_meta WHERE schluessel = ?1",
                                             schluessel);
}

db::DbErgebnis<void> meta_setzen(db::Verbindung& verbindung, std::string_view schluessel,
                                 std::string_view wert) {
  // INSERT OR REPLACE replaces a row that collides on a uniqueness constraint instead of failing;
  // ?1 and ?2 are bound in argument order.
  auto a = verbindung.anweisung("INSERT OR REPLACE INTO sync_meta(schluessel, wert) VALUES(?1, ?2)");
  KH_TRY(a);
  return a->binden_alle(schluessel, wert).ausfuehren();
}

db::DbErgebnis<void> meta_loeschen(db::Verbindung& verbindung, std::string_view schluessel) {
  auto a = verbindung.anweisung("DELETE FROM sync_meta WHERE schluessel = ?1");
  KH_TRY(a);
  return a->binden(1, schluessel).ausfuehren();
}

db::DbErgebnis<void> einstellung_loeschen(db::Verbindung& verbindung, std::string_view name) {
  // The one parameter ?1 appears in all four spellings, so a single binding covers them: for name
  // "theme" the rows "ui:theme", "UI:theme", "Ui:theme" and "uI:theme" go.
  auto a = verbindung.anweisung(
      "DELETE FROM sync_meta "
      "WHERE schluessel IN ('ui:' || ?1, 'UI:' || ?1, 'Ui:' || ?1, 'uI:' || ?1)");
  KH_TRY(a);
  return a->binden(1, name).ausfuehren();
}

}  // namespace kh_server::store
