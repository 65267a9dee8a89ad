#include "http/import_routen.h"

#include "laufzeit/mit.h"
#include "store/import.h"

namespace kh_server {

using kh_core::Datum;

// The job is a named local, not a temporary inside the co_await expression: GCC 12 destroys
// such temporaries twice when they own heap memory.
asio::awaitable<Antwort> import_vorschau(Anfrage a) {
  auto anfrage = json_koerper_nehmen<VorschauAnfrage>(a);
  if (!anfrage) co_return std::move(anfrage).fehler();
  auto job = [anfrage = std::move(anfrage).wert()](db::Verbindung& v, Datum heute) {
    return store::import_vorschau(v, anfrage.text, anfrage.dateiname, heute);
  };
  auto ergebnis = co_await mit(a.zustand, std::move(job));
  co_return antworten(ergebnis);
}

asio::awaitable<Antwort> importieren(Anfrage a) {
  auto eingabe = json_koerper_nehmen<store::ImportEingabe>(a);
  if (!eingabe) co_return std::move(eingabe).fehler();
  auto job = [eingabe = std::move(eingabe).wert()](db::Verbindung& v, Datum heute) mutable {
    return store::importieren(v, std::move(eingabe), heute);
  };
  auto ergebnis = co_await mit(a.zustand, std::move(job));
  co_return antworten(ergebnis);
}

}  // namespace kh_server

namespace kh_core::json {

FormErgebnis<kh_server::VorschauAnfrage> Leser<kh_server::VorschauAnfrage>::lesen(
    const Wert& w, const std::string& pfad) {
  auto o = Objekt::oeffnen(w, "VorschauAnfrage", {"dateiname", "text"}, pfad);
  if (!o) return fehlschlag(std::move(o).fehler());
  auto dateiname = o->pflicht<std::string>("dateiname");
  if (!dateiname) return fehlschlag(std::move(dateiname).fehler());
  auto text = o->pflicht<std::string>("text");
  if (!text) return fehlschlag(std::move(text).fehler());
  return kh_server::VorschauAnfrage{std::move(dateiname).wert(), std::move(text).wert()};
}

}  // namespace kh_core::json
