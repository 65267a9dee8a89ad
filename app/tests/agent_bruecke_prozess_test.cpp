// "merivo --mcp" as its own process beside a running merivo server on the same database file:
// changes go both ways, the access switch of the server counts from the bridge's next message,
// and the bridge ends with status 0 when its input ends or its output is gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "../../server/tests/http_hilfe.h"

namespace {

using namespace kh_test;
using json = nlohmann::json;

struct Kind {
  pid_t pid = -1;
  int ein = -1;     // its standard input (write end), -1 when not piped
  int aus = -1;     // its standard output (read end)
  int fehler = -1;  // its standard error (read end)
};

Kind starten(std::vector<std::string> argumente, std::vector<std::string> umgebung) {
  int ein[2], aus[2], fehler[2];
  if (::pipe(ein) != 0 || ::pipe(aus) != 0 || ::pipe(fehler) != 0) return {};
  std::vector<char*> argv, envp;
  for (auto& a : argumente) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& u : umgebung) envp.push_back(u.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(ein[0], STDIN_FILENO);
    ::dup2(aus[1], STDOUT_FILENO);
    ::dup2(fehler[1], STDERR_FILENO);
    for (int fd : {ein[0], ein[1], aus[0], aus[1], fehler[0], fehler[1]}) ::close(fd);
    ::execve(MERIVO_PROGRAMM, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(ein[0]);
  ::close(aus[1]);
  ::close(fehler[1]);
  return {pid, ein[1], aus[0], fehler[0]};
}

// Reads from `fd` until `fertig` says the text is complete or 60 s pass.
template <class Fertig>
std::string lesen_bis(int fd, Fertig fertig) {
  std::string text;
  const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fertig(text) && std::chrono::steady_clock::now() < ende) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char puffer[4096];
    const ssize_t n = ::read(fd, puffer, sizeof puffer);
    if (n <= 0) break;
    text.append(puffer, static_cast<size_t>(n));
  }
  return text;
}

int warten(pid_t pid) {
  int zustand = 0;
  ::waitpid(pid, &zustand, 0);
  return WIFEXITED(zustand) ? WEXITSTATUS(zustand) : 128 + WTERMSIG(zustand);
}

class AgentBrueckeProzess : public ::testing::Test {
 protected:
  void SetUp() override {
    server = starten({"merivo"}, {"KH_DB=" + db.string(), "KH_PORT=0", "NO_COLOR=1"});
    const std::string zeile = lesen_bis(server.aus, [](const std::string& t) {
      return std::regex_search(t, std::regex("http://127\\.0\\.0\\.1:\\d+/"));
    });
    std::smatch m;
    ASSERT_TRUE(std::regex_search(zeile, m, std::regex("http://127\\.0\\.0\\.1:(\\d+)/"))) << zeile;
    port = static_cast<uint16_t>(std::stoi(m[1]));
  }
  void TearDown() override {
    if (bruecke.pid > 0) ::kill(bruecke.pid, SIGKILL), warten(bruecke.pid);
    ::kill(server.pid, SIGKILL);
    warten(server.pid);
  }

  void bruecke_starten() { bruecke = starten({"merivo", "--mcp"}, {"KH_DB=" + db.string()}); }
  // Sends one line to the bridge and reads its reply line.
  json fragen(const std::string& zeile) {
    const std::string mit_ende = zeile + "\n";
    EXPECT_EQ(::write(bruecke.ein, mit_ende.data(), mit_ende.size()), static_cast<ssize_t>(mit_ende.size()));
    const std::string antwort = lesen_bis(bruecke.aus, [](const std::string& t) { return t.find('\n') != std::string::npos; });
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

  ::close(bruecke.ein);
  EXPECT_EQ(lesen_bis(bruecke.aus, [](const std::string&) { return false; }), "");
  EXPECT_EQ(lesen_bis(bruecke.fehler, [](const std::string&) { return false; }), "");
  EXPECT_EQ(warten(bruecke.pid), 0);
  bruecke.pid = -1;
}

TEST_F(AgentBrueckeProzess, EndsWhenItsOutputIsGone) {
  zugang(true);
  bruecke_starten();
  ::close(bruecke.aus);
  const std::string ping = "{\"id\":1,\"method\":\"ping\"}\n";
  ASSERT_EQ(::write(bruecke.ein, ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
  EXPECT_EQ(warten(bruecke.pid), 0);
  bruecke.pid = -1;
}

}  // namespace
