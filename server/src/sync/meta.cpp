#include "sync/meta.h"

#include "gemeinsam/json.h"

namespace kh_server::sync {

namespace {

// A stored setting: its JSON value, or the text itself when it is not JSON.
kh_core::json::Wert gespeicherter_wert(const std::string& text) {
  auto w = kh_core::json::parsen(text);
  if (!w) return text;
  return kh_core::json::sortiert(w.wert());
}

}  // namespace

db::DbErgebnis<std::optional<std::string>> meta(db::Verbindung& verbindung,
                                                std::string_view schluessel) {
  return verbindung.erster_wert<std::string>("SELECT wert FROM sync_meta WHERE schluessel = ?1",
                                             schluessel);
}

db::DbErgebnis<void> meta_setzen(db::Verbindung& verbindung, std::string_view schluessel,
                                 std::string_view wert) {
  auto a = verbindung.anweisung("INSERT OR REPLACE INTO sync_meta(schluessel, wert) VALUES(?1, ?2)");
  KH_TRY(a);
  return a->binden_alle(schluessel, wert).ausfuehren();
}

db::DbErgebnis<void> meta_loeschen(db::Verbindung& verbindung, std::string_view schluessel) {
  auto a = verbindung.anweisung("DELETE FROM sync_meta WHERE schluessel = ?1");
  KH_TRY(a);
  return a->binden(1, schluessel).ausfuehren();
}

store::Ergebnis<kh_core::json::Wert> einstellungen_lesen(db::Verbindung& v) {
  auto a = v.anweisung("SELECT substr(schluessel, 4), wert FROM sync_meta WHERE schluessel LIKE 'ui:%'");
  KH_TRY(a);
  kh_core::json::Wert alle = kh_core::json::Wert::object();
  while (true) {
    auto s = a->schritt();
    KH_TRY(s);
    if (!s.wert()) break;
    auto name = a->spalte<std::string>(0);
    KH_TRY(name);
    auto wert = a->spalte<std::string>(1);
    KH_TRY(wert);
    alle[name.wert()] = gespeicherter_wert(wert.wert());  // a later row wins
  }
  kh_core::json::sortieren(alle);
  return alle;
}

store::Ergebnis<kh_core::json::Wert> einstellungen_setzen(db::Verbindung& v,
                                                          const kh_core::json::Wert& obj) {
  for (const auto& [name, wert] : obj.items()) {
    const std::string schluessel = "ui:" + name;
    auto r = wert.is_null()
                 ? meta_loeschen(v, schluessel)
                 : meta_setzen(v, schluessel, kh_core::json::schreiben(wert));
    KH_TRY(r);
  }
  return obj;
}

}  // namespace kh_server::sync
