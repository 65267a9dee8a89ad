/*
 * Builds the process's logger from two environment variables. stufe_aus maps SPDLOG_LEVEL to a
 * level, and farbe_an decides colour from NO_COLOR. protokoll_einrichten joins both under
 * call_once.
 */
#include "laufzeit/protokoll.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "gemeinsam/text.h"

namespace kh_server {

namespace {

std::optional<spdlog::level::level_enum> stufe_aus(const char* text) {
  if (!text) return std::nullopt;
  // Lower-cased first, so "WARN" and "Warn" both give warn.
  const std::string t = kh_core::text::ascii_klein(text);
  using spdlog::level::level_enum;
  if (t == "trace") return level_enum::trace;
  if (t == "debug") return level_enum::debug;
  if (t == "info") return level_enum::info;
  if (t == "warn" || t == "warning") return level_enum::warn;
  if (t == "error" || t == "err") return level_enum::err;
  if (t == "critical") return level_enum::critical;
  if (t == "off") return level_enum::off;
  return std::nullopt;
}

}  // namespace

bool farbe_an(const char* no_color) {
  // Unset or empty keeps colour. "1" turns it off, and so does any other valid UTF-8 value.
  if (!no_color || !*no_color) return true;
  return !kh_core::text::ist_gueltiges_utf8(no_color);
}

void protokoll_einrichten() {
  static std::once_flag einmal;
  std::call_once(einmal, [] {
    // spdlog refuses a second logger under a registered name, so an existing one is kept.
    if (spdlog::get("kh_server")) return;  // set up elsewhere already
    // Colour is on unless switched off, also when standard output is not a terminal.
    auto modus = farbe_an(std::getenv("NO_COLOR")) ? spdlog::color_mode::always
                                                   : spdlog::color_mode::never;
    auto senke = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(modus);
    auto logger = std::make_shared<spdlog::logger>("kh_server", std::move(senke));
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%f%z %^%l%$ %n: %v");
    // An unknown name such as "verbose" falls back to info.
    logger->set_level(stufe_aus(std::getenv("SPDLOG_LEVEL")).value_or(spdlog::level::info));
    spdlog::register_logger(logger);
    spdlog::set_default_logger(logger);
  });
}

}  // namespace kh_server
