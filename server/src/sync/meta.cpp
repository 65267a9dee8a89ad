#include "sync/meta.h"

#include "gemeinsam/json.h"

namespace kh_server::sync {

namespace {

// A stored setting: its JSON value, or the text itself when it is not JSON.
nlohmann::json gespeicherter_wert(const std::string& text) {
  auto w = kh_core::json::parsen(text);
  if (!w) return text;
  return nlohmann::json::parse(w.wert().dump());
}

}  // namespace

store::Ergebnis<nlohmann::json> einstellungen_lesen(db::Verbindung& v) {
  static constexpr std::string_view SPALTEN[] = {"name", "wert"};
  auto a = v.anweisung("SELECT substr(schluessel, 4) AS name, wert FROM sync_meta WHERE schluessel LIKE 'ui:%'");
  KH_TRY(a);
  nlohmann::json alle = nlohmann::json::object();
  KH_TRY(a->fuer_jede_zeile(SPALTEN, [&](const db::Anweisung& z) -> db::DbErgebnis<void> {
    auto name = z.spalte<std::string>(0);
    KH_TRY(name);
    auto wert = z.spalte<std::string>(1);
    KH_TRY(wert);
    alle[name.wert()] = gespeicherter_wert(wert.wert());  // a later row wins
    return kh_core::Ok{};
  }));
  return alle;
}

store::Ergebnis<nlohmann::json> einstellungen_setzen(db::Verbindung& v, const nlohmann::json& obj) {
  for (const auto& [name, wert] : obj.items()) {
    const std::string schluessel = "ui:" + name;
    auto r = wert.is_null()
                 ? meta_loeschen(v, schluessel)
                 : meta_setzen(v, schluessel,
                                     wert.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    KH_TRY(r);
  }
  return obj;
}

}  // namespace kh_server::sync
