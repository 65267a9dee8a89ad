/*
 * Serves the update routes from two process-wide cells: AKTUALISIERER, set once when an updater
 * exists, and the locked UPDATE state. A check awaits the updater and records its result under the
 * lock. An installation claims the laeuft flag under the lock, runs detached so the request is
 * answered at once, and clears the flag when it ends.
 */
#include "http/update_routen.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <spdlog/spdlog.h>

#include "store/fehler.h"
#include "store/zeit.h"

namespace kh_server {

EinmalZelle<std::shared_ptr<Aktualisierer>> AKTUALISIERER;
Gesperrt<UpdateStand> UPDATE;

namespace {

std::shared_ptr<Aktualisierer> aktualisierer() {
  auto a = AKTUALISIERER.lesen();
  // With no updater set this gives nullptr, which makes the routes report updates as impossible or
  // refuse them.
  return a ? *a : nullptr;
}

kh_core::json::Wert text_oder_null(const std::optional<std::string>& t) {
  return t ? kh_core::json::Wert(*t) : kh_core::json::Wert(nullptr);
}

// Runs the installation; the lock is taken only to record its end.
asio::awaitable<void> installation(std::shared_ptr<Aktualisierer> a) {
  std::optional<std::string> fehler;
  try {
    // An error result and a caught exception both end as a fehler text; the exception's own
    // message goes only to the log.
    auto r = co_await a->installieren();
    if (!r) fehler = r.fehler();
  } catch (const std::exception& e) {
    spdlog::error("Update: {}", e.what());
    fehler = std::string("Das Update ist abgebrochen.");
  }
  // Reached after either a result or a caught exception, so laeuft is cleared and another
  // installation can start.
  UPDATE.gesperrt([&](UpdateStand& s) {
    s.laeuft = false;
    if (fehler) s.fehler = fehler;
  });
}

}  // namespace

kh_core::json::Wert update_jetzt() {
  const bool moeglich = aktualisierer() != nullptr;
  // A copy is taken under the lock, so the JSON is built without holding it.
  const UpdateStand s = UPDATE.gesperrt([](const UpdateStand& s) { return s; });
  kh_core::json::Wert w = kh_core::json::Wert::object();
  w["moeglich"] = moeglich;
  w["verfuegbar"] = text_oder_null(s.verfuegbar);
  w["notizen"] = text_oder_null(s.notizen);
  w["geprueft"] = text_oder_null(s.geprueft);
  w["fehler"] = text_oder_null(s.fehler);
  w["laeuft"] = s.laeuft;
  return w;
}

asio::awaitable<Antwort> update_status(Anfrage) { co_return json_antwort(update_jetzt()); }

asio::awaitable<Antwort> update_pruefen(Anfrage) {
  auto a = aktualisierer();
  // Without an updater nothing is checked and the unchanged snapshot is returned.
  if (!a) co_return json_antwort(update_jetzt());
  auto r = co_await a->pruefen();
  UPDATE.gesperrt([&](UpdateStand& s) {
    // geprueft is stamped even when the check fails.
    s.geprueft = store::jetzt_rfc3339();
    if (!r) {
      s.fehler = r.fehler();
    } else if (r.wert()) {
      s.verfuegbar = r.wert()->neue_version;
      s.notizen = r.wert()->notizen;
      s.fehler.reset();
    } else {
      s.verfuegbar.reset();
      s.notizen.reset();
      s.fehler.reset();
    }
  });
  co_return json_antwort(update_jetzt());
}

asio::awaitable<Antwort> update_installieren(Anfrage) {
  auto a = aktualisierer();
  if (!a) co_return fehler_antwort(store::Fehler::ungueltig("Updates gibt es nur in der Mac-App."));
  // Test and set happen in one locked step, so two concurrent requests cannot both start an
  // installation.
  const bool lief_schon = UPDATE.gesperrt([](UpdateStand& s) {
    if (s.laeuft) return true;
    s.laeuft = true;
    s.fehler.reset();
    return false;
  });
  if (lief_schon) co_return fehler_antwort(store::Fehler::ungueltig("Das Update läuft bereits."));
  // Detached, so the answer goes out with laeuft true while the installation goes on; its end
  // shows only in UPDATE.
  asio::co_spawn(co_await asio::this_coro::executor, installation(std::move(a)), asio::detached);
  co_return json_antwort(update_jetzt());
}

}  // namespace kh_server
