#include "http/status_routen.h"

#include <charconv>
#include <cstdint>

#include "db/schema.h"
#include "gemeinsam/text.h"
#include "http/auftrag.h"
#include "http/start.h"
#include "store/zaehler.h"
#include "sync/meta.h"

namespace kh_server {

namespace {

const char* const ZU_GROSS = "Die Geräte-Einstellungen sind zu groß: höchstens 1 MiB auf einmal.";

Antwort zu_gross() { return fehler_antwort(store::Fehler::ungueltig(ZU_GROSS)); }

// The body as one JSON object; a key given twice counts once, with its last value; keys sorted.
// The body is small (see geraet_vorpruefen), so it is read as a whole tree.
kh_core::Ergebnis<kh_core::json::Wert, Antwort> objekt_koerper(const Anfrage& a) {
  const std::string_view text = a.koerper ? std::string_view(*a.koerper) : std::string_view();
  if (text.size() > sync::EINSTELLUNGEN_BYTES_HOECHSTENS) return kh_core::fehlschlag(zu_gross());
  auto w = kh_core::json::parsen(text);
  if (!w) return kh_core::fehlschlag(json_syntax_abweisung(w.fehler().text()));
  if (!w->is_object())
    return kh_core::fehlschlag(
        json_form_abweisung(kh_core::json::typfehler(w.wert(), "a map", "").text()));
  kh_core::json::sortieren(w.wert());
  return std::move(w).wert();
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
  d["schema"] = db::SCHEMA_VERSION;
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
  // Only the rows are read under the connection lock; their text is written after it.
  auto job = [](db::Verbindung& v, kh_core::Datum) { return sync::einstellungen_zeilen(v); };
  auto zeilen = co_await mit(anfrage.zustand, std::move(job));
  if (!zeilen) co_return fehler_antwort(zeilen.fehler());
  co_return Antwort{200, {{"content-type", "application/json"}},
                    sync::einstellungen_text(std::move(zeilen).wert())};
}

asio::awaitable<std::optional<Antwort>> geraet_vorpruefen(const Anfrage& anfrage) {
  // A chunked body has no declared length; its size is checked once it is read.
  const std::string* laenge = anfrage.kopf("content-length");
  uint64_t n = 0;
  if (laenge && std::from_chars(laenge->data(), laenge->data() + laenge->size(), n).ec == std::errc() &&
      n > sync::EINSTELLUNGEN_BYTES_HOECHSTENS)
    co_return zu_gross();
  co_return std::nullopt;
}

asio::awaitable<Antwort> geraet_setzen(Anfrage anfrage) {
  return beantworten(std::move(anfrage), objekt_koerper,
                     [](db::Verbindung& v, kh_core::Datum, int64_t, const kh_core::json::Wert& o) {
                       return sync::einstellungen_setzen(v, o);
                     });
}

}  // namespace kh_server
