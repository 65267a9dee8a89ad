// "merivo --mcp" as its own process beside a running merivo server on the same database file:
// changes go both ways, the access switch of the server counts from the bridge's next message,
// and the bridge ends with status 0 when its input ends, its output is gone or a signal comes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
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

}  // namespace
