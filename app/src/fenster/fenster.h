// The desktop application around the served page: one GTK window "Merivo" with a menu bar and a
// WebKit web view. It opens the page on 127.0.0.1 at the server's port, or the built-in error
// page when the server published no port. Window size, position, maximized and full screen are
// restored at start and saved when the window closes. Everything runs on the main thread; the
// process ends when the window is closed, without an orderly end of the server threads.
#pragma once

#include <cstdint>
#include <optional>

namespace kh_app {

// Connects to the display (GTK's own command-line options are taken out of the arguments);
// false when there is none, and then nothing of GTK may be used.
bool anzeige_oeffnen(int& argc, char**& argv);

// Builds the window and its menu, runs the event loop until the window is closed or SIGINT or
// SIGTERM arrive (whatever dialog or menu is open then is closed first), saves the window state
// and ends the process with status 0.
[[noreturn]] void mit_fenster(std::optional<uint16_t> port);

// Saves the window state now (before the program replaces itself with an update). Callable from
// any thread; waits up to two seconds for the main thread. Does nothing without a window.
void fensterzustand_sichern();

}  // namespace kh_app
