// merivo: chooses the mode and starts the local server. The desktop window and the agent bridge
// join here later; until then the program serves the page headless on 127.0.0.1.
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "prozess/umgebung.h"
#include "update/bundle.h"
#include "update/updater.h"

namespace {

// Blocks SIGINT and SIGTERM in every thread (the server thread inherits the mask) so that the
// main thread can wait for them.
sigset_t ende_signale() {
  sigset_t signale;
  sigemptyset(&signale);
  sigaddset(&signale, SIGINT);
  sigaddset(&signale, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signale, nullptr);
  return signale;
}

int ohne_fenster() {
  const sigset_t signale = ende_signale();
  // Updates: leftovers of an earlier replacement go, then the updater is registered.
  kh_app::mac_update::aufraeumen();
  kh_app::updater_registrieren();
  kh_app::server_faden_starten(kh_app::start_aus_umgebung());
  auto port = kh_app::auf_port_warten();
  if (!port) {
    std::fprintf(stderr, "Merivo konnte den Server nicht starten.\n");
    return 1;
  }
  std::printf("Merivo läuft auf http://127.0.0.1:%u/ (Beenden mit Strg+C)\n", unsigned(*port));
  std::fflush(stdout);
  int signal = 0;
  sigwait(&signale, &signal);
  // There is no orderly shutdown: the server ends with the process.
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  // Few allocator pools: the worker threads share them instead of each keeping its own.
  ::mallopt(M_ARENA_MAX, 2);
  std::vector<std::string_view> argumente(argv, argv + argc);
  if (kh_app::mcp_modus(argumente)) {
    std::fprintf(stderr, "Der Agenten-Modus (--mcp) ist in dieser Version noch nicht verfügbar.\n");
    return 1;
  }
  if (kh_app::hat_anzeige())
    std::fprintf(stderr, "Das Fenster gibt es noch nicht; Merivo läuft ohne Fenster.\n");
  return ohne_fenster();
}
