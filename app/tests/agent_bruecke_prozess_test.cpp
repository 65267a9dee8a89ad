// "merivo --mcp" as its own process beside a running merivo server on the same database file:
// changes go both ways, the access switch of the server counts from the bridge's next message,
// and the bridge ends with status 0 when its input ends, its output is gone or a signal comes,
// also while its reader takes nothing, while its writer never pauses, and when it was started
// with its input closed.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../server/tests/http_hilfe.h"
#include "hilfe/kind.h"

namespace {

using namespace kh_test;
using json = nlohmann::json;

// merivo started with only the environment `umgebung`, all three standard streams piped.
Kind starten(std::vector<std::string> argumente, std::vector<std::string> umgebung) {
  Aufruf aufruf;
  aufruf.programm = MERIVO_PROGRAMM;
  aufruf.argumente = std::move(argumente);
  aufruf.umgebung = std::move(umgebung);
  aufruf.leere_umgebung = true;
  aufruf.eingabe = true;
  aufruf.fehlerausgabe = true;
  return kh_test::starten(aufruf);
}

class AgentBrueckeProzess : public ::testing::Test {
 protected:
  void SetUp() override {
    server = starten({"merivo"}, {"KH_DB=" + db.string(), "KH_PORT=0", "NO_COLOR=1"});
    std::string zeile;
    port = port_lesen(server.aus, &zeile);
    ASSERT_NE(port, 0) << zeile;
  }
  void TearDown() override {
    bruecke.beenden(SIGKILL);
    server.beenden(SIGKILL);
  }

  void bruecke_starten() { bruecke = starten({"merivo", "--mcp"}, {"KH_DB=" + db.string()}); }
  // Sends one line to the bridge and reads its reply line.
  json fragen(const std::string& zeile) {
    const std::string mit_ende = zeile + "\n";
    EXPECT_EQ(::write(bruecke.ein, mit_ende.data(), mit_ende.size()), static_cast<ssize_t>(mit_ende.size()));
    const std::string antwort = zeile_lesen(bruecke.aus);
    EXPECT_EQ(antwort.find('\n'), antwort.size() - 1) << antwort;
    return json::parse(antwort);
  }
  json werkzeug(const std::string& name, const json& argumente) {
    return fragen(json{{"jsonrpc", "2.0"}, {"id", 9}, {"method", "tools/call"},
                       {"params", {{"name", name}, {"arguments", argumente}}}}.dump());
  }
  void zugang(bool ein) {
    auto a = anfrage(port, http::verb::put, "/api/agent", json{{"ein", ein}}.dump());
    ASSERT_EQ(a.status, 200u) << a.koerper;
  }

