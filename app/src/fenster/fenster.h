// The desktop application around the served page: one GTK window "Merivo" with a menu bar and a
// WebKit web view. It opens the page on 127.0.0.1 at the server's port, or the built-in error
// page when the server published no port. Window size, position, maximized and full screen are
// restored at start and saved when the window closes. Everything runs on the main thread.
//
// Every end (the window closed in any way, Ctrl+Q, SIGINT, SIGTERM, SIGHUP, an update restart)
// first waits until the page has taken every key typed before it, as long as the page goes on
// taking keys (four seconds without one end the wait), then asks the page to save what is being
// edited (its `window.merivoSichern()`) and waits up to five seconds for that save to be answered,
// then saves the window state; a final end then runs the start record's `vor_ende` and ends the
// process, without an orderly end of the server threads. A save the server refused keeps a window
// the user closed open, with the page showing why, each time a key was typed since the last
// refusal (a close right after a refusal ends it); at a signal or an update restart, what was
// refused and why go to the log. The window manager's close also works while a menu is open.
#pragma once

#include <cstdint>
#include <optional>

#include "fenster/modul.h"

namespace kh_app {

// Connects to the display (GTK's own command-line options are taken out of the arguments);
// false when there is none, and then nothing of GTK may be used.
bool anzeige_oeffnen(int& argc, char**& argv);

// Builds the window and its menu, runs the event loop until the window is closed or SIGINT,
// SIGTERM or SIGHUP arrive (whatever dialog or menu is open then is closed first), saves the
// page's edits and the window state, runs `start.vor_ende` and ends the process with status 0.
// The caller has blocked those three signals in every thread; they are taken from here on, a
// pending one included.
// Without a port it shows the error page with `start.grund`.
[[noreturn]] void mit_fenster(const FensterStart& start);

// Saves the page's edits and the window state now (before the program replaces itself with an
// update). Callable from any thread; waits for the main thread while the page goes on taking
// keys, then for its save. Does nothing without a window.
void vor_neustart();

}  // namespace kh_app
