// The route table: every method and path of the server, in registration order.
//
// Adding a route is one line: path (parameters {id} for a signed 64-bit id, {name} for text),
// method, what the session reads of the body before the handler runs, the handler, and for a
// route with a body optionally a check of its headers that runs before the body is read:
//
//   {"/api/vorlagen/{id}", Methode::Put, Koerper::Json, vorlage_aendern},
//
// Declare the handler as `asio::awaitable<Antwort> name(Anfrage)` in the route file's header and
// include that header here.
#include "http/abgleich_routen.h"
#include "http/agent_routen.h"
#include "http/eintrag_routen.h"
#include "http/import_routen.h"
#include "http/kategorie_routen.h"
#include "http/router.h"
#include "http/seite.h"
#include "http/status_routen.h"
#include "http/update_routen.h"
#include "http/vorlagen_routen.h"
#include "http/widget_routen.h"

namespace kh_server {

std::vector<Route> routen() {
  using M = Methode;
  using K = Koerper;
  return {
      {"/api/abgleich", M::Get, K::Kein, abgleich_zustand},
      {"/api/abgleich", M::Put, K::Json, abgleich_aendern},
      {"/api/abgleich/jetzt", M::Post, K::Kein, abgleich_jetzt},
      {"/api/geraet", M::Get, K::Kein, geraet_lesen},
      {"/api/geraet", M::Put, K::Json, geraet_setzen, geraet_vorpruefen},
      {"/api/agent", M::Get, K::Kein, agent_zustand},
      {"/api/agent", M::Put, K::Json, agent_aendern},
      {"/api/widget/oeffnen", M::Post, K::Kein, widget_oeffnen_holen},
      {"/mcp", M::Post, K::Json, mcp, mcp_vorpruefen},
      {"/mcp", M::Get, K::Kein, mcp_abweisen},
      {"/api/update", M::Get, K::Kein, update_status},
      {"/api/update/pruefen", M::Post, K::Kein, update_pruefen},
      {"/api/update/installieren", M::Post, K::Kein, update_installieren},
      {"/", M::Get, K::Kein, ui},
      {"/assets/fonts/{name}", M::Get, K::Kein, schrift},
      {"/api/status", M::Get, K::Kein, status},
      {"/api/zaehler", M::Get, K::Kein, zaehler_lesen},
      {"/api/personen", M::Get, K::Kein, personen},
      {"/api/personen", M::Post, K::Json, person_anlegen},
      {"/api/personen/{id}", M::Patch, K::Json, person_aendern},
      {"/api/kategorien", M::Get, K::Kein, kategorien},
      {"/api/kategorien", M::Post, K::Json, kategorie_anlegen},
      {"/api/kategorien/reihenfolge", M::Put, K::Json, kategorien_ordnen},
      {"/api/kategorien/{id}", M::Patch, K::Json, kategorie_aendern},
      {"/api/kategorien/{id}", M::Delete, K::Kein, kategorie_loeschen},
      {"/api/eintraege", M::Get, K::Kein, liste},
      {"/api/eintraege", M::Post, K::Json, anlegen},
      {"/api/eintraege/{id}", M::Get, K::Kein, detail},
      {"/api/eintraege/{id}", M::Patch, K::Json, aendern},
      {"/api/eintraege/{id}", M::Delete, K::Kein, loeschen},
      {"/api/vorlagen", M::Get, K::Kein, vorlagen_liste},
      {"/api/vorlagen", M::Post, K::Json, vorlage_anlegen},
      {"/api/vorlagen/{id}", M::Put, K::Json, vorlage_aendern},
      {"/api/vorlagen/{id}", M::Delete, K::Kein, vorlage_loeschen},
      {"/api/eintraege/{id}/vorlage", M::Post, K::Json, vorlage_anwenden},
      {"/api/vorlagen/{id}/verwenden", M::Post, K::Json, vorlage_verwenden},
      {"/api/eintraege/{id}/als-vorlage", M::Post, K::Kein, als_vorlage},
      {"/api/eintraege/{id}/erledigen", M::Post, K::JsonWennTyp, erledigen},
      {"/api/eintraege/{id}/zuruecknehmen", M::Post, K::Kein, zuruecknehmen},
      {"/api/eintraege/{id}/zurueckstellen", M::Post, K::Json, zurueckstellen},
      {"/api/eintraege/{id}/pausieren", M::Post, K::Kein, pausieren},
      {"/api/eintraege/{id}/fortsetzen", M::Post, K::Kein, fortsetzen},
      {"/api/eintraege/{id}/wiederherstellen", M::Post, K::Kein, wiederherstellen},
      {"/api/import/vorschau", M::Post, K::Json, import_vorschau},
      {"/api/import", M::Post, K::Json, importieren},
  };
}

}  // namespace kh_server
