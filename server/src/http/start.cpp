/*
 * Starts the server: it opens the database, checks the agent file, builds the router with its
 * shared state, binds the listening socket (falling back to a free port if allowed), publishes the
 * port and the agent file, and then serves until the accept loop ends. The connection is held in a
 * locked shared pointer that the router's state owns. VERBINDUNG and the agent file's writer keep
 * only weak pointers to it. So datenbank_abschliessen and later key writes do nothing once the
 * connection is gone.
 */
#include "http/start.h"

#include <sstream>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <spdlog/spdlog.h>

#include "db/oeffnen.h"
#include "agent/agent_datei.h"
#include "gemeinsam/text.h"
#include "http/http.h"
#include "laufzeit/protokoll.h"
#include "http/router.h"
#include "http/sitzung.h"
#include "sync/meta.h"

namespace kh_server {

using asio::ip::tcp;

EinmalZelle<uint16_t> LISTENING_PORT;

namespace {
// The connection of the process's server, for its end; the first server started keeps it.
EinmalZelle<std::weak_ptr<Gesperrt<db::Verbindung>>> VERBINDUNG;
}  // namespace

// Joins the chain outermost first, so {"a", "b", "c"} gives "a: b: c" and an empty chain gives an
// empty string.
std::string StartFehler::text() const {
  std::string aus;
  for (const auto& glied : kette) {
    if (!aus.empty()) aus += ": ";
    aus += glied;
  }
  return aus;
}

namespace {

// Opens, binds and listens; plain SO_REUSEADDR only, so a port that another socket listens on
// really fails and the fallback can take over.
boost::system::error_code binden(tcp::acceptor& acceptor, const tcp::endpoint& ziel) {
  boost::system::error_code ec;
  // Closing first lets binden be called on an acceptor in any state.
  if (acceptor.is_open()) acceptor.close(ec);
  acceptor.open(ziel.protocol(), ec);
  // Each later step runs only while ec is still clear, so ec ends up holding the first failure.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(ziel, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // On failure the acceptor is closed again and the close's own error is ignored, so the caller
  // sees only the first error and can retry on another endpoint.
  if (ec) {
    boost::system::error_code egal;
    acceptor.close(egal);
  }
  return ec;
}

std::string adresse_text(const tcp::endpoint& ep) {
  std::ostringstream s;
  s << ep;  // "127.0.0.1:8790", "[::1]:8790"
  return s.str();
}

StartFehler bindefehler(const tcp::endpoint& ziel, const boost::system::error_code& ec) {
  return StartFehler{{"Adresse " + adresse_text(ziel) + " nicht nutzbar", ec.message()}};
}

std::optional<std::string> agent_schluessel(db::Verbindung& verbindung) {
  auto r = sync::meta(verbindung, "agent_schluessel");
  // A failed read, a missing row and an empty value all count as no key.
  if (!r || !r.wert() || r.wert()->empty()) return std::nullopt;
  return *r.wert();
}

}  // namespace

asio::awaitable<StartFehler> starten(Start start) {
  // Same as the two-argument form; the empty std::function is skipped at the end of the start.
  co_return co_await starten(std::move(start), nullptr);
}

asio::awaitable<StartFehler> starten(Start start, std::function<void(uint16_t)> gebunden) {
  protokoll_einrichten();

  // A database error becomes the chain: its context entries first, then its text.
  auto db = db::oeffnen(start.datenbank_pfad, start.vorgaenger);
  if (!db) {
    const db::Fehler& f = db.fehler();
    StartFehler fehler{f.kontext};
    fehler.kette.push_back(f.text);
    co_return fehler;
  }
  // The agent file beside the database is checked before any socket is bound; if a reason comes
  // back, the start ends with that reason alone.
  if (auto grund = agent::datei_pruefen(start.datenbank_pfad)) co_return StartFehler{{*grund}};
  // The key is read now, while db is still held directly, before the connection moves into the
  // router's locked state.
  std::optional<std::string> schluessel = agent_schluessel(db.wert());

  auto router = std::make_shared<const Router>(router_mit_abgleich(
      std::move(db).wert(), start.datenbank_pfad, start.seiten_pfad, std::move(start.sync_ort)));

  // Only a weak pointer goes into the cell, so the cell never keeps the connection alive after the
  // router is gone.
  VERBINDUNG.setzen(router->zustand().verbindung);

  tcp::acceptor acceptor(co_await asio::this_coro::executor);
  const tcp::endpoint gewuenscht(start.ip_adresse, start.wunsch_port);
  // With port_ausweichen, a failed bind to the wished port retries on port 0, where the system
  // picks a free port. Without it, or if that bind also fails, the error names the endpoint that
  // was tried.
  if (auto ec = binden(acceptor, gewuenscht)) {
    if (!start.port_ausweichen) co_return bindefehler(gewuenscht, ec);
    spdlog::warn("Port {} belegt ({}), nehme einen freien", start.wunsch_port, ec.message());
    const tcp::endpoint frei(start.ip_adresse, 0);
    if (auto ec2 = binden(acceptor, frei)) co_return bindefehler(frei, ec2);
  }
  boost::system::error_code ec;
  // The port is read back because after the fallback only the socket knows it. For example, if
  // 8790 is taken, the system-chosen port comes back here.
  const tcp::endpoint lokal = acceptor.local_endpoint(ec);
  if (ec) co_return StartFehler{{"Lokale Adresse unbekannt", ec.message()}};

  const uint16_t port = lokal.port();
  LISTENING_PORT.setzen(port);
  std::weak_ptr<Gesperrt<db::Verbindung>> fuer_agent = router->zustand().verbindung;
  // The callback captures only the weak pointer. If the connection is gone it writes nothing;
  // otherwise it passes the current key, or none, to the writer.
  agent::datei_uebernehmen(start.datenbank_pfad, port, schluessel, [fuer_agent](const auto& schreiben) {
    auto verbindung = fuer_agent.lock();
    if (!verbindung) return;
    // Under the connection lock, like the key's changes (http/agent_routen.cpp).
    verbindung->gesperrt([&](db::Verbindung& v) {
      if (v.offen()) schreiben(agent_schluessel(v));
    });
  });
  spdlog::info("Merivo-Server {} auf http://{}/ · Datenbank {}", SERVER_VERSION,
               adresse_text(lokal), kh_core::text::gueltiges_utf8(start.datenbank_pfad.string()));
  // Called only after the port is published, the agent file handled and the start line logged.
  if (gebunden) gebunden(port);

  // bedienen returns only when accepting stops, so reaching the next line is itself the error.
  co_await bedienen(std::move(acceptor), router, port);
  co_return StartFehler{{"Der Server nimmt keine Verbindungen mehr an"}};
}

void datenbank_abschliessen() {
  // An empty cell (no server started) and an expired connection both end here without effect.
  auto zelle = VERBINDUNG.lesen();
  auto verbindung = zelle ? zelle->lock() : nullptr;
  if (!verbindung) return;
  // Under the lock: a running job or sync run ends first, and none starts on the closed file.
  auto r = verbindung->gesperrt([](db::Verbindung& v) { return v.abschliessen(); });
  // A failed close is only logged; the caller gets nothing back.
  if (!r) spdlog::error("Datenbank nicht sauber geschlossen: {}", r.fehler().kette());
}

Router router_mit_abgleich(db::Verbindung verbindung,
                           std::optional<std::filesystem::path> datenbank_pfad,
                           std::optional<std::filesystem::path> seiten_pfad,
                           std::variant<sync::Ort, std::string> sync_ort) {
  sync::Zustand status;
  // A string in sync_ort is the reason no sync runs; a sync::Ort starts the sync thread below
  // instead.
  if (auto* grund = std::get_if<std::string>(&sync_ort)) {
    // No sync thread will ever fill the status: read the stored switch, device id and name now.
    // This runs before any other thread exists, so the connection is read without its lock and
    // the two locks are never held together.
    const auto lesen = [&](std::string_view schluessel) -> std::optional<std::string> {
      auto r = sync::meta(verbindung, schluessel);
      return r ? r.wert() : std::nullopt;
    };
    status.hinweis = *grund;
    // Sync counts as on unless the stored "aus" row is exactly "1"; a missing row or a failed read
    // leaves it on.
    status.ein = lesen("aus") != std::optional<std::string>("1");
    status.geraet = lesen("geraet").value_or("");
    status.name = lesen("name").value_or("");
  }
  Zustand zustand;
  zustand.datenbank_pfad = std::move(datenbank_pfad);
  zustand.seiten_pfad = std::move(seiten_pfad);
  // The connection and the sync status are wrapped in locked shared pointers so the routes, the
  // sync thread and the start code can share them.
  zustand.verbindung = std::make_shared<Gesperrt<db::Verbindung>>(std::move(verbindung));
  zustand.sync_zustand = std::make_shared<Gesperrt<sync::Zustand>>(std::move(status));
  if (auto* ort = std::get_if<sync::Ort>(&sync_ort))
    zustand.sync_wecker = abgleich_starten(std::move(*ort), zustand.verbindung, zustand.sync_zustand);
  return Router(routen(), std::move(zustand));
}

}  // namespace kh_server
