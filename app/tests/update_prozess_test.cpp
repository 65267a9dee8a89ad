// The installed program: it removes leftovers of an interrupted update at start and registers
// its updater unless a test database is named without an update address.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <thread>

#include "../../server/tests/http_hilfe.h"
#include "update_hilfe.h"

namespace {

namespace fs = std::filesystem;

// Runs `programm` headless with KH_DB, KH_PORT=0 and, when given, KH_UPDATE_URL; answers the
// port from its address line (0 when none came within 30 s).
struct Laufend {
  pid_t pid = -1;
  uint16_t port = 0;
  ~Laufend() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int zustand = 0;
    ::waitpid(pid, &zustand, 0);
  }
};

void starten(Laufend& l, const fs::path& programm, const fs::path& db,
             std::optional<std::string> update_url) {
  int rohr[2];
  ASSERT_EQ(::pipe(rohr), 0);
  l.pid = ::fork();
  if (l.pid == 0) {
    ::dup2(rohr[1], STDOUT_FILENO);
    ::close(rohr[0]);
    ::close(rohr[1]);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("KH_DB", db.c_str(), 1);
    ::setenv("KH_PORT", "0", 1);
    if (update_url)
      ::setenv("KH_UPDATE_URL", update_url->c_str(), 1);
    else
      ::unsetenv("KH_UPDATE_URL");
    ::execl(programm.c_str(), "merivo", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(rohr[1]);
  ::fcntl(rohr[0], F_SETFL, O_NONBLOCK);
  std::string ausgabe;
  std::smatch treffer;
  const std::regex adresse("Merivo läuft auf http://127\\.0\\.0\\.1:(\\d+)/");
  const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < ende && !std::regex_search(ausgabe, treffer, adresse)) {
    char puffer[512];
    const ssize_t n = ::read(rohr[0], puffer, sizeof puffer);
    if (n > 0)
      ausgabe.append(puffer, static_cast<std::size_t>(n));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(rohr[0]);
  if (!treffer.empty()) l.port = static_cast<uint16_t>(std::stoi(treffer[1]));
  ASSERT_NE(l.port, 0) << ausgabe;
}

TEST(UpdateProzess, InstalledProgramCleansUpAndRegistersItsUpdater) {
  kh_test::TempOrdner ziel;
  kh_test::installieren(ziel.pfad());
  const fs::path bundle = ziel / "opt" / "Merivo.app";
  kh_test::datei_schreiben(bundle / ".merivo-update-neu" / "Contents" / "Info.plist", "halb");
  kh_test::datei_schreiben(bundle / ".merivo-update-alt" / "MacOS" / "merivo", "alt");

  {
    Laufend mit_adresse;
    starten(mit_adresse, bundle / "Contents" / "MacOS" / "merivo", ziel / "a.db",
            "http://127.0.0.1:1/latest.json");
    ASSERT_NE(mit_adresse.port, 0);
    auto zustand = kh_test::anfrage(mit_adresse.port, kh_test::http::verb::get, "/api/update");
    EXPECT_EQ(zustand.json()["moeglich"], true) << zustand.koerper;
    EXPECT_FALSE(fs::exists(bundle / ".merivo-update-neu"));
    EXPECT_FALSE(fs::exists(bundle / ".merivo-update-alt"));
    EXPECT_TRUE(fs::is_regular_file(bundle / "Contents" / "Info.plist"));
  }
  {
    Laufend ohne_adresse;
    starten(ohne_adresse, bundle / "Contents" / "MacOS" / "merivo", ziel / "b.db", std::nullopt);
    ASSERT_NE(ohne_adresse.port, 0);
    auto zustand = kh_test::anfrage(ohne_adresse.port, kh_test::http::verb::get, "/api/update");
    EXPECT_EQ(zustand.json()["moeglich"], false) << zustand.koerper;
    auto installieren =
        kh_test::anfrage(ohne_adresse.port, kh_test::http::verb::post, "/api/update/installieren");
    EXPECT_EQ(installieren.status, 400u);
    EXPECT_EQ(installieren.json()["fehler"], "Updates gibt es nur in der Mac-App.");
  }
}

}  // namespace
