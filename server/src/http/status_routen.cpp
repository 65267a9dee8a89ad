#include "http/status_routen.h"

#include "laufzeit/mit.h"
#include "http/start.h"
#include "store/zaehler.h"
#include "sync/meta.h"

namespace kh_server {

namespace {

// A stored setting: its JSON value, or the text itself when it is not JSON.
nlohmann::json gespeicherter_wert(const std::string& text) {
  auto w = kh_core::json::parsen(text);
  if (!w) return text;
  return nlohmann::json::parse(w.wert().dump());
}

store::Ergebnis<nlohmann::json> einstellungen_lesen(db::Verbindung& v) {
  auto a = v.anweisung("SELECT substr(schluessel, 4), wert FROM sync_meta WHERE schluessel LIKE 'ui:%'");
  if (!a) return kh_core::fehlschlag(std::move(a).fehler());
  nlohmann::json alle = nlohmann::json::object();
  while (true) {
    auto s = a->schritt();
    if (!s) return kh_core::fehlschlag(std::move(s).fehler());
    if (!s.wert()) break;
    auto name = a->spalte<std::string>(0);
    if (!name) return kh_core::fehlschlag(std::move(name).fehler());
    auto wert = a->spalte<std::string>(1);
    if (!wert) return kh_core::fehlschlag(std::move(wert).fehler());
    alle[name.wert()] = gespeicherter_wert(wert.wert());  // a later row wins
  }
  return alle;
}

// Statement by statement, without a transaction: keys before a failure stay written.
store::Ergebnis<nlohmann::json> einstellungen_setzen(db::Verbindung& v, const nlohmann::json& obj) {
  for (const auto& [name, wert] : obj.items()) {
    const std::string schluessel = "ui:" + name;
    auto r = wert.is_null()
                 ? sync::meta_loeschen(v, schluessel)
                 : sync::meta_setzen(v, schluessel,
                                     wert.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!r) return kh_core::fehlschlag(std::move(r).fehler());
  }
  return obj;
}

// The body as one JSON object; a key given twice counts once, with its last value.
kh_core::Ergebnis<nlohmann::json, Antwort> objekt_koerper(const Anfrage& a) {
  auto w = kh_core::json::parsen(a.koerper ? *a.koerper : std::string());
  if (!w) return kh_core::fehlschlag(json_syntax_abweisung(w.fehler().text()));
  if (!w.wert().is_object())
    return kh_core::fehlschlag(
        json_form_abweisung(kh_core::json::typfehler(w.wert(), "a map", "").text()));
  nlohmann::json obj = nlohmann::json::object();
  for (const auto& [name, wert] : w.wert().items()) obj[name] = nlohmann::json::parse(wert.dump());
  return obj;
}

}  // namespace

nlohmann::json status_dokument(const Zustand& zustand) {
  nlohmann::json d;
  d["app"] = "kelmarheft";
  d["version"] = SERVER_VERSION;
  d["schema"] = 8;
  d["datenbank"] = zustand.datenbank_pfad
                       ? nlohmann::json(gueltiges_utf8(zustand.datenbank_pfad->string()))
                       : nlohmann::json(nullptr);
  d["heute"] = heute().text();
  return d;
}

asio::awaitable<Antwort> status(Anfrage anfrage) {
  co_return json_antwort(status_dokument(anfrage.zustand));
}

asio::awaitable<Antwort> zaehler_lesen(Anfrage anfrage) {
  auto job = [](db::Verbindung& v, kh_core::Datum heute) {
    return store::zaehler(v, heute);
  };
  auto r = co_await mit(anfrage.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<Antwort> geraet_lesen(Anfrage anfrage) {
  auto job = [](db::Verbindung& v, kh_core::Datum) {
    return einstellungen_lesen(v);
  };
  auto r = co_await mit(anfrage.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<Antwort> geraet_setzen(Anfrage anfrage) {
  auto obj = objekt_koerper(anfrage);
  if (!obj) co_return std::move(obj).fehler();
  auto job = [o = std::move(obj).wert()](
                                                        db::Verbindung& v, kh_core::Datum) {
    return einstellungen_setzen(v, o);
  };
  auto r = co_await mit(anfrage.zustand, std::move(job));
  co_return antworten(r);
}

}  // namespace kh_server
