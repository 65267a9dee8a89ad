// The updater interface that the shell implements for the server, the write-once cell that
// holds it, and the process-wide update state that the three update routes answer.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it
#include <boost/asio/awaitable.hpp>

#include "gemeinsam/ergebnis.h"
#include "laufzeit/zelle.h"

namespace kh_server {

namespace asio = boost::asio;

struct UpdateInfo {
  std::string neue_version;
  std::optional<std::string> notizen;
};

// Shared between threads; both operations may run on any worker thread of the runtime and must
// not block it. Errors are texts written for the user.
class Aktualisierer {
 public:
  virtual ~Aktualisierer() = default;
  // A newer version, none when this one is the newest, or an error text.
  virtual asio::awaitable<kh_core::Ergebnis<std::optional<UpdateInfo>, std::string>> pruefen() = 0;
  // Downloads, verifies, installs and restarts; comes back only when it fails (an error text).
  virtual asio::awaitable<kh_core::Ergebnis<void, std::string>> installieren() = 0;
};

// Set once by the shell before the server starts; empty means updates are not possible.
extern EinmalZelle<std::shared_ptr<Aktualisierer>> AKTUALISIERER;

// The last check and a running installation; lives in memory only.
struct UpdateStand {
  std::optional<std::string> verfuegbar;
  std::optional<std::string> notizen;
  std::optional<std::string> geprueft;  // RFC 3339 local time of the last finished check
  std::optional<std::string> fehler;
  bool laeuft = false;
};

extern Gesperrt<UpdateStand> UPDATE;

}  // namespace kh_server
