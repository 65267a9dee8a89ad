#include "http/status_routen.h"

#include "gemeinsam/text.h"
#include "http/auftrag.h"
#include "http/start.h"
#include "store/zaehler.h"
#include "sync/meta.h"

namespace kh_server {

namespace {

// The body as one JSON object; a key given twice counts once, with its last value; keys sorted.
kh_core::Ergebnis<kh_core::json::Wert, Antwort> objekt_koerper(const Anfrage& a) {
  const std::string_view text = a.koerper ? std::string_view(*a.koerper) : std::string_view();
  auto w = kh_core::json::parsen_koerper(text);
  if (!w) return kh_core::fehlschlag(json_syntax_abweisung(w.fehler().text()));
  if (!kh_core::json::ist_objekt(w.wert()))
    return kh_core::fehlschlag(
        json_form_abweisung(kh_core::json::typfehler(w.wert(), "a map", "").text()));
  return kh_core::json::sortiert(w.wert());
}

}  // namespace

kh_core::json::Wert status_dokument(const Zustand& zustand) {
  using kh_core::json::Wert;
  Wert d = Wert::object();  // keys in ascending order, as the clients have always read them
  d["app"] = "kelmarheft";
  d["datenbank"] = zustand.datenbank_pfad
                       ? Wert(kh_core::text::gueltiges_utf8(zustand.datenbank_pfad->string()))
                       : Wert(nullptr);
  d["heute"] = heute().text();
  d["schema"] = 8;
  d["version"] = SERVER_VERSION;
  return d;
}

asio::awaitable<Antwort> status(Anfrage anfrage) {
  co_return json_antwort(status_dokument(anfrage.zustand));
}

asio::awaitable<Antwort> zaehler_lesen(Anfrage anfrage) {
  return beantworten(std::move(anfrage), [](db::Verbindung& v, kh_core::Datum heute, int64_t) {
    return store::zaehler(v, heute);
  });
}

asio::awaitable<Antwort> geraet_lesen(Anfrage anfrage) {
  return beantworten(std::move(anfrage), [](db::Verbindung& v, kh_core::Datum, int64_t) {
    return sync::einstellungen_lesen(v);
  });
}

asio::awaitable<Antwort> geraet_setzen(Anfrage anfrage) {
  return beantworten(std::move(anfrage), objekt_koerper,
                     [](db::Verbindung& v, kh_core::Datum, int64_t, const kh_core::json::Wert& o) {
                       return sync::einstellungen_setzen(v, o);
                     });
}

}  // namespace kh_server
