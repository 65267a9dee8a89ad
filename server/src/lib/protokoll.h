// Logging set-up: text lines on standard output with time, level, target and message. The level
// comes from the environment variable SPDLOG_LEVEL (a level name such as "debug" or "warn");
// "info" when it is unset or not a level. No colour when NO_COLOR is set and not empty.
#pragma once

namespace kh_server {

// Installs the "kh_server" logger as spdlog's default. A second call keeps the first set-up.
void protokoll_einrichten();

}  // namespace kh_server
