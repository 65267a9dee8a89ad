// The runner: jobs run one at a time under the connection lock with today's date; a job's own
// error passes unchanged; a job that throws becomes "Interner Fehler" and the lock stays usable.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "http_hilfe.h"
#include "http/http.h"
#include "laufzeit/mit.h"
#include "http/router.h"

namespace kh_test {
namespace {

using kh_server::Zustand;
namespace store = kh_server::store;

// The job's result is reduced to success or failure, so co_spawn with use_future yields a
// std::future<bool>.
asio::awaitable<bool> ok(asio::awaitable<store::Ergebnis<int>> aufgabe) {
  co_return (co_await std::move(aufgabe)).ok();
}

class Mit : public ::testing::Test {
 protected:
  TempOrdner ordner;
  kh_server::Laufzeit laufzeit{4};
  // The shared state is built over a fresh database with no sync location (nullopt) and only a
  // hint text. Only the Zustand of the resulting router is kept.
  Zustand zustand = kh_server::router_mit_abgleich(neue_datenbank(ordner / "merivo.db"),
                                                   ordner / "merivo.db", std::nullopt,
                                                   std::string("kein Abgleich"))
                        .zustand();

  // This helper blocks the test thread on the runtime until mit has finished the job.
  template <class Job>
  auto laufen(Job job) {
    return laufzeit.warten(kh_server::mit(zustand, std::move(job)));
  }
};

TEST_F(Mit, ValueAndTodayAfterTheLock) {
  auto r = laufen([](kh_server::db::Verbindung& v, kh_core::Datum heute) -> store::Ergebnis<std::string> {
    // The job runs outside any transaction that mit might hold open.
    EXPECT_FALSE(v.in_transaktion());
    return heute.text();
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.wert(), kh_server::heute().text());
}

TEST_F(Mit, OwnErrorPassesUnchanged) {
  auto r = laufen([](kh_server::db::Verbindung&, kh_core::Datum) -> store::Ergebnis<int> {
    return store::nicht_gefunden("Kategorie");
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fehler().art(), store::Fehler::Art::NichtGefunden);
  auto a = kh_server::antworten(r);
  EXPECT_EQ(a.status, 404u);
  EXPECT_EQ(a.koerper, R"({"fehler":"Kategorie nicht gefunden."})");
}

TEST_F(Mit, ThrowingJobBecomesInternalErrorAndTheLockStaysUsable) {
  auto r = laufen([](kh_server::db::Verbindung&, kh_core::Datum) -> store::Ergebnis<int> {
    throw std::runtime_error("kaputt");
  });
  ASSERT_FALSE(r.ok());
  // A thrown exception is mapped to Ungueltig, so antworten turns it into 400, and the message
  // carries the exception's text.
  EXPECT_EQ(r.fehler().art(), store::Fehler::Art::Ungueltig);
  EXPECT_TRUE(r.fehler().text().starts_with("Interner Fehler: Aufgabe ")) << r.fehler().text();
  EXPECT_NE(r.fehler().text().find("kaputt"), std::string::npos);
  EXPECT_EQ(kh_server::antworten(r).status, 400u);

  // A second job on the same Zustand shows the lock was released after the throw. The fresh
  // database holds 7 categories.
  auto weiter = laufen([](kh_server::db::Verbindung& v, kh_core::Datum) -> store::Ergebnis<int64_t> {
    auto a = v.anweisung("SELECT count(*) FROM kategorien");
    if (!a) return kh_core::fehlschlag(std::move(a).fehler());
    (void)a->schritt();
    return a->spalte<int64_t>(0).wert();
  });
  ASSERT_TRUE(weiter.ok());
  EXPECT_EQ(weiter.wert(), 7);
}

// Sixteen jobs are spawned on a four-thread runtime. Each job counts itself in and sleeps 5 ms, so
// any overlap would push the recorded peak above 1.
TEST_F(Mit, JobsNeverOverlap) {
  std::atomic<int> drin{0};
  std::atomic<int> hoechstens{0};
  auto job = [&](kh_server::db::Verbindung&, kh_core::Datum) -> store::Ergebnis<int> {
    int n = ++drin;
    hoechstens = std::max(hoechstens.load(), n);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --drin;
    return 1;
  };
  std::vector<std::future<bool>> offen;
  for (int i = 0; i < 16; ++i)
    offen.push_back(asio::co_spawn(laufzeit.kontext(), ok(kh_server::mit(zustand, job)), asio::use_future));
  for (auto& f : offen) EXPECT_TRUE(f.get());
  EXPECT_EQ(hoechstens.load(), 1);
}

}  // namespace
}  // namespace kh_test
