// Shared fixtures of the server tests: a temporary folder, a freshly opened and migrated
// database, and a fixed "today".
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "db/oeffnen.h"
#include "db/verbindung.h"
#include "gemeinsam/datum.h"

namespace kh_test {

// The "today" of every test that needs one: Monday, 15 March 2027.
inline kh_core::Datum heute() { return *kh_core::Datum::aus(2027, 3, 15); }
inline kh_core::Datum datum(const char* text) { return *kh_core::Datum::lesen(text); }

// A fresh folder under the system's temp folder, removed with everything in it at the end.
class TempOrdner {
 public:
  TempOrdner() {
    std::string muster = (std::filesystem::temp_directory_path() / "merivo-test-XXXXXX").string();
    char* p = ::mkdtemp(muster.data());
    if (!p) throw std::runtime_error("mkdtemp failed");
    pfad_ = p;
  }
  ~TempOrdner() {
    std::error_code ec;
    std::filesystem::permissions(pfad_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(pfad_, ec);
  }
  TempOrdner(const TempOrdner&) = delete;
  TempOrdner& operator=(const TempOrdner&) = delete;

  const std::filesystem::path& pfad() const { return pfad_; }
  std::filesystem::path operator/(const std::string& name) const { return pfad_ / name; }

 private:
  std::filesystem::path pfad_;
};

// The bytes of a file; empty when it cannot be read.
inline std::string datei_lesen(const std::filesystem::path& p) {
  std::ifstream d(p, std::ios::binary);
  std::stringstream s;
  s << d.rdbuf();
  return s.str();
}

// Writes `inhalt` to `p`, creating the folders above it.
inline void datei_schreiben(const std::filesystem::path& p, std::string_view inhalt) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << inhalt;
}

// Polls `bedingung` every `schritt` until it holds or `hoechstens` has passed (generous: a loaded
// machine may run a thread or a process late); true when it held.
template <class F>
bool warten_bis(F bedingung, std::chrono::milliseconds hoechstens = std::chrono::seconds(60),
                std::chrono::milliseconds schritt = std::chrono::milliseconds(20)) {
  const auto ende = std::chrono::steady_clock::now() + hoechstens;
  while (std::chrono::steady_clock::now() < ende) {
    if (bedingung()) return true;
    std::this_thread::sleep_for(schritt);
  }
  return bedingung();
}

// Opens (creating and migrating) a database file; fails the test on error.
inline kh_server::db::Verbindung neue_datenbank(const std::filesystem::path& pfad) {
  auto v = kh_server::db::oeffnen(pfad);
  if (!v) throw std::runtime_error("Datenbank öffnen: " + v.fehler().kette());
  return std::move(v).wert();
}

// Test fixture: `db` is a migrated database at schema 8 in a temporary folder.
class DatenbankTest : public ::testing::Test {
 protected:
  TempOrdner ordner;
  std::filesystem::path db_pfad = ordner / "merivo.db";
  kh_server::db::Verbindung db = neue_datenbank(db_pfad);
  kh_core::Datum heute = kh_test::heute();

  // Runs fixed SQL, failing the test on error.
  void sql(const std::string& text) {
    auto r = db.ausfuehren(text);
    ASSERT_TRUE(r.ok()) << r.fehler().kette() << "\n" << text;
  }
  // The first column of the first row as text ("NULL" for NULL); fails the test on error.
  std::string wert(const std::string& abfrage) {
    auto a = db.anweisung(abfrage);
    if (!a) {
      ADD_FAILURE() << a.fehler().kette();
      return {};
    }
    auto s = a->schritt();
    if (!s || !s.wert()) {
      ADD_FAILURE() << "no row: " << abfrage;
      return {};
    }
    if (a->ist_null(0)) return "NULL";
    auto t = a->spalte<std::string>(0);
    if (t) return t.wert();
    auto i = a->spalte<int64_t>(0);
    if (i) return std::to_string(i.wert());
    auto d = a->spalte<double>(0);
    if (d) return std::to_string(d.wert());
    return "?";
  }
};

}  // namespace kh_test
