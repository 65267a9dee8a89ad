// The installed program: it removes leftovers of an interrupted update at start and registers
// its updater unless a test database is named without an update address.
#include <gtest/gtest.h>

#include <optional>

#include "../../server/tests/http_hilfe.h"
#include "hilfe/kind.h"
#include "update_hilfe.h"

namespace {

namespace fs = std::filesystem;

// Runs `programm` headless on `db` with, when given, KH_UPDATE_URL; the port from its address
// line (0 when none came).
struct Laufend {
  kh_test::Kind prozess;
  uint16_t port = 0;
};

void starten(Laufend& l, const fs::path& programm, const fs::path& db,
             std::optional<std::string> update_url) {
  kh_test::Aufruf aufruf = kh_test::merivo_kopflos(programm.string(), db);
  aufruf.umgebung.push_back(update_url ? "KH_UPDATE_URL=" + *update_url : "KH_UPDATE_URL");
  l.prozess = kh_test::starten(aufruf);
  std::string ausgabe;
  l.port = kh_test::port_lesen(l.prozess.aus, &ausgabe);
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