  TempOrdner ordner;
  std::filesystem::path db = ordner / "merivo.db";
  Kind server;
  Kind bruecke;
  uint16_t port = 0;
};

TEST_F(AgentBrueckeProzess, SharesTheDatabaseWithARunningServer) {
  bruecke_starten();
  json aus = fragen(R"({"jsonrpc":"2.0","id":"erste","method":"ping"})");
  EXPECT_EQ(aus["error"]["code"], -32000);
  EXPECT_EQ(aus["id"], "erste");

  zugang(true);
  json neu = werkzeug("create_task", {{"title", "Vom Agenten"}});
  ASSERT_EQ(neu["result"]["isError"], false) << neu.dump();
  const int64_t id = neu["result"]["structuredContent"]["id"];
  auto gesehen = anfrage(port, http::verb::get, "/api/eintraege/" + std::to_string(id));
  ASSERT_EQ(gesehen.status, 200u);
  EXPECT_EQ(gesehen.json()["titel"], "Vom Agenten");
  EXPECT_EQ(gesehen.json()["quelle"], "Agent");

  auto vom_fenster = anfrage(port, http::verb::post, "/api/eintraege",
                             json{{"titel", "Vom Fenster"}, {"faellig", "2000-01-01"}}.dump());
  ASSERT_EQ(vom_fenster.status, 200u) << vom_fenster.koerper;
  json liste = werkzeug("list_tasks", json::object());
  ASSERT_EQ(liste["result"]["structuredContent"]["total"], 1) << liste.dump();
  EXPECT_EQ(liste["result"]["structuredContent"]["tasks"][0]["title"], "Vom Fenster");

  zugang(false);
  EXPECT_EQ(fragen(R"({"id":3,"method":"ping"})")["error"]["code"], -32000);

  bruecke.eingabe_schliessen();
  EXPECT_EQ(alles_lesen(bruecke.aus), "");
  EXPECT_EQ(alles_lesen(bruecke.fehler), "");
  EXPECT_EQ(bruecke.warten(), 0);  // the status of an exit with 0
}

TEST_F(AgentBrueckeProzess, EndsWhenItsOutputIsGone) {
  zugang(true);
  bruecke_starten();
  ::close(std::exchange(bruecke.aus, -1));
  const std::string ping = "{\"id\":1,\"method\":\"ping\"}\n";
  ASSERT_EQ(::write(bruecke.ein, ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
  EXPECT_EQ(bruecke.warten(), 0);  // the status of an exit with 0
}

// A signal ends the bridge cleanly also while the server keeps the database (and its log) open:
// status 0, its write kept, the server serving on undisturbed.
TEST_F(AgentBrueckeProzess, EndsCleanlyOnASignalBesideARunningServer) {
  zugang(true);
  bruecke_starten();
  json neu = werkzeug("create_task", {{"title", "Vor dem Signal"}});
  ASSERT_EQ(neu["result"]["isError"], false) << neu.dump();
  EXPECT_EQ(bruecke.beenden(SIGTERM), 0);  // its input still open
  auto liste = anfrage(port, http::verb::get, "/api/eintraege");
  ASSERT_EQ(liste.status, 200u);
  EXPECT_NE(liste.koerper.find("Vor dem Signal"), std::string::npos) << liste.koerper;
}

// The bridge alone on its database, as an agent host starts it.
class AgentBrueckeSignal : public ::testing::Test {
 protected:
  Kind starten_mit(bool eingabe_zu = false) {
    Aufruf aufruf;
    aufruf.programm = MERIVO_PROGRAMM;
    aufruf.argumente = {"merivo", "--mcp"};
    aufruf.umgebung = {"KH_DB=" + db.string()};
    aufruf.leere_umgebung = true;
    aufruf.eingabe = !eingabe_zu;
    aufruf.eingabe_zu = eingabe_zu;
    aufruf.fehlerausgabe = true;
    return kh_test::starten(aufruf);
  }
  // Sends `signal` (none: 0) and waits at most `sekunden` for the end; the status as waitpid
  // gives it, -1 when it was still running (it is then killed).
  static int ende_abwarten(Kind& k, int signal, int sekunden = 10) {
    if (signal) ::kill(k.pid, signal);
    const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(sekunden);
    int status = 0;
    while (::waitpid(k.pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > bis) {
        ::kill(k.pid, SIGKILL);
        ::waitpid(k.pid, &status, 0);
        k.pid = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    k.pid = -1;
    return status;
  }
  // Only the database file is left: it was closed cleanly.
  void nur_die_datenbank() {
    EXPECT_TRUE(std::filesystem::exists(db));
    EXPECT_FALSE(std::filesystem::exists(db.string() + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(db.string() + "-shm"));
  }

  TempOrdner ordner;
  std::filesystem::path db = ordner / "merivo.db";
};

// The host stops reading the replies (its pipe fills and the bridge's write waits), then sends
// SIGTERM, with the input still open or already ended: the bridge ends at once and closes its
// database.
TEST_F(AgentBrueckeSignal, AFullOutputPipeDoesNotHoldTheSignalBack) {
  for (const bool eingabe_beendet : {false, true}) {
    SCOPED_TRACE(eingabe_beendet ? "input ended" : "input open");
    Kind bruecke = starten_mit();
    // 1000 requests fit into the input pipe; their replies (access is off: an error each) are
    // several times what the output pipe holds.
    std::string anfragen;
    for (int i = 0; i < 1000; ++i)
      anfragen += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})" + "\n";
    ASSERT_EQ(::write(bruecke.ein, anfragen.data(), anfragen.size()),
              static_cast<ssize_t>(anfragen.size()));
    if (eingabe_beendet) bruecke.eingabe_schliessen();
    // The output pipe is full and stays full: the bridge waits for its reader.
    int voll = 0;
    const auto voll_und_still = [&] {
      const int vorher = voll;
      ::ioctl(bruecke.aus, FIONREAD, &voll);
      return voll > 0 && voll == vorher;
    };
    ASSERT_TRUE(
        warten_bis(voll_und_still, std::chrono::seconds(30), std::chrono::milliseconds(200)));
    EXPECT_LT(voll, 1000 * 100);  // less than the replies (over 100 bytes each): some wait
    EXPECT_EQ(ende_abwarten(bruecke, SIGTERM), 0);
    nur_die_datenbank();
  }
}

// A writer that never pauses: what was read before the signal is answered, then nothing more is
// read and the bridge ends.
TEST_F(AgentBrueckeSignal, AWriterThatNeverPausesCannotKeepItRunning) {
  std::signal(SIGPIPE, SIG_IGN);  // the writer's pipe closes under it
  Kind bruecke = starten_mit();
  const std::string anfrage = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
  std::string block;
  while (block.size() < 16384) block += anfrage;
  std::atomic<bool> schreiben{true};
  std::thread schreiber([&] {
    while (schreiben && ::write(bruecke.ein, block.data(), block.size()) > 0) {
    }
  });
  std::atomic<long> zeilen{0};
  std::thread leser([&] {
    char stueck[65536];
    for (ssize_t n; (n = ::read(bruecke.aus, stueck, sizeof stueck)) > 0;)
      zeilen += std::count(stueck, stueck + n, '\n');
  });
  ASSERT_TRUE(warten_bis([&] { return zeilen > 1000; }));
  const long vor_dem_signal = zeilen;
  const int status = ende_abwarten(bruecke, SIGTERM);
  schreiben = false;
  schreiber.join();
  leser.join();
  EXPECT_EQ(status, 0);
  // Replies to at most what the bridge and its input pipe held at the signal, and never more
  // than 1 MiB of input (about 25,000 of these lines), however much the writer sent meanwhile.
  EXPECT_LT(zeilen - vor_dem_signal, 30000) << vor_dem_signal;
  nur_die_datenbank();
}

// Started with its standard input closed (the signalfd must not become descriptor 0): the
// bridge finds its input ended and ends at once, writing nothing.
TEST_F(AgentBrueckeSignal, StartedWithItsInputClosedItEndsAtOnce) {
  Kind bruecke = starten_mit(true);
  EXPECT_EQ(ende_abwarten(bruecke, 0), 0);
  EXPECT_EQ(alles_lesen(bruecke.aus, 5), "");
  EXPECT_EQ(alles_lesen(bruecke.fehler, 5), "");
  nur_die_datenbank();
}

}  // namespace
