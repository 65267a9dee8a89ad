// Logging set-up: text lines on standard output with time, level, target and message. The level
// comes from the environment variable SPDLOG_LEVEL (a level name such as "debug" or "warn");
// "info" when it is unset or not a level. Colour codes are written unless NO_COLOR is set to a
// non-empty, valid UTF-8 text.
#pragma once

namespace kh_server {

// Installs the "kh_server" logger as spdlog's default. A second call keeps the first set-up.
void protokoll_einrichten();

// Whether log lines carry colour codes, given the value of NO_COLOR (nullptr when unset).
bool farbe_an(const char* no_color);

}  // namespace kh_server
