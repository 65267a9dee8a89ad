// The standard-input bridge on in-memory input and output: which lines get which reply line, the
// access switch read per message, a database that cannot be opened, and the signal to stop.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "agent/bruecke.h"
#include "agent/zugang.h"
#include "test_hilfe.h"

namespace {

namespace agent = kh_server::agent;

// The bridge's output, a file read back as text.
struct Ausgabe {
  int fd = ::memfd_create("ausgabe", MFD_CLOEXEC);
  std::string text() {
    std::string t;
    char stueck[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, stueck, sizeof stueck)) > 0;)
      t.append(stueck, static_cast<size_t>(n));
    ::close(fd);
    return t;
  }
};

// Runs the bridge over `eingabe` (a file that ends after it) and returns everything it wrote.
std::string bruecke(const std::filesystem::path& db, const std::string& eingabe) {
  const int ein = ::memfd_create("eingabe", MFD_CLOEXEC);
  EXPECT_EQ(::write(ein, eingabe.data(), eingabe.size()), static_cast<ssize_t>(eingabe.size()));
  ::lseek(ein, 0, SEEK_SET);
  Ausgabe aus;
  agent::bruecke(db, ein, aus.fd, -1);
  ::close(ein);
  return aus.text();
}

const std::string AUS =
    R"("message":"Agent access is off. Enable it in Merivo → Settings → Agents. / Agenten-Zugang ist aus: in Merivo unter Einstellungen → Agenten einschalten.")";

class AgentBruecke : public kh_test::DatenbankTest {};

TEST_F(AgentBruecke, LinesWhileAccessIsOff) {
  struct Fall {
    std::string zeile;
    std::string ausgabe;
  } faelle[] = {
      {"", ""},
      {" \t ", ""},
      {"{", R"({"error":{"code":-32700,"message":"EOF while parsing an object at line 1 column 1"},"id":null,"jsonrpc":"2.0"})" "\n"},
      {R"({"method":"ping",})", R"({"error":{"code":-32700,"message":"trailing comma at line 1 column 18"},"id":null,"jsonrpc":"2.0"})" "\n"},
      {std::string(128, '[') + std::string(128, ']'),
       R"({"error":{"code":-32700,"message":"recursion limit exceeded at line 1 column 128"},"id":null,"jsonrpc":"2.0"})" "\n"},
      {R"({"id":"x","method":"ping"})", R"({"error":{"code":-32000,)" + AUS + R"(},"id":"x","jsonrpc":"2.0"})" "\n"},
      {R"({"id":7})", R"({"error":{"code":-32000,)" + AUS + R"(},"id":7,"jsonrpc":"2.0"})" "\n"},
      {R"({"id":null,"method":"tools/list"})", R"({"error":{"code":-32000,)" + AUS + R"(},"id":null,"jsonrpc":"2.0"})" "\n"},
      {R"({"method":"ping"})", ""},
      {R"([{"id":1,"method":"ping"}])", ""},
  };
  for (const auto& f : faelle) EXPECT_EQ(bruecke(db_pfad, f.zeile + "\n"), f.ausgabe) << f.zeile;
}

