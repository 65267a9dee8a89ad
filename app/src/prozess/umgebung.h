// What the process entry reads from its command line and environment, and the hand-over with the
// server thread: the mode choice, KH_DB / KH_PORT, the start record, and the wait for the port.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/start.h"

namespace kh_app {

// The value of an environment variable, none when it is not set.
std::optional<std::string_view> variable(const char* name);

// True when any argument (the program name included) is exactly "--mcp".
bool mcp_modus(const std::vector<std::string_view>& argumente);

// KH_PORT: an optional "+" and decimal digits up to 65535; anything else (also empty, a sign
// "-", blanks, or no variable) gives 8790.
uint16_t wunsch_port(std::optional<std::string_view> kh_port);

// The start record from the environment: KH_DB (else the default path), KH_PORT, 127.0.0.1,
// fallback to a free port; KH_SEITE, a page file served instead of the built-in page (for
// development and tests), else none; the sync location of sync_ort.h.
kh_server::Start start_aus_umgebung();

// Reads LISTENING_PORT up to `versuche` times, `pause` apart; stops early when the server thread
// has ended with an error.
std::optional<uint16_t> auf_port_warten(int versuche = 100,
                                        std::chrono::milliseconds pause = std::chrono::milliseconds(50));

// Starts the detached server thread: its own runtime running kh_server::starten. A start error
// is written to standard error as "Merivo-Server beendet: {}" and kept for `startfehler`.
void server_faden_starten(kh_server::Start start);

// Why the server thread ended (the text after "Merivo-Server beendet: "); none while it serves.
std::optional<std::string> startfehler();

// True when a window could be shown (DISPLAY or WAYLAND_DISPLAY set and not empty).
bool hat_anzeige();

}  // namespace kh_app
