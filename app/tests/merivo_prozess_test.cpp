// Runs the built program headless against a fresh database and talks to it over HTTP.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "../../server/tests/http_hilfe.h"

namespace {

struct Prozess {
  pid_t pid = -1;
  int ausgabe = -1;  // the child's standard output
};

// `dateien`: a limit on open file descriptors for the child (0 = unchanged).
Prozess starten(const std::filesystem::path& db, const std::string& port, rlim_t dateien = 0) {
  int rohr[2];
  if (::pipe(rohr) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(rohr[1], STDOUT_FILENO);
    ::close(rohr[0]);
    ::close(rohr[1]);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("KH_DB", db.c_str(), 1);
    ::setenv("KH_PORT", port.c_str(), 1);
    if (dateien) {
      rlimit grenze{dateien, dateien};
      ::setrlimit(RLIMIT_NOFILE, &grenze);
    }
    ::execl(MERIVO_PROGRAMM, "merivo", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(rohr[1]);
  return {pid, rohr[0]};
}

// Reads the child's output until the line with the address arrives (or 60 s pass: a loaded
// machine, or a sanitizer build, starts slowly).
std::string adresszeile(int fd) {
  std::string alles;
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < ende) {
    char puffer[512];
    ssize_t n = ::read(fd, puffer, sizeof puffer);
    if (n > 0) alles.append(puffer, static_cast<std::size_t>(n));
    auto zeile = alles.find("Merivo läuft auf ");
    if (zeile != std::string::npos && alles.find('\n', zeile) != std::string::npos) break;
    if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return alles;
}

TEST(MerivoProzess, ServesHeadlessUntilTerminated) {
  kh_test::TempOrdner ordner;
  const auto db = ordner / "daten.db";
  Prozess p = starten(db, "0");
  ASSERT_GT(p.pid, 0);
  const std::string ausgabe = adresszeile(p.ausgabe);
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

  ::kill(p.pid, SIGTERM);
  int zustand = 0;
  ::waitpid(p.pid, &zustand, 0);
  ::close(p.ausgabe);
  EXPECT_TRUE(WIFEXITED(zustand));
  EXPECT_EQ(WEXITSTATUS(zustand), 0);
}

uint16_t port_aus(const std::string& ausgabe) {
  std::smatch treffer;
  if (!std::regex_search(ausgabe, treffer, std::regex("Merivo läuft auf http://127\\.0\\.0\\.1:(\\d+)/"))) return 0;
  return static_cast<uint16_t>(std::stoi(treffer[1]));
}

// Running out of file descriptors makes accepting fail for a while; serving goes on afterwards.
TEST(MerivoProzess, FailedAcceptsDoNotEndServing) {
  kh_test::TempOrdner ordner;
  Prozess p = starten(ordner / "daten.db", "0", 40);
  ASSERT_GT(p.pid, 0);
  const uint16_t port = port_aus(adresszeile(p.ausgabe));
  ASSERT_NE(port, 0) << "no address line";
  {
    kh_test::asio::io_context io;
    std::vector<kh_test::tcp::socket> offen;
    for (int i = 0; i < 60; ++i) offen.push_back(kh_test::verbinden(io, port));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }  // all closed again
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(kh_test::anfrage(port, kh_test::http::verb::get, "/api/status").status, 200u);
  ::kill(p.pid, SIGTERM);
  int zustand = 0;
  ::waitpid(p.pid, &zustand, 0);
  ::close(p.ausgabe);
  EXPECT_TRUE(WIFEXITED(zustand));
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
  int aus[2];
  int fehler[2];
  ASSERT_EQ(::pipe(aus), 0);
  ASSERT_EQ(::pipe(fehler), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(aus[1], STDOUT_FILENO);
    ::dup2(fehler[1], STDERR_FILENO);
    for (int fd : {aus[0], aus[1], fehler[0], fehler[1]}) ::close(fd);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("KH_DB", db.c_str(), 1);
    ::setenv("KH_PORT", "0", 1);
    ::execl(MERIVO_PROGRAMM, "merivo", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(aus[1]);
  ::close(fehler[1]);
  const auto alles_lesen = [](int fd) {
    std::string text;
    char puffer[512];
    ssize_t n;
    while ((n = ::read(fd, puffer, sizeof puffer)) > 0) text.append(puffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
  };
  const std::string stderr_text = alles_lesen(fehler[0]);
  const std::string stdout_text = alles_lesen(aus[0]);
  int zustand = 0;
  ::waitpid(pid, &zustand, 0);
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
  std::string kh_db = "KH_DB=" + (ordner / "merivo.db").string();
  char* umgebung[] = {kh_db.data(), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::execle(MERIVO_PROGRAMM, "merivo", "--mcp", static_cast<char*>(nullptr), umgebung);
    ::_exit(127);
  }
  int zustand = 0;
  ::waitpid(pid, &zustand, 0);
  EXPECT_TRUE(WIFEXITED(zustand));
  EXPECT_EQ(WEXITSTATUS(zustand), 0);
}

}  // namespace