TEST_F(AgentBruecke, AccessIsReadForEveryMessage) {
  // The key is switched on by another connection while the bridge runs: simulated by a first
  // run with access off and a second with it on, on the same file.
  EXPECT_NE(bruecke(db_pfad, "{\"id\":1,\"method\":\"ping\"}\n").find("-32000"), std::string::npos);
  ASSERT_TRUE(agent::einschalten(db, false));
  EXPECT_EQ(bruecke(db_pfad, " {\"id\":1,\"method\":\"ping\"} \r\n{\"method\":\"x\"}\n\n{\"id\":2,\"method\":\"ping\"}"),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST_F(AgentBruecke, ALineThatIsNotUtf8EndsTheBridge) {
  ASSERT_TRUE(agent::einschalten(db, false));
  EXPECT_EQ(bruecke(db_pfad, "{\"id\":1,\"method\":\"ping\"}\n{\"id\":\"\xff\"}\n{\"id\":2,\"method\":\"ping\"}\n"),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST_F(AgentBruecke, ToolsWriteThroughTheStore) {
  ASSERT_TRUE(agent::einschalten(db, false));
  const std::string aus = bruecke(
      db_pfad,
      R"({"id":1,"method":"tools/call","params":{"name":"create_task","arguments":{"title":"Öl"}}})"
      "\n");
  EXPECT_NE(aus.find(R"("structuredContent":{"due":null,"group":"no_date","id":1,)"), std::string::npos) << aus;
  EXPECT_EQ(wert("SELECT titel || '|' || quelle FROM eintraege"), "Öl|Agent");
}

TEST(AgentBrueckeOhneDaten, EveryRequestIsToldWhy) {
  kh_test::TempOrdner ordner;
  // A folder where the database file should be cannot be opened as one.
  std::filesystem::create_directory(ordner / "merivo.db");
  const std::string aus = bruecke(ordner / "merivo.db",
                                  "{\"id\":\"a\",\"method\":\"ping\"}\n{\"method\":\"ping\"}\n{\n{\"id\":2}\n");
  const std::string anfang = R"({"error":{"code":-32000,"message":"Merivo-Daten nicht lesbar: )";
  std::vector<std::string> zeilen;
  for (size_t i = 0, j; (j = aus.find('\n', i)) != std::string::npos; i = j + 1) zeilen.push_back(aus.substr(i, j - i));
  ASSERT_EQ(zeilen.size(), 3u) << aus;
  EXPECT_TRUE(zeilen[0].starts_with(anfang)) << zeilen[0];
  EXPECT_TRUE(zeilen[0].ends_with(R"(},"id":"a","jsonrpc":"2.0"})")) << zeilen[0];
  EXPECT_NE(zeilen[1].find("-32700"), std::string::npos);
  EXPECT_TRUE(zeilen[2].starts_with(anfang) && zeilen[2].ends_with(R"("id":2,"jsonrpc":"2.0"})")) << zeilen[2];
}

// One line of `fd` (its line end dropped); empty when none came within 30 seconds.
std::string zeile_lesen(int fd) {
  std::string zeile;
  for (char c; ;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0 || ::read(fd, &c, 1) != 1 || c == '\n') return zeile;
    zeile += c;
  }
}

// A database that could not be opened at the start (a folder in its place stands for a passing
// failure) is opened again with the next message: once that succeeds, the bridge serves.
TEST(AgentBrueckeOhneDaten, TheNextMessageOpensTheDatabaseAgain) {
  kh_test::TempOrdner ordner;
  const auto pfad = ordner / "merivo.db";
  std::filesystem::create_directory(pfad);
  int ein[2], aus[2];
  ASSERT_EQ(::pipe(ein), 0);
  ASSERT_EQ(::pipe(aus), 0);
  std::thread faden([&] {
    agent::bruecke(pfad, ein[0], aus[1], -1);
    ::close(aus[1]);
  });
  const auto senden = [&](const std::string& zeile) {
    EXPECT_EQ(::write(ein[1], zeile.data(), zeile.size()), static_cast<ssize_t>(zeile.size()));
  };
  senden("{\"id\":1,\"method\":\"ping\"}\n");
  const std::string erste = zeile_lesen(aus[0]);
  EXPECT_TRUE(erste.starts_with(R"({"error":{"code":-32000,"message":"Merivo-Daten nicht lesbar: )")) << erste;
  std::filesystem::remove(pfad);
  {
    auto v = kh_test::neue_datenbank(pfad);
    ASSERT_TRUE(agent::einschalten(v, false));
  }
  senden("{\"method\":\"notifications/initialized\"}\n{\"id\":2,\"method\":\"ping\"}\n");
  EXPECT_EQ(zeile_lesen(aus[0]), R"({"id":2,"jsonrpc":"2.0","result":{}})");
  ::close(ein[1]);
  faden.join();
  EXPECT_EQ(zeile_lesen(aus[0]), "") << "nothing more";
  ::close(ein[0]);
  ::close(aus[0]);
}

// The signal to stop while the input stays open (an agent client ending its server): the lines
// read in full get their answers and their writes are stored, a line begun is dropped, and the
// bridge returns without waiting for more.
TEST_F(AgentBruecke, TheSignalToStopAnswersTheCompleteLinesAndCloses) {
  ASSERT_TRUE(agent::einschalten(db, false));
  int ein[2], ende[2];
  ASSERT_EQ(::pipe(ein), 0);
  ASSERT_EQ(::pipe(ende), 0);
  const std::string eingabe =
      R"({"id":1,"method":"tools/call","params":{"name":"create_task","arguments":{"title":"Vor dem Ende"}}})"
      "\n{\"id\":2,\"method\":\"ping\"}\n{\"id\":3,\"meth";
  ASSERT_EQ(::write(ein[1], eingabe.data(), eingabe.size()), static_cast<ssize_t>(eingabe.size()));
  ASSERT_EQ(::write(ende[1], "x", 1), 1);
  Ausgabe aus;
  agent::bruecke(db_pfad, ein[0], aus.fd, ende[0]);
  const std::string text = aus.text();
  for (int fd : {ein[0], ein[1], ende[0], ende[1]}) ::close(fd);
  EXPECT_NE(text.find(R"("id":1,"jsonrpc":"2.0","result")"), std::string::npos) << text;
  EXPECT_NE(text.find("{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(R"("id":3)"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_EQ(wert("SELECT titel FROM eintraege"), "Vor dem Ende");
}

}  // namespace
