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

store::Ergebnis<kh_core::json::Wert> einstellungen_lesen(db::Verbindung& v) {
  static constexpr std::string_view SPALTEN[] = {"name", "wert"};
  auto a = v.anweisung("SELECT substr(schluessel, 4) AS name, wert FROM sync_meta WHERE schluessel LIKE 'ui:%'");
  KH_TRY(a);
  kh_core::json::Wert alle = kh_core::json::Wert::object();
  KH_TRY(a->fuer_jede_zeile(SPALTEN, [&](const db::Anweisung& z) -> db::DbErgebnis<void> {
    auto name = z.spalte<std::string>(0);
    KH_TRY(name);
    auto wert = z.spalte<std::string>(1);
    KH_TRY(wert);
    alle[name.wert()] = gespeicherter_wert(wert.wert());  // a later row wins
    return kh_core::Ok{};
  }));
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
