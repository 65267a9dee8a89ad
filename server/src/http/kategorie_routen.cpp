/*
 * Serves the category and person routes by handing each request to beantworten with a lambda that
 * calls the matching store function. Routes with a body also pass json_koerper with the record
 * type, so the lambda receives the parsed record. Routes with an {id} segment use the int64_t
 * argument; the others ignore it, and every lambda here ignores the Datum.
 */
#include "http/kategorie_routen.h"

#include "http/auftrag.h"
#include "store/kategorien.h"
#include "store/personen.h"

namespace kh_server {

using kh_core::Datum;

asio::awaitable<Antwort> kategorien(Anfrage a) {
  return beantworten(std::move(a),
                     [](db::Verbindung& v, Datum, int64_t) { return store::kategorien(v); });
}

asio::awaitable<Antwort> kategorie_anlegen(Anfrage a) {
  return beantworten(std::move(a), json_koerper<store::KategorieEingabe>,
                     [](db::Verbindung& v, Datum, int64_t, const store::KategorieEingabe& e) {
                       return store::kategorie_anlegen(v, e);
                     });
}

asio::awaitable<Antwort> kategorien_ordnen(Anfrage a) {
  // The body is a bare JSON array of ids, read as std::vector<int64_t> and passed as given to
  // store::kategorien_ordnen.
  return beantworten(std::move(a), json_koerper<std::vector<int64_t>>,
                     [](db::Verbindung& v, Datum, int64_t, const std::vector<int64_t>& ids) {
                       return store::kategorien_ordnen(v, ids);
                     });
}

asio::awaitable<Antwort> kategorie_aendern(Anfrage a) {
  return beantworten(std::move(a), json_koerper<store::KategorieEingabe>,
                     [](db::Verbindung& v, Datum, int64_t id, const store::KategorieEingabe& e) {
                       return store::kategorie_aendern(v, id, e);
                     });
}

asio::awaitable<Antwort> kategorie_loeschen(Anfrage a) {
  return beantworten(std::move(a),
                     [](db::Verbindung& v, Datum, int64_t id) -> store::Ergebnis<kh_core::json::Wert> {
                       KH_TRY(store::kategorie_loeschen(v, id));
                       return kh_core::json::Wert{{"ok", true}};
                     });
}

asio::awaitable<Antwort> personen(Anfrage a) {
  return beantworten(std::move(a),
                     [](db::Verbindung& v, Datum, int64_t) { return store::personen(v); });
}

asio::awaitable<Antwort> person_anlegen(Anfrage a) {
  return beantworten(std::move(a), json_koerper<store::PersonEingabe>,
                     [](db::Verbindung& v, Datum, int64_t, const store::PersonEingabe& e) {
                       return store::person_anlegen(v, e);
                     });
}

asio::awaitable<Antwort> person_aendern(Anfrage a) {
  return beantworten(std::move(a), json_koerper<store::PersonEingabe>,
                     [](db::Verbindung& v, Datum, int64_t id, const store::PersonEingabe& e) {
                       return store::person_aendern(v, id, e);
                     });
}

}  // namespace kh_server
