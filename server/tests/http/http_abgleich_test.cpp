// The sync routes on a server without a sync location: they answer, store the settings and
// change the status, and there is no thread to wake. With a location, a change the route makes
// while the sync thread runs outlives that run.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "http_hilfe.h"

namespace {

class HttpAbgleich : public kh_test::HttpTest {};

TEST_F(HttpAbgleich, WithoutALocationTheRoutesStillAnswer) {
  auto s = get("/api/abgleich");
  ASSERT_EQ(s.status, 200u);
  EXPECT_EQ(s.json()["hinweis"], "Kein Abgleich im Test.");
  EXPECT_TRUE(s.json()["ein"]);
  EXPECT_EQ(s.json()["geraet"].get<std::string>().size(), 12u);

  auto jetzt = senden(kh_test::http::verb::post, "/api/abgleich/jetzt");
  EXPECT_EQ(jetzt.status, 200u);
  EXPECT_EQ(jetzt.koerper, s.koerper);

  auto aus = senden(kh_test::http::verb::put, "/api/abgleich", R"({"ein": false})");
  ASSERT_EQ(aus.status, 200u);
  EXPECT_EQ(aus.json()["hinweis"], "Aus – dieses Gerät gleicht nicht ab.");
  EXPECT_FALSE(aus.json()["ein"]);
  auto name = senden(kh_test::http::verb::put, "/api/abgleich", R"({"ein": null, "name": "Büro"})");
  EXPECT_EQ(name.json()["name"], "Büro");
  EXPECT_EQ(get("/api/abgleich").koerper, name.koerper) << "the status stays as the last change left it";

  // The settings are stored: a new start reads them.
  kh_test::TestServer zweiter(kh_test::test_start(db_pfad));
  auto neu = kh_test::anfrage(zweiter.port(), kh_test::http::verb::get, "/api/abgleich");
  EXPECT_FALSE(neu.json()["ein"]);
  EXPECT_EQ(neu.json()["name"], "Büro");
}

// Holds the sync thread where it calls the location's download hook (once per device folder and
// run, with no lock held) until the test lets it go on.
class Halt {
 public:
  void hier() {
    std::unique_lock l(m_);
    const int nummer = ++angekommen_;
    cv_.notify_all();
    cv_.wait(l, [&] { return frei_ >= nummer; });
  }
  // Waits until the thread has come to the hook `n` times in all.
  bool angekommen(int n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(30), [&] { return angekommen_ >= n; });
  }
  void loslassen() {
    std::lock_guard l(m_);
    ++frei_;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int angekommen_ = 0;
  int frei_ = 0;
};

TEST(HttpAbgleichLauf, ANameSetWhileARunGoesOnOutlivesThatRun) {
  kh_test::TempOrdner ordner;
  auto halt = std::make_shared<Halt>();
  auto ort = kh_server::sync::Ort::fest(ordner / "Sync", "Test", "test");
  ort.takt.beruhigen = std::chrono::milliseconds(0);
  ort.herunterladen = [halt](const std::filesystem::path&) { halt->hier(); };
  auto start = kh_test::test_start(ordner / "merivo.db");
  start.sync_ort = std::move(ort);
  kh_test::TestServer server(std::move(start));
  // The thread is never let go at the end: it would run on while the test's folder is removed
  // and the process's globals are destroyed. Parked in the hook it does nothing more.

  // The first run has read the device name ("Test") and waits at its own folder's card.
  ASSERT_TRUE(halt->angekommen(1));
  auto name = kh_test::anfrage(server.port(), kh_test::http::verb::put, "/api/abgleich",
                               R"({"name": "Büro"})");
  ASSERT_EQ(name.status, 200u);
  EXPECT_EQ(name.json()["name"], "Büro");
  halt->loslassen();

  // The route woke the thread: once the next run waits at the same place, the first run's
  // status has been written back and nothing else has written since.
  ASSERT_TRUE(halt->angekommen(2));
  auto s = kh_test::anfrage(server.port(), kh_test::http::verb::get, "/api/abgleich").json();
  EXPECT_EQ(s["name"], "Büro");
  EXPECT_TRUE(s["aktiv"]) << "the run's own facts are written";
  ASSERT_FALSE(s["geraete"].empty());
  EXPECT_EQ(s["geraete"][0]["name"], "Büro");
  EXPECT_TRUE(s["geraete"][0]["ich"]);
}

}  // namespace
