// kh_server::starten: the server's one entry point. Sets up logging, opens the database, builds
// the state and the router, binds the listening socket (falling back to a free port when asked),
// publishes the port in LISTENING_PORT, writes agent.json beside the database (a planted one is
// removed before serving, or the start is refused), logs the start line and serves until the
// process ends. It returns only with an error. `datenbank_abschliessen` ends its database use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "kh_server_version.h"
#include "http/router.h"
#include "laufzeit/abgleich.h"
#include "laufzeit/zelle.h"

namespace kh_server {

namespace asio = boost::asio;

struct Start {
  std::filesystem::path datenbank_pfad;
  // The earlier product's file, taken over into `datenbank_pfad` while that is missing (the
  // default path only); a failed takeover ends the start.
  std::optional<std::filesystem::path> vorgaenger;
  std::optional<std::filesystem::path> seiten_pfad;
  std::variant<sync::Ort, std::string> sync_ort = std::string();
  uint16_t wunsch_port = 8790;
  asio::ip::address ip_adresse = asio::ip::make_address("127.0.0.1");
  bool port_ausweichen = true;
};

// A start error with its chain of causes, outermost first.
struct StartFehler {
  std::vector<std::string> kette;
  // The chain joined by ": ".
  std::string text() const;
};

// The bound port of this process's server; set once, read from any thread without a lock.
extern EinmalZelle<uint16_t> LISTENING_PORT;

asio::awaitable<StartFehler> starten(Start start);

// The same, calling `gebunden` with the bound port once the start is done (port published,
// agent file written, start line logged) and just before serving; tests run several servers in
// one process and cannot rely on the write-once cell.
asio::awaitable<StartFehler> starten(Start start, std::function<void(uint16_t)> gebunden);

// The end of the process's server (the program is about to end): waits for the job or sync run
// that holds the database, then copies the log back and closes the connection
// (db::Verbindung::abschliessen), so the database file alone holds everything. Later jobs fail.
// Nothing happens when no server has started. Any thread; not from inside a job.
void datenbank_abschliessen();

// Builds the state around the open connection and the router over it. With a sync location it
// starts the sync thread; with a reason text it fills the sync status once from sync_meta.
Router router_mit_abgleich(db::Verbindung verbindung,
                           std::optional<std::filesystem::path> datenbank_pfad,
                           std::optional<std::filesystem::path> seiten_pfad,
                           std::variant<sync::Ort, std::string> sync_ort);

}  // namespace kh_server
