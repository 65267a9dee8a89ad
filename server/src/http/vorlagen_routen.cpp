#include "http/vorlagen_routen.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "laufzeit/mit.h"
#include "vorlagen/anwenden.h"
#include "vorlagen/vorlagen.h"

namespace kh_server {

using kh_core::Datum;

// Each job is named before the co_await: GCC 12 copies temporaries that live across a
// co_await bit by bit, which breaks captured strings.

asio::awaitable<Antwort> vorlagen_liste(Anfrage a) {
  auto job = [](db::Verbindung& v, Datum) { return vorlagen::vorlagen(v); };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<Antwort> vorlage_anlegen(Anfrage a) {
  auto eingabe = json_koerper<vorlagen::VorlageEingabe>(a);
  if (!eingabe) co_return std::move(eingabe).fehler();
  auto job = [e = std::move(eingabe).wert()](db::Verbindung& v, Datum) {
    return vorlagen::vorlage_anlegen(v, e);
  };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<Antwort> vorlage_aendern(Anfrage a) {
  auto eingabe = json_koerper<vorlagen::VorlageEingabe>(a);
  if (!eingabe) co_return std::move(eingabe).fehler();
  auto job = [id = a.id, e = std::move(eingabe).wert()](db::Verbindung& v, Datum) {
    return vorlagen::vorlage_aendern(v, id, e);
  };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<Antwort> vorlage_loeschen(Anfrage a) {
  auto job = [id = a.id](db::Verbindung& v, Datum) -> store::Ergebnis<nlohmann::json> {
    if (auto r = vorlagen::vorlage_loeschen(v, id); !r)
      return kh_core::fehlschlag(std::move(r).fehler());
    return nlohmann::json{{"ok", true}};
  };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<Antwort> vorlage_anwenden(Anfrage a) {
  auto wahl = json_koerper<VorlageWahl>(a);
  if (!wahl) co_return std::move(wahl).fehler();
  auto job = [id = a.id, w = std::move(wahl).wert()](db::Verbindung& v, Datum heute) {
    return vorlagen::anwenden(v, id, w.vorlage_id, w.termin, heute);
  };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<Antwort> vorlage_verwenden(Anfrage a) {
  auto verwenden = json_koerper<VorlageVerwenden>(a);
  if (!verwenden) co_return std::move(verwenden).fehler();
  auto job = [id = a.id, w = std::move(verwenden).wert()](db::Verbindung& v, Datum heute) {
    return vorlagen::neu_aus_vorlage(v, id, w.titel, w.termin, heute);
  };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<Antwort> als_vorlage(Anfrage a) {
  auto job = [id = a.id](db::Verbindung& v, Datum heute) { return vorlagen::aus_eintrag(v, id, heute); };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

}  // namespace kh_server

namespace kh_core::json {

FormErgebnis<kh_server::VorlageWahl> Leser<kh_server::VorlageWahl>::lesen(
    const Wert& w, const std::string& pfad) {
  auto o = Objekt::oeffnen(w, "VorlageWahl", {"vorlage_id", "termin"}, pfad);
  if (!o) return fehlschlag(std::move(o).fehler());
  auto vorlage_id = o->pflicht<int64_t>("vorlage_id");
  if (!vorlage_id) return fehlschlag(std::move(vorlage_id).fehler());
  auto termin = o->optional<Datum>("termin");
  if (!termin) return fehlschlag(std::move(termin).fehler());
  return kh_server::VorlageWahl{vorlage_id.wert(), termin.wert()};
}

FormErgebnis<kh_server::VorlageVerwenden> Leser<kh_server::VorlageVerwenden>::lesen(
    const Wert& w, const std::string& pfad) {
  auto o = Objekt::oeffnen(w, "VorlageVerwenden", {"titel", "termin"}, pfad);
  if (!o) return fehlschlag(std::move(o).fehler());
  auto titel = o->optional<std::string>("titel");
  if (!titel) return fehlschlag(std::move(titel).fehler());
  auto termin = o->optional<Datum>("termin");
  if (!termin) return fehlschlag(std::move(termin).fehler());
  return kh_server::VorlageVerwenden{std::move(titel).wert(), termin.wert()};
}

}  // namespace kh_core::json
