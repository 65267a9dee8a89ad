/*
 * Turns the template HTTP routes into calls of the vorlagen functions, and reads the two request
 * bodies those routes need from JSON. Each handler gives beantworten() its request, optionally a
 * body reader, and a lambda. The lambda receives the locked connection, today's date and the id
 * from the path, and returns the store result that becomes the answer.
 */
#include "http/vorlagen_routen.h"

#include <utility>

#include "http/auftrag.h"
#include "vorlagen/anwenden.h"
#include "vorlagen/vorlagen.h"

namespace kh_server {

using kh_core::Datum;

// Needs no body, date or id, so all three are ignored.
asio::awaitable<Antwort> vorlagen_liste(Anfrage a) {
  return beantworten(std::move(a),
                     [](db::Verbindung& v, Datum, int64_t) { return vorlagen::vorlagen(v); });
}

asio::awaitable<Antwort> vorlage_anlegen(Anfrage a) {
  return beantworten(std::move(a), json_koerper<vorlagen::VorlageEingabe>,
                     [](db::Verbindung& v, Datum, int64_t, const vorlagen::VorlageEingabe& e) {
                       return vorlagen::vorlage_anlegen(v, e);
                     });
}

asio::awaitable<Antwort> vorlage_aendern(Anfrage a) {
  return beantworten(std::move(a), json_koerper<vorlagen::VorlageEingabe>,
                     [](db::Verbindung& v, Datum, int64_t id, const vorlagen::VorlageEingabe& e) {
                       return vorlagen::vorlage_aendern(v, id, e);
                     });
}

// The declared return type lets the plain {"ok": true} object convert into the store result, and
// lets KH_TRY return a failed delete.
asio::awaitable<Antwort> vorlage_loeschen(Anfrage a) {
  return beantworten(std::move(a),
                     [](db::Verbindung& v, Datum, int64_t id) -> store::Ergebnis<kh_core::json::Wert> {
                       KH_TRY(vorlagen::vorlage_loeschen(v, id));
                       return kh_core::json::Wert{{"ok", true}};
                     });
}

// Here the path id is the entry's. The template comes from the body, and a missing termin is
// passed on as empty.
asio::awaitable<Antwort> vorlage_anwenden(Anfrage a) {
  return beantworten(std::move(a), json_koerper<VorlageWahl>,
                     [](db::Verbindung& v, Datum heute, int64_t id, const VorlageWahl& w) {
                       return vorlagen::anwenden(v, id, w.vorlage_id, w.termin, heute);
                     });
}

// Here the path id is the template's. An empty titel and termin are handed on as they are.
asio::awaitable<Antwort> vorlage_verwenden(Anfrage a) {
  return beantworten(std::move(a), json_koerper<VorlageVerwenden>,
                     [](db::Verbindung& v, Datum heute, int64_t id, const VorlageVerwenden& w) {
                       return vorlagen::neu_aus_vorlage(v, id, w.titel, w.termin, heute);
                     });
}

// Has no body: the entry's id and today are all aus_eintrag gets.
asio::awaitable<Antwort> als_vorlage(Anfrage a) {
  return beantworten(std::move(a), [](db::Verbindung& v, Datum heute, int64_t id) {
    return vorlagen::aus_eintrag(v, id, heute);
  });
}

}  // namespace kh_server

namespace kh_core::json {

// Each KH_TRY follows its read, so wert() is only taken from a success and the first failing
// field's error is the one returned.
FormErgebnis<kh_server::VorlageWahl> Leser<kh_server::VorlageWahl>::lesen(
    const Wert& w, const std::string& pfad) {
  auto o = Objekt::oeffnen(w, "VorlageWahl", {"vorlage_id", "termin"}, pfad);
  KH_TRY(o);
  // The only required field: a body without vorlage_id fails here.
  auto vorlage_id = o->pflicht<int64_t>("vorlage_id");
  KH_TRY(vorlage_id);
  auto termin = o->optional<Datum>("termin");
  KH_TRY(termin);
  return kh_server::VorlageWahl{vorlage_id.wert(), termin.wert()};
}

FormErgebnis<kh_server::VorlageVerwenden> Leser<kh_server::VorlageVerwenden>::lesen(
    const Wert& w, const std::string& pfad) {
  auto o = Objekt::oeffnen(w, "VorlageVerwenden", {"titel", "termin"}, pfad);
  KH_TRY(o);
  auto titel = o->optional<std::string>("titel");
  KH_TRY(titel);
  auto termin = o->optional<Datum>("termin");
  KH_TRY(termin);
  // Moving out of titel moves its string into the result rather than copying it.
  return kh_server::VorlageVerwenden{std::move(titel).wert(), termin.wert()};
}

}  // namespace kh_core::json
