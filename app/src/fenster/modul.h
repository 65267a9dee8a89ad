// The window as a module loaded at run time. The program itself links neither GTK nor WebKit:
// loading them costs more resident memory than the whole headless server, so they are loaded
// only when a display is there to open a window on. The module "merivo-fenster.so" lies beside
// the executable (in the build folder and in the installed app folder alike) and hands out one
// table of the functions of fenster.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kh_app {

// What the window starts with.
struct FensterStart {
  std::optional<uint16_t> port;  // none: the server did not come up, the error page is shown
  std::string grund;             // why it did not (for the error page), empty when unknown
  void (*vor_ende)() = nullptr;  // runs last before the process ends (the database's close)
};

struct FensterModul {
  bool (*anzeige_oeffnen)(int& argc, char**& argv);
  void (*mit_fenster)(const FensterStart& start);  // never returns
  void (*vor_neustart)();
};

inline constexpr const char* FENSTER_MODUL = "merivo-fenster.so";
inline constexpr const char* FENSTER_EINSTIEG = "merivo_fenster_modul";

// Loads the module beside the running executable (once; later calls give the same table).
// nullptr when it cannot be loaded; the reason is written to standard error.
const FensterModul* fenster_modul_laden();

}  // namespace kh_app

// The module's one exported symbol.
extern "C" const kh_app::FensterModul* merivo_fenster_modul();
