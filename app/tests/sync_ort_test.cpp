// The choice of the sync location from the environment, and the cloud-folder steps against a
// faked HOME.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "../../server/tests/test_hilfe.h"
#include "prozess/sync_ort.h"

namespace {

namespace fs = std::filesystem;

// Sets or clears environment variables for one test and restores them after it.
class Umgebung {
 public:
  // The old value, or nullopt if the name was unset, is saved before the change; a null wert
  // clears the variable.
  void setzen(const char* name, const char* wert) {
    const char* alt = std::getenv(name);
    gesichert_.emplace_back(name, alt ? std::optional<std::string>(alt) : std::nullopt);
    if (wert)
      ::setenv(name, wert, 1);
    else
      ::unsetenv(name);
  }
  // Restoring in reverse means that a name set twice ends with its first saved value, which is the
  // value from before the test.
  ~Umgebung() {
    for (auto it = gesichert_.rbegin(); it != gesichert_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> gesichert_;
};

// Turns either result into one comparable string: a message stays as it is, and a folder gets the
// prefix "Ordner ".
std::string text(const std::variant<fs::path, std::string>& r) {
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "Ordner " + std::get<fs::path>(r).string();
}

// KH_SYNC together with KH_DB selects the test location with the given folder and timings.
TEST(SyncOrt, ChoiceFromTheEnvironment) {
  Umgebung u;
  u.setzen("KH_SYNC", "/tmp/geteilt");
  u.setzen("KH_DB", "/tmp/x.db");
  u.setzen("KH_SYNC_WARTEN_MS", "25");
  // "nein" is not a number, so beruhigen keeps its default of 300.
  u.setzen("KH_SYNC_RUHE_MS", "nein");
  auto test = kh_app::abgleich("1.2.3");
  ASSERT_TRUE(std::holds_alternative<kh_server::sync::Ort>(test));
  const auto& ort = std::get<kh_server::sync::Ort>(test);
  EXPECT_EQ(ort.standard_name, "Test");
  EXPECT_EQ(ort.art, "test");
  EXPECT_EQ(text(ort.ordner_finden()), "Ordner /tmp/geteilt");
  EXPECT_EQ(ort.takt.warten.count(), 25);
  EXPECT_EQ(ort.takt.beruhigen.count(), 300) << "an unreadable value keeps the default";

  // With KH_DB still set but no KH_SYNC, the result is an explanatory message instead of a
  // location.
  u.setzen("KH_SYNC", nullptr);
  auto ohne = kh_app::abgleich("1.2.3");
  ASSERT_TRUE(std::holds_alternative<std::string>(ohne));
  EXPECT_EQ(std::get<std::string>(ohne), "Testbetrieb mit eigener Datenbank – kein Abgleich.");

  // With both variables cleared, the platform location is used and it carries the version that was
  // passed in.
  u.setzen("KH_DB", nullptr);
  auto wolke = kh_app::abgleich("1.2.3");
  ASSERT_TRUE(std::holds_alternative<kh_server::sync::Ort>(wolke));
  EXPECT_EQ(std::get<kh_server::sync::Ort>(wolke).art, "linux");
  EXPECT_EQ(std::get<kh_server::sync::Ort>(wolke).version, "1.2.3");
  EXPECT_FALSE(std::get<kh_server::sync::Ort>(wolke).standard_name.empty());
}

// HOME points at a temporary folder, so every cloud path is built beneath it.
TEST(SyncOrt, CloudFolderIsFoundOnceAndItsSyncFolderMadeAgain) {
  kh_test::TempOrdner home;
  Umgebung u;
  u.setzen("HOME", home.pfad().c_str());
  // One ort is reused for every call below, so whatever it keeps between calls to ordner_finden is
  // what the last steps check.
  const auto ort = kh_app::icloud::ort("1.0");
  const fs::path d = home / "Library/Mobile Documents";
  // With no CloudDocs folder present, the result is a message saying iCloud Drive is off.
  EXPECT_NE(text(ort.ordner_finden()).find("iCloud Drive ist auf diesem Mac aus"), std::string::npos);
  fs::create_directories(d / "com~apple~CloudDocs");
  // CloudDocs exists but the container folder does not, so a different message names the missing
  // folder.
  EXPECT_NE(text(ort.ordner_finden()).find("Der Merivo-Ordner in iCloud fehlt noch."), std::string::npos);
  fs::create_directories(d / kh_app::icloud::CONTAINER_ORDNER);
  const fs::path sync = d / kh_app::icloud::CONTAINER_ORDNER / "Sync";
  // Once the container exists, its Sync subfolder is returned and also created on disk.
  EXPECT_EQ(text(ort.ordner_finden()), "Ordner " + sync.string());
  EXPECT_TRUE(fs::is_directory(sync));

  // Once found, the container is kept; a deleted Sync folder is made again.
  fs::remove_all(d / "com~apple~CloudDocs");
  fs::remove_all(sync);
  EXPECT_EQ(text(ort.ordner_finden()), "Ordner " + sync.string());
  EXPECT_TRUE(fs::is_directory(sync));
}

}  // namespace
