/*
 * Reads the command line and environment for the process entry and hands over with the server
 * thread. start_aus_umgebung builds the start record, and server_faden_starten runs the server on
 * a detached thread that publishes its end reason in START_FEHLER. From the main thread,
 * auf_port_warten polls LISTENING_PORT and START_FEHLER until one is set or the tries run out.
 */
#include "prozess/umgebung.h"

#include "prozess/sync_ort.h"
#include "update/updater.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "db/oeffnen.h"
#include "laufzeit/laufzeit.h"

namespace kh_app {

namespace {
// Set by the server thread when the server ends; read by startfehler and auf_port_warten, and
// empty while the server runs.
kh_server::EinmalZelle<std::string> START_FEHLER;
}  // namespace

std::optional<std::string_view> variable(const char* name) {
  const char* wert = std::getenv(name);
  if (!wert) return std::nullopt;
  return std::string_view(wert);
}

bool mcp_modus(const std::vector<std::string_view>& argumente) {
  for (std::string_view a : argumente)
    if (a == "--mcp") return true;
  return false;
}

uint16_t wunsch_port(std::optional<std::string_view> kh_port) {
  constexpr uint16_t STANDARD = 8790;
  if (!kh_port) return STANDARD;
  std::string_view t = *kh_port;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return STANDARD;
  uint32_t zahl = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return STANDARD;
    // Checked after each digit, so the value can never wrap: "65536" passes "6553" and fails at
    // the last digit, and "0008790" gives 8790.
    zahl = zahl * 10 + static_cast<uint32_t>(c - '0');
    if (zahl > 65535) return STANDARD;  // leading zeros are fine, the value is what counts
  }
  return zahl <= 65535 ? static_cast<uint16_t>(zahl) : STANDARD;
}

kh_server::Start start_aus_umgebung() {
  kh_server::Start start;
  auto db = variable("KH_DB");
  start.datenbank_pfad = db ? std::filesystem::path(std::string(*db)) : kh_server::db::standard_pfad();
  if (!db) start.vorgaenger = kh_server::db::vorgaenger_pfad();
  if (auto seite = variable("KH_SEITE")) start.seiten_pfad = std::filesystem::path(std::string(*seite));
  start.sync_ort = abgleich(std::string(APP_VERSION));
  start.wunsch_port = wunsch_port(variable("KH_PORT"));
  start.ip_adresse = boost::asio::ip::make_address("127.0.0.1");
  start.port_ausweichen = true;
  return start;
}

std::optional<uint16_t> auf_port_warten(int versuche, std::chrono::milliseconds pause) {
  for (int i = 0; i < versuche; ++i) {
    if (auto port = kh_server::LISTENING_PORT.lesen()) return port;
    if (START_FEHLER.lesen()) break;
    std::this_thread::sleep_for(pause);
  }
  // One last read catches a port published during the final pause, or published together with a
  // start error.
  return kh_server::LISTENING_PORT.lesen();
}

void server_faden_starten(kh_server::Start start) {
  std::thread([start = std::move(start)]() mutable {
    kh_server::Laufzeit laufzeit;
    kh_server::StartFehler fehler = laufzeit.warten(kh_server::starten(std::move(start)));
    // Printed before it is published: the main thread ends the process once it sees it.
    std::fprintf(stderr, "Merivo-Server beendet: %s\n", fehler.text().c_str());
    std::fflush(stderr);
    START_FEHLER.setzen(fehler.text());
  }).detach();
}

std::optional<std::string> startfehler() { return START_FEHLER.lesen(); }

bool hat_anzeige() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    auto wert = variable(name);
    if (wert && !wert->empty()) return true;
  }
  return false;
}

}  // namespace kh_app
