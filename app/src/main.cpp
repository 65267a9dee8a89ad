// merivo: chooses the mode, runs the setup step (the same with and without a window) and then
// shows the window, or serves headless when no display can be opened. The window code is a
// module (fenster/modul.h) that only a display makes the program load.
#include <malloc.h>
#include <sys/signalfd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "agent/agent_datei.h"
#include "agent/bruecke.h"
#include "db/oeffnen.h"
#include "http/start.h"
#include "fenster/modul.h"
#include "prozess/deskriptoren.h"
#include "prozess/kinder.h"
#include "prozess/umgebung.h"
#include "update/admin_schritt.h"
#include "update/bundle.h"
#include "update/updater.h"

namespace {

// Blocks SIGINT, SIGTERM and SIGHUP (the terminal closed) from the first moment, before any
// thread exists: every thread inherits the mask, so none of them is ended by one, and a signal
// that comes during the start stays pending until the one place that takes them does (the
// headless wait below, the window's loop, the bridge's signalfd). Every end is then clean.
sigset_t ende_signale() {
  sigset_t signale;
  sigemptyset(&signale);
  sigaddset(&signale, SIGINT);
  sigaddset(&signale, SIGTERM);
  sigaddset(&signale, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signale, nullptr);
  return signale;
}

// The last step of every clean end: the database file alone then holds everything, and
// agent.json names no port of this process where another server may still run.
void datenbank_schliessen() {
  kh_server::datenbank_abschliessen();
  kh_server::agent::datei_abgeben();
}

// True when one of `signale` has come (it is taken); does not wait.
bool ende_verlangt(const sigset_t& signale) {
  const timespec sofort{};
  return sigtimedwait(&signale, nullptr, &sofort) > 0;
}

// A clean end before the window was built: nothing of a page to save yet.
[[noreturn]] void ohne_fenster_beenden() {
  datenbank_schliessen();
  std::fflush(stdout);
  std::_Exit(0);
}

// Setup step: starts the server thread and waits for its port (none when it did not come up).
// `fenster`: the loaded window module, whose page edits and window state are saved before an
// update restarts.
std::optional<uint16_t> einrichten(const kh_app::FensterModul* fenster) {
  // Updates: leftovers of an earlier replacement go, then the updater is registered. The restart
  // is an end too: the replaced program opens the closed file anew. (Should the restart fail,
  // the page tells the user to start Merivo by hand; the closed file has lost nothing.)
  kh_app::mac_update::aufraeumen();
  std::function<void()> vor_neustart = [fenster] {
    if (fenster) fenster->vor_neustart();
    datenbank_schliessen();
  };
  kh_app::updater_registrieren(std::move(vor_neustart));
  kh_server::Start start = kh_app::start_aus_umgebung();
  kh_app::server_faden_starten(std::move(start));
  return kh_app::auf_port_warten();
}

[[noreturn]] void ohne_fenster(std::optional<uint16_t> port, const sigset_t& signale) {
  if (!port) {
    std::fprintf(stderr, "Merivo konnte den Server nicht starten.\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  std::printf("Merivo läuft auf http://127.0.0.1:%u/ (Beenden mit Strg+C)\n", unsigned(*port));
  std::fflush(stdout);
  int signal = 0;
  sigwait(&signale, &signal);
  // No orderly end of the server threads: the database is closed and the process ends with them.
  ohne_fenster_beenden();
}

}  // namespace

int main(int argc, char** argv) {
  // Started with a standard descriptor closed: the signalfd of --mcp would take descriptor 0 and
  // be read as its input, a socket could take 1 and receive the address line.
  kh_app::standard_deskriptoren_sichern();
  // The privileged step of an update (run by pkexec): nothing else of the program runs.
  if (kh_app::update::ist_admin_schritt(argc, argv))
    return kh_app::update::admin_schritt(argc, argv, kh_app::eingebaute_einstellungen().schluessel);
  const sigset_t signale = ende_signale();
  // After an update restart the replaced image's children are still ours.
  kh_app::geerbte_kinder_ernten();
  // Few allocator pools: the worker threads share them instead of each keeping its own.
  ::mallopt(M_ARENA_MAX, 2);
  // Fixed thresholds: blocks of a megabyte and more (list answers, their rows) are mapped on
  // their own and go back to the system when freed. Left to itself the allocator raises both
  // thresholds after the first large block and then keeps twice the largest answer in each
  // pool, where trimming does not reach it.
  ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
  std::vector<std::string_view> argumente(argv, argv + argc);
  if (kh_app::mcp_modus(argumente)) {
    const char* db = std::getenv("KH_DB");
    const int ende = ::signalfd(-1, &signale, SFD_CLOEXEC);
    // Without a signalfd a signal ends the process as it would by default.
    if (ende < 0) pthread_sigmask(SIG_UNBLOCK, &signale, nullptr);
    if (db)
      kh_server::agent::bruecke(std::filesystem::path(db), std::nullopt, ende);
    else
      kh_server::agent::bruecke(kh_server::db::standard_pfad(), kh_server::db::vorgaenger_pfad(), ende);
    return 0;
  }
  const kh_app::FensterModul* fenster =
      kh_app::hat_anzeige() ? kh_app::fenster_modul_laden() : nullptr;
  if (fenster && fenster->anzeige_oeffnen(argc, argv)) {
    kh_app::FensterStart start;
    start.port = einrichten(fenster);
    // A signal while the server started: the same clean end, without building the window. One
    // that comes while the window is being built waits for the window's loop.
    if (ende_verlangt(signale)) ohne_fenster_beenden();
    if (!start.port) start.grund = kh_app::startfehler().value_or("");
    start.vor_ende = datenbank_schliessen;
    fenster->mit_fenster(start);
    std::_Exit(0);  // not reached: the window ends the process
  }
  ohne_fenster(einrichten(fenster), signale);
}
