// Runs the built program headless against a fresh database and talks to it over HTTP.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "../../server/tests/http_hilfe.h"
#include "hilfe/kind.h"

namespace {

// merivo headless on `db`; `dateien`: a limit on open file descriptors for it (0 = unchanged).
kh_test::Kind starten(const std::filesystem::path& db, rlim_t dateien = 0) {
  kh_test::Aufruf aufruf = kh_test::merivo_kopflos(MERIVO_PROGRAMM, db);
  aufruf.dateien = dateien;
  return kh_test::starten(aufruf);
}

TEST(MerivoProzess, ServesHeadlessUntilTerminated) {
  kh_test::TempOrdner ordner;
  const auto db = ordner / "daten.db";
  kh_test::Kind p = starten(db);
  ASSERT_GT(p.pid, 0);
  std::string ausgabe;
  kh_test::port_lesen(p.aus, &ausgabe);
  std::smatch treffer;
  ASSERT_TRUE(std::regex_search(ausgabe, treffer, std::regex("Merivo läuft auf http://127\\.0\\.0\\.1:(\\d+)/")))
      << ausgabe;
  const uint16_t port = static_cast<uint16_t>(std::stoi(treffer[1]));

  auto status = kh_test::anfrage(port, kh_test::http::verb::get, "/api/status");
  EXPECT_EQ(status.status, 200u);
  EXPECT_EQ(status.json()["datenbank"], db.string());
  auto neu = kh_test::anfrage(port, kh_test::http::verb::post, "/api/eintraege", R"({"titel": "Prozess"})");
  EXPECT_EQ(neu.status, 200u) << neu.koerper;
  EXPECT_EQ(kh_test::anfrage(port, kh_test::http::verb::get, "/").status, 200u);
  EXPECT_TRUE(std::filesystem::exists(ordner / "agent.json"));

  const int zustand = p.beenden(SIGTERM);
  EXPECT_TRUE(WIFEXITED(zustand));
  EXPECT_EQ(WEXITSTATUS(zustand), 0);
}

// Running out of file descriptors makes accepting fail for a while; serving goes on afterwards.
TEST(MerivoProzess, FailedAcceptsDoNotEndServing) {
  kh_test::TempOrdner ordner;
  kh_test::Kind p = starten(ordner / "daten.db", 40);
  ASSERT_GT(p.pid, 0);
  const uint16_t port = kh_test::port_lesen(p.aus);
  ASSERT_NE(port, 0) << "no address line";
  {
    kh_test::asio::io_context io;
    std::vector<kh_test::tcp::socket> offen;
    for (int i = 0; i < 60; ++i) offen.push_back(kh_test::verbinden(io, port));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }  // all closed again
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(kh_test::anfrage(port, kh_test::http::verb::get, "/api/status").status, 200u);
  EXPECT_TRUE(WIFEXITED(p.beenden(SIGTERM)));
}

// A database the server cannot open: the server thread reports why on standard error, and no
// address is printed.
TEST(MerivoProzess, FailedStartIsReportedOnStandardError) {
  kh_test::TempOrdner ordner;
  const auto db = ordner / "neuer.db";
  {
    auto v = kh_test::neue_datenbank(db);
    ASSERT_TRUE(v.ausfuehren("PRAGMA user_version = 99").ok());
  }
  kh_test::Aufruf aufruf = kh_test::merivo_kopflos(MERIVO_PROGRAMM, db);
  aufruf.fehlerausgabe = true;
  kh_test::Kind p = kh_test::starten(aufruf);
  ASSERT_GT(p.pid, 0);
  const std::string stderr_text = kh_test::alles_lesen(p.fehler);
  const std::string stdout_text = kh_test::alles_lesen(p.aus);
  const int zustand = p.warten();
  const auto anfang = stderr_text.find("Merivo-Server beendet: ");
  ASSERT_NE(anfang, std::string::npos) << stderr_text;
  const std::string zeile = stderr_text.substr(anfang, stderr_text.find('\n', anfang) - anfang);
  EXPECT_GT(zeile.size(), std::string("Merivo-Server beendet: ").size()) << "no cause given";
  EXPECT_NE(stderr_text.find('\n', anfang), std::string::npos);
  EXPECT_EQ(stdout_text.find("Merivo läuft auf"), std::string::npos) << stdout_text;
  EXPECT_TRUE(WIFEXITED(zustand));
  EXPECT_NE(WEXITSTATUS(zustand), 0);
}

TEST(MerivoProzess, McpModeEndsWithStatusZeroAtTheEndOfInput) {
  kh_test::TempOrdner ordner;
  kh_test::Aufruf aufruf;
  aufruf.programm = MERIVO_PROGRAMM;
  aufruf.argumente = {"merivo", "--mcp"};
  aufruf.umgebung = {"KH_DB=" + (ordner / "merivo.db").string()};
  aufruf.leere_umgebung = true;
  aufruf.eingabe = true;
  kh_test::Kind p = kh_test::starten(aufruf);
  ASSERT_GT(p.pid, 0);
  p.eingabe_schliessen();
  const int zustand = p.warten();
  EXPECT_TRUE(WIFEXITED(zustand));
  EXPECT_EQ(WEXITSTATUS(zustand), 0);
}

}  // namespace
