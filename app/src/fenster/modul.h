// The window as a module loaded at run time. The program itself links neither GTK nor WebKit:
// loading them costs more resident memory than the whole headless server, so they are loaded
// only when a display is there to open a window on. The module "merivo-fenster.so" lies beside
// the executable (in the build folder and in the installed app folder alike) and hands out one
// table of the functions of fenster.h.
#pragma once

#include <cstdint>
#include <optional>

namespace kh_app {

struct FensterModul {
  bool (*anzeige_oeffnen)(int& argc, char**& argv);
  void (*mit_fenster)(std::optional<uint16_t> port);  // never returns
  void (*fensterzustand_sichern)();
};

inline constexpr const char* FENSTER_MODUL = "merivo-fenster.so";
inline constexpr const char* FENSTER_EINSTIEG = "merivo_fenster_modul";

// Loads the module beside the running executable (once; later calls give the same table).
// nullptr when it cannot be loaded; the reason is written to standard error.
const FensterModul* fenster_modul_laden();

}  // namespace kh_app

// The module's one exported symbol.
extern "C" const kh_app::FensterModul* merivo_fenster_modul();
