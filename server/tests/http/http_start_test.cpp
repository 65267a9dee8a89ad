// Server start: the port fallback, a start that must not fall back, the agent file beside the
// database (owner-only, also when it existed with wider permissions), and the status of sync
// without a sync location.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include <fstream>
#include <sstream>

#include "http_hilfe.h"
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "laufzeit/protokoll.h"
#include "http/router.h"
#include "http/start.h"
#include "sync/meta.h"

namespace kh_test {
namespace {

// Returns only the permission bits (owner, group, others) of the mode, so a comparison with 0600
// ignores the file-type bits that stat also reports.
unsigned modus(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// A port that is in use for as long as this object lives.
struct BelegterPort {
  asio::io_context io;
  // Binding to port 0 lets the system pick a free port, and the open acceptor keeps it taken, so a
  // server asked for that port finds it busy.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  uint16_t port() const { return acceptor.local_endpoint().port(); }
};

// Collects the log lines of the default logger while it lives.
struct Mitschrift {
  // The ring buffer keeps only the last 64 formatted lines, and enthaelt searches just those, so a
  // test that logs more than that can lose its early lines.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> senke =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  Mitschrift() {
    kh_server::protokoll_einrichten();
    // The pattern "%l %v" puts the level name before the message, which is why the tests search
    // for texts that start with "warning Port " or "info ".
    senke->set_pattern("%l %v");
    spdlog::default_logger()->sinks().push_back(senke);
  }
  ~Mitschrift() {
    auto& sinks = spdlog::default_logger()->sinks();
    // Erase-remove takes this sink out again by pointer, so later tests log without it.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), senke), sinks.end());
  }
  bool enthaelt(const std::string& text) {
    for (const auto& zeile : senke->last_formatted())
      if (zeile.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST(HttpStart, BusyPortFallsBackToAFreeOne) {
  TempOrdner ordner;
  BelegterPort belegt;
  Mitschrift log;
  TestServer server(test_start(ordner / "merivo.db", belegt.port()));
  const uint16_t port = server.port();
  // The reason inside the parentheses is not fixed text, so only the parts before and after it are
  // matched.
  EXPECT_TRUE(log.enthaelt("warning Port " + std::to_string(belegt.port()) + " belegt ("));
  EXPECT_TRUE(log.enthaelt("), nehme einen freien"));
  EXPECT_TRUE(log.enthaelt(std::string("info Merivo-Server ") + kh_server::SERVER_VERSION +
                           " auf http://127.0.0.1:" + std::to_string(port) + "/ · Datenbank " +
                           (ordner / "merivo.db").string()));
  EXPECT_NE(port, 0);
  EXPECT_NE(port, belegt.port());
  EXPECT_EQ(anfrage(port, http::verb::get, "/api/status").status, 200u);
  // The agent file must carry the port that was actually bound, not the busy one that was
  // requested.
  auto datei = nlohmann::json::parse(datei_lesen(ordner / "agent.json"));
  EXPECT_EQ(datei["port"], port);
  EXPECT_TRUE(kh_server::LISTENING_PORT.lesen().has_value());
}

TEST(HttpStart, BusyPortWithoutFallbackEndsTheStart) {
  TempOrdner ordner;
  BelegterPort belegt;
  auto start = test_start(ordner / "merivo.db", belegt.port());
  // With fallback off, the busy port must end the start with an error that names that port.
  start.port_ausweichen = false;
  TestServer server(start);
  auto fehler = server.fehler();
  ASSERT_TRUE(fehler.has_value());
  EXPECT_NE(fehler->text().find(std::to_string(belegt.port())), std::string::npos) << fehler->text();
  // A failed start writes no agent file.
  EXPECT_FALSE(std::filesystem::exists(ordner / "agent.json"));
}

TEST(HttpStart, NewerSchemaEndsTheStartBeforeBinding) {
  TempOrdner ordner;
  {
    // A user_version above the server's schema version must stop the start with a non-empty error;
    // the inner scope closes this connection before the server opens the file.
    auto v = neue_datenbank(ordner / "merivo.db");
    ASSERT_TRUE(v.ausfuehren("PRAGMA user_version = 99").ok());
  }
  TestServer server(test_start(ordner / "merivo.db"));
  ASSERT_TRUE(server.fehler().has_value());
  EXPECT_FALSE(server.fehler()->text().empty());
  EXPECT_FALSE(std::filesystem::exists(ordner / "agent.json"));
}

TEST(HttpStart, AgentFileIsOwnerOnlyAndHoldsPortKeyAndUrl) {
  TempOrdner ordner;
  const auto db = ordner / "merivo.db";
  {
    auto v = neue_datenbank(db);
    ASSERT_TRUE(kh_server::sync::meta_setzen(v, "agent_schluessel", "geheim-123").ok());
  }
  // An earlier file that others could read is narrowed before the key is written into it.
  {
    // The old content is longer than the new JSON, so the exact-content check below also shows
    // that nothing of it is left at the end.
    std::ofstream(ordner / "agent.json") << "alt und viel laenger als der neue Inhalt ................................................";
  }
  // 0644 lets group and others read the file; the start must narrow it to 0600.
  std::filesystem::permissions(ordner / "agent.json", std::filesystem::perms(0644));
  TestServer server(test_start(db));
  const uint16_t port = server.port();
  EXPECT_EQ(modus(ordner / "agent.json"), 0600u);
  const std::string p = std::to_string(port);
  // The expected text uses a two-space indent, keys in alphabetical order, a url to /mcp on the
  // bound port, and no newline at the end.
  EXPECT_EQ(datei_lesen(ordner / "agent.json"),
            "{\n  \"port\": " + p +
                ",\n  \"schluessel\": \"geheim-123\",\n  \"url\": \"http://127.0.0.1:" + p +
                "/mcp\"\n}");
}

// Something at the agent file's name that is not ours and cannot be removed (here a folder
// with content): the start is refused before serving, so no client reads what stands there.
TEST(HttpStart, AgentFileThatCannotBeReplacedEndsTheStart) {
  TempOrdner ordner;
  std::filesystem::create_directories(ordner / "agent.json" / "drin");
  TestServer server(test_start(ordner / "merivo.db"));
  ASSERT_TRUE(server.fehler().has_value());
  EXPECT_NE(server.fehler()->text().find("Die Agent-Datei " + (ordner / "agent.json").string() +
                                         " ist keine eigene Datei und lässt sich nicht ersetzen"),
            std::string::npos)
      << server.fehler()->text();
  EXPECT_TRUE(std::filesystem::is_directory(ordner / "agent.json" / "drin"));
}

TEST(HttpStart, NewAgentFileWithoutKey) {
  TempOrdner ordner;
  const auto db = ordner / "merivo.db";
  {
    auto v = neue_datenbank(db);
    // A stored key that is the empty string is written to the agent file as JSON null, not as "".
    ASSERT_TRUE(kh_server::sync::meta_setzen(v, "agent_schluessel", "").ok());
  }
  TestServer server(test_start(db));
  server.port();
  EXPECT_EQ(modus(ordner / "agent.json"), 0600u);
  EXPECT_TRUE(nlohmann::json::parse(datei_lesen(ordner / "agent.json"))["schluessel"].is_null());
}

TEST(HttpStart, SyncStatusWithoutLocationReadsTheStoredSwitch) {
  struct Fall {
    std::optional<std::string> aus;
    bool ein;
  };
  // Only the exact stored text "1" turns sync off; "0", "11", "true" and a missing row all leave
  // it on.
  const Fall faelle[] = {{"1", false}, {"0", true}, {"11", true}, {"true", true}, {std::nullopt, true}};
  for (const Fall& f : faelle) {
    TempOrdner ordner;
    auto v = neue_datenbank(ordner / "merivo.db");
    if (f.aus) {
      ASSERT_TRUE(kh_server::sync::meta_setzen(v, "aus", *f.aus).ok());
    }
    ASSERT_TRUE(kh_server::sync::meta_setzen(v, "geraet", "geraet-1").ok());
    // With no sync location and a hint text, the router still builds the sync status from the
    // stored switch and device, carries the hint, and sets no wake timer.
    auto router = kh_server::router_mit_abgleich(std::move(v), ordner / "merivo.db", std::nullopt,
                                                 std::string("Kein iCloud Drive."));
    // The lambda's deduced return type is a value, so s is a copy of the status made inside
    // gesperrt.
    const auto s = router.zustand().sync_zustand->gesperrt([](const auto& z) { return z; });
    EXPECT_EQ(s.ein, f.ein) << f.aus.value_or("(keiner)");
    EXPECT_EQ(s.hinweis, "Kein iCloud Drive.");
    EXPECT_EQ(s.geraet, "geraet-1");
    EXPECT_EQ(s.name, "");
    EXPECT_FALSE(router.zustand().sync_wecker.has_value());
  }
}

}  // namespace
}  // namespace kh_test
