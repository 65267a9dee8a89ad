/*
 * Serves the import preview and the import by handing each request to beantworten, with
 * json_koerper_nehmen as the body reader so the request's body string is released once parsed, and
 * a lambda that calls the store with the connection and the Datum it is given; the preview body's
 * reader below has a copying and a moving entry point.
 */
#include "http/import_routen.h"

#include "http/auftrag.h"
#include "store/import.h"

namespace kh_server {

using kh_core::Datum;

asio::awaitable<Antwort> import_vorschau(Anfrage a) {
  return beantworten(std::move(a), json_koerper_nehmen<VorschauAnfrage>,
                     [](db::Verbindung& v, Datum heute, int64_t, const VorschauAnfrage& anfrage) {
                       return store::import_vorschau(v, anfrage.text, anfrage.dateiname, heute);
                     });
}

asio::awaitable<Antwort> importieren(Anfrage a) {
  return beantworten(std::move(a), json_koerper_nehmen<store::ImportEingabe>,
                     [](db::Verbindung& v, Datum heute, int64_t, store::ImportEingabe& eingabe) {
                       return store::importieren(v, std::move(eingabe), heute);
                     });
}

}  // namespace kh_server

namespace kh_core::json {

namespace {

template <bool Nehmen>
FormErgebnis<kh_server::VorschauAnfrage> vorschau_anfrage(const Wert& w, const std::string& pfad) {
  auto o = Objekt::oeffnen(w, "VorschauAnfrage", {"dateiname", "text"}, pfad);
  KH_TRY(o);
  auto dateiname = o->pflicht<std::string>("dateiname");
  KH_TRY(dateiname);
  // With Nehmen the possibly large text is moved out of the tree rather than copied; dateiname is
  // read first, so a body wrong in both fields is refused for dateiname.
  auto text = Nehmen ? o->pflicht_nehmen("text") : o->pflicht<std::string>("text");
  KH_TRY(text);
  return kh_server::VorschauAnfrage{std::move(dateiname).wert(), std::move(text).wert()};
}

}  // namespace

FormErgebnis<kh_server::VorschauAnfrage> Leser<kh_server::VorschauAnfrage>::lesen(
    const Wert& w, const std::string& pfad) {
  return vorschau_anfrage<false>(w, pfad);
}

FormErgebnis<kh_server::VorschauAnfrage> Leser<kh_server::VorschauAnfrage>::nehmen(
    Wert& w, const std::string& pfad) {
  return vorschau_anfrage<true>(w, pfad);
}

}  // namespace kh_core::json
