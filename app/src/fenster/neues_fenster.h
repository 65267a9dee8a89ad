// What happens when the page asks for a new window (a link with a target, window.open): the web
// view never opens a second window; http and https addresses go to the desktop's browser, any
// other address is dropped.
#pragma once

#include <string_view>

namespace kh_app {

// True for an address whose scheme is "http" or "https" (in any letter case).
bool im_browser_oeffnen(std::string_view adresse);

// Starts "xdg-open" (found on PATH) with the address as its one argument, without a shell, and
// does not wait for it; a failure is ignored.
void browser_starten(std::string_view adresse);

// The whole rule: opens http/https addresses in the browser and drops the rest. Returns nothing
// because the answer to the page is always "no window".
void neues_fenster_angefragt(std::string_view adresse);

}  // namespace kh_app
