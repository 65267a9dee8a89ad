// The runner: jobs run one at a time under the connection lock with today's date; a job's own
// error passes unchanged; a job that throws becomes "Interner Fehler" and the lock stays usable.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "http_hilfe.h"
#include "http/http.h"
#include "laufzeit/laufzeit.h"
#include "laufzeit/mit.h"
#include "http/router.h"
#include "http/start.h"

namespace kh_test {
namespace {

using kh_server::Zustand;
namespace store = kh_server::store;

class Mit : public ::testing::Test {
 protected:
  TempOrdner ordner;
  kh_server::Laufzeit laufzeit{4};
  Zustand zustand = kh_server::router_mit_abgleich(neue_datenbank(ordner / "merivo.db"),
                                                   ordner / "merivo.db", std::nullopt,
                                                   std::string("kein Abgleich"))
                        .zustand();

  template <class Job>
  auto laufen(Job job) {
    return laufzeit.warten(kh_server::mit(zustand, std::move(job)));
  }
};

TEST_F(Mit, ValueAndTodayAfterTheLock) {
  auto r = laufen([](kh_server::db::Verbindung& v, kh_core::Datum heute) -> store::Ergebnis<std::string> {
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
  EXPECT_EQ(r.fehler().art(), store::Fehler::Art::Ungueltig);
  EXPECT_TRUE(r.fehler().text().starts_with("Interner Fehler: Aufgabe ")) << r.fehler().text();
  EXPECT_NE(r.fehler().text().find("kaputt"), std::string::npos);
  EXPECT_EQ(kh_server::antworten(r).status, 400u);

  auto weiter = laufen([](kh_server::db::Verbindung& v, kh_core::Datum) -> store::Ergebnis<int64_t> {
    auto a = v.anweisung("SELECT count(*) FROM kategorien");
    if (!a) return kh_core::fehlschlag(std::move(a).fehler());
    (void)a->schritt();
    return a->spalte<int64_t>(0).wert();
  });
  ASSERT_TRUE(weiter.ok());
  EXPECT_EQ(weiter.wert(), 7);
}

// Holds the sync thread inside its connection lock (at its first statement) until a job has run
// or a while has passed, and tells whether the job ran while the thread was held there.
struct SyncWache {
  std::mutex m;
  std::condition_variable cv;
  bool scharf = true;
  bool drin = false;  // the sync thread is held inside the lock
  bool job_lief = false;

  static int beim_befehl(unsigned, void* selbst, void*, void*) {
    auto& w = *static_cast<SyncWache*>(selbst);
    std::unique_lock l(w.m);
    if (!w.scharf) return 0;
    w.scharf = false;
    w.drin = true;
    w.cv.notify_all();
    // Long enough for a job that wrongly ignores the lock to have run; with the lock it cannot.
    w.cv.wait_for(l, std::chrono::milliseconds(500), [&] { return w.job_lief; });
    w.drin = false;
    return 0;
  }
};

TEST_F(Mit, JobsNeverOverlapTheSyncThread) {
  auto wache = std::make_shared<SyncWache>();
  auto v = neue_datenbank(ordner / "abgleich.db");
  sqlite3_trace_v2(v.roh(), SQLITE_TRACE_STMT, &SyncWache::beim_befehl, wache.get());
  Zustand mit_faden = kh_server::router_mit_abgleich(
                          std::move(v), ordner / "abgleich.db", std::nullopt,
                          kh_server::sync::Ort::fest(ordner / "Sync", "Test", "test"))
                          .zustand();
  {
    std::unique_lock l(wache->m);
    ASSERT_TRUE(wache->cv.wait_for(l, std::chrono::seconds(30), [&] { return wache->drin; }));
  }
  bool ueberlappt = true;
  auto job = [&](kh_server::db::Verbindung& v, kh_core::Datum) -> store::Ergebnis<int> {
    {
      std::lock_guard l(wache->m);
      ueberlappt = wache->drin;
      wache->job_lief = true;
      wache->cv.notify_all();
    }
    // The hook goes while the lock is held; the thread may go on using the connection.
    sqlite3_trace_v2(v.roh(), 0, nullptr, nullptr);
    return 1;
  };
  auto r = laufzeit.warten(kh_server::mit(mit_faden, std::move(job)));
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(ueberlappt) << "a job ran while the sync thread held the connection";
}

// Connections are handed to the workers in turn; a job from any of them runs on the one
// blocking thread, and its handler goes on on the worker it came from.
TEST_F(Mit, WorkersTakeConnectionsInTurnAndShareOneJobThread) {
  std::vector<asio::any_io_executor> arbeiter;
  for (int i = 0; i < 5; ++i) arbeiter.push_back(kh_server::naechster_arbeiter(laufzeit.executor()));
  const auto kontext = [](const asio::any_io_executor& e) {
    return &asio::query(e, asio::execution::context);
  };
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) EXPECT_NE(kontext(arbeiter[i]), kontext(arbeiter[j]));
  EXPECT_EQ(kontext(arbeiter[4]), kontext(arbeiter[0]));

  std::mutex m;
  std::set<std::thread::id> jobfaeden;
  auto job = [&](kh_server::db::Verbindung&, kh_core::Datum) -> store::Ergebnis<int> {
    std::lock_guard sperre(m);
    jobfaeden.insert(std::this_thread::get_id());
    return 1;
  };
  auto auf_demselben = [&]() -> asio::awaitable<bool> {
    const auto vorher = std::this_thread::get_id();
    const bool gut = (co_await kh_server::mit(zustand, job)).ok();
    co_return gut && std::this_thread::get_id() == vorher;
  };
  std::vector<std::future<bool>> offen;
  for (int i = 0; i < 16; ++i)
    offen.push_back(asio::co_spawn(arbeiter[static_cast<std::size_t>(i % 4)], auf_demselben(),
                                   asio::use_future));
  for (auto& f : offen) EXPECT_TRUE(f.get());
  EXPECT_EQ(jobfaeden.size(), 1u);
}

// A context of its own, not made by the runtime, keeps its connections and gets its own pool.
TEST(MitFremd, ContextNotMadeByTheRuntimeKeepsItsConnections) {
  asio::io_context eigen;
  const auto e = asio::any_io_executor(eigen.get_executor());
  EXPECT_TRUE(kh_server::naechster_arbeiter(e) == e);
  EXPECT_EQ(&kh_server::blockier_pool(e), &kh_server::blockier_pool(e));
}

}  // namespace
}  // namespace kh_test
