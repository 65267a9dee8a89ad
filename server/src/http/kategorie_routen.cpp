#include "http/kategorie_routen.h"

#include "laufzeit/mit.h"
#include "store/kategorien.h"
#include "store/personen.h"

namespace kh_server {

using kh_core::Datum;

namespace {

store::Ergebnis<nlohmann::json> kategorie_entfernen(db::Verbindung& v, int64_t id) {
  auto a = v.anweisung("DELETE FROM kategorien WHERE id=?1");
  if (!a) return kh_core::fehlschlag(std::move(a).fehler());
  a->binden(1, id);
  if (auto r = a->ausfuehren(); !r) return kh_core::fehlschlag(std::move(r).fehler());
  if (v.aenderungen() == 0) return store::nicht_gefunden("Kategorie");
  return nlohmann::json{{"ok", true}};
}

}  // namespace

asio::awaitable<Antwort> kategorien(Anfrage a) {
  auto job = [](db::Verbindung& v, Datum) { return store::kategorien(v); };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<Antwort> kategorie_anlegen(Anfrage a) {
  auto e = json_koerper<store::KategorieEingabe>(a);
  if (!e) co_return std::move(e).fehler();
  auto job = [e = std::move(e).wert()](db::Verbindung& v, Datum) {
    return store::kategorie_anlegen(v, e);
  };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<Antwort> kategorien_ordnen(Anfrage a) {
  auto ids = json_koerper<std::vector<int64_t>>(a);
  if (!ids) co_return std::move(ids).fehler();
  auto job = [ids = std::move(ids).wert()](db::Verbindung& v, Datum) {
    return store::kategorien_ordnen(v, ids);
  };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<Antwort> kategorie_aendern(Anfrage a) {
  auto e = json_koerper<store::KategorieEingabe>(a);
  if (!e) co_return std::move(e).fehler();
  auto job = [id = a.id, e = std::move(e).wert()](db::Verbindung& v, Datum) {
    return store::kategorie_aendern(v, id, e);
  };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<Antwort> kategorie_loeschen(Anfrage a) {
  auto job = [id = a.id](db::Verbindung& v, Datum) { return kategorie_entfernen(v, id); };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<Antwort> personen(Anfrage a) {
  auto job = [](db::Verbindung& v, Datum) { return store::personen(v); };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<Antwort> person_anlegen(Anfrage a) {
  auto e = json_koerper<store::PersonEingabe>(a);
  if (!e) co_return std::move(e).fehler();
  auto job = [e = std::move(e).wert()](db::Verbindung& v, Datum) {
    return store::person_anlegen(v, e);
  };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<Antwort> person_aendern(Anfrage a) {
  auto e = json_koerper<store::PersonEingabe>(a);
  if (!e) co_return std::move(e).fehler();
  auto job = [id = a.id, e = std::move(e).wert()](db::Verbindung& v, Datum) {
    return store::person_aendern(v, id, e);
  };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

}  // namespace kh_server
