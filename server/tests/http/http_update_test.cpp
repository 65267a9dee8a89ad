// The update routes with a fake updater. The updater cell is written once per process, so the
// "no updater" answers are checked first, in the same test, before the fake is registered.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "http_hilfe.h"
#include "laufzeit/aktualisierer.h"

namespace kh_test {
namespace {

using kh_server::Aktualisierer;
using kh_server::UpdateInfo;
using PruefErgebnis = kh_core::Ergebnis<std::optional<UpdateInfo>, std::string>;

class FalscherAktualisierer : public Aktualisierer {
 public:
  std::mutex m;
  std::deque<PruefErgebnis> antworten;
  std::atomic<int> pruefungen{0};
  std::atomic<bool> installation_freigeben{false};
  std::string installationsfehler = "Download fehlgeschlagen.";

  asio::awaitable<PruefErgebnis> pruefen() override {
    ++pruefungen;
    std::lock_guard l(m);
    PruefErgebnis r = antworten.front();
    antworten.pop_front();
    co_return r;
  }
  asio::awaitable<kh_core::Ergebnis<void, std::string>> installieren() override {
    asio::steady_timer t(co_await asio::this_coro::executor);
    while (!installation_freigeben) {
      t.expires_after(std::chrono::milliseconds(5));
      co_await t.async_wait(asio::use_awaitable);
    }
    installation_freigeben = false;
    co_return kh_core::fehlschlag(installationsfehler);
  }
};

class HttpUpdate : public HttpTest {
 protected:
  nlohmann::ordered_json stand() { return get("/api/update").json(); }
  HttpAntwort post(const std::string& ziel) { return senden(http::verb::post, ziel); }
};

TEST_F(HttpUpdate, WithoutAndWithAnUpdater) {
  auto fake = std::make_shared<FalscherAktualisierer>();
  if (!kh_server::AKTUALISIERER.lesen()) {
    EXPECT_EQ(get("/api/update").koerper,
              R"({"moeglich":false,"verfuegbar":null,"notizen":null,"geprueft":null,"fehler":null,"laeuft":false})");
    EXPECT_EQ(post("/api/update/pruefen").koerper, get("/api/update").koerper);
    auto inst = post("/api/update/installieren");
    EXPECT_EQ(inst.status, 400u);
    EXPECT_EQ(inst.koerper, R"({"fehler":"Updates gibt es nur in der Mac-App."})");
  }
  ASSERT_TRUE(kh_server::AKTUALISIERER.setzen(fake));
  EXPECT_FALSE(kh_server::AKTUALISIERER.setzen(std::make_shared<FalscherAktualisierer>()));
  EXPECT_EQ(stand()["moeglich"], true);

  {
    std::lock_guard l(fake->m);
    fake->antworten.push_back(std::optional<UpdateInfo>(UpdateInfo{"0.2.0", "Neu: alles."}));
    fake->antworten.push_back(kh_core::fehlschlag(std::string("Server nicht erreichbar.")));
    fake->antworten.push_back(std::optional<UpdateInfo>());
  }
  // An offer, then a failed check: the offer stays, the error and the new time are recorded.
  auto erst = post("/api/update/pruefen").json();
  EXPECT_EQ(erst["verfuegbar"], "0.2.0");
  EXPECT_EQ(erst["notizen"], "Neu: alles.");
  EXPECT_TRUE(erst["fehler"].is_null());
  EXPECT_TRUE(erst["geprueft"].is_string());
  auto zweit = post("/api/update/pruefen").json();
  EXPECT_EQ(zweit["verfuegbar"], "0.2.0");
  EXPECT_EQ(zweit["notizen"], "Neu: alles.");
  EXPECT_EQ(zweit["fehler"], "Server nicht erreichbar.");
  // A check that finds nothing newer clears offer and error.
  auto dritt = post("/api/update/pruefen").json();
  EXPECT_TRUE(dritt["verfuegbar"].is_null());
  EXPECT_TRUE(dritt["fehler"].is_null());
  EXPECT_EQ(fake->pruefungen.load(), 3);

  // Installation: answered at once with "laeuft"; a second start is refused while it runs.
  auto inst = post("/api/update/installieren");
  EXPECT_EQ(inst.status, 200u);
  EXPECT_EQ(inst.json()["laeuft"], true);
  EXPECT_TRUE(inst.json()["fehler"].is_null());
  auto nochmal = post("/api/update/installieren");
  EXPECT_EQ(nochmal.status, 400u);
  EXPECT_EQ(nochmal.koerper, R"({"fehler":"Das Update läuft bereits."})");
  {
    std::lock_guard l(fake->m);
    fake->antworten.push_back(std::optional<UpdateInfo>());
  }
  EXPECT_EQ(post("/api/update/pruefen").json()["laeuft"], true);

  fake->installation_freigeben = true;
  nlohmann::ordered_json s;
  for (int i = 0; i < 400; ++i) {
    s = stand();
    if (s["laeuft"] == false) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(s["laeuft"], false);
  EXPECT_EQ(s["fehler"], "Download fehlgeschlagen.");
  // After a failure a new installation may start.
  EXPECT_EQ(post("/api/update/installieren").status, 200u);
  fake->installation_freigeben = true;
}

}  // namespace
}  // namespace kh_test
