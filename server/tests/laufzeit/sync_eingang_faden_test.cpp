// The sync thread with a location that names an inbox folder: the inbox, tick and widget steps
// run in its loop, raise the change counter and call the host's reload hook.
#include <gtest/gtest.h>

// Rows are written with designated initializers that leave the other fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "eintraege_sql.h"
#include "laufzeit/abgleich.h"
#include "laufzeit/widget_zellen.h"
#include "test_hilfe.h"

namespace kh_test {
namespace {

namespace fs = std::filesystem;
using kh_server::Gesperrt;

std::atomic<int> neu_geladen{0};

TEST(SyncEingangFaden, StepsRunInTheLoop) {
  TempOrdner ordner;
  kh_server::WIDGET_NEU_LADEN.setzen([] { ++neu_geladen; });
  const int geladen_vorher = neu_geladen.load();

  auto db = neue_datenbank(ordner / "merivo.db");
  const auto id = eintrag_sql(db, {.titel = "abhaken", .faellig = "2027-03-10"});
  std::string uid;
  {
    auto a = db.anweisung("SELECT uid FROM eintraege WHERE id = ?1");
    a->binden(1, id);
    ASSERT_TRUE(a->schritt().wert());
    uid = a->spalte<std::string>(0).wert();
  }
  const fs::path eingang = ordner / "Teilen" / "Eingang";
  const fs::path widget = ordner / "Teilen" / "Widget";
  fs::create_directories(eingang);
  fs::create_directories(widget / "Erledigt");
  std::ofstream(eingang / "a.json") << R"({"titel":"geteilt"})";
  std::ofstream(widget / "Erledigt" / "a.json") << R"({"uid":")" + uid + R"("})";

  auto ort = kh_server::sync::Ort::fest(ordner / "Sync", "Test", "test");
  ort.eingang = eingang;
  ort.takt = {std::chrono::milliseconds(20), std::chrono::milliseconds(0)};
  auto verbindung = std::make_shared<Gesperrt<kh_server::db::Verbindung>>(std::move(db));
  auto status = std::make_shared<Gesperrt<kh_server::sync::Zustand>>();
  auto lesen = [&] {
    return status->gesperrt([](const kh_server::sync::Zustand& s) { return s; });
  };
  auto wecker = std::make_optional(kh_server::abgleich_starten(ort, verbindung, status));

  ASSERT_TRUE(warten_bis([&] { return lesen().eingelesen >= 2 && lesen().letzter.has_value(); }));
  EXPECT_FALSE(fs::exists(eingang / "a.json"));
  EXPECT_FALSE(fs::exists(widget / "Erledigt" / "a.json"));
  EXPECT_TRUE(fs::exists(widget / "stand.json"));
  EXPECT_EQ(neu_geladen.load(), geladen_vorher + 1);

  // Later passes with nothing new change nothing.
  for (int i = 0; i < 5; ++i) (*wecker)();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(lesen().eingelesen, 2u);
  EXPECT_EQ(neu_geladen.load(), geladen_vorher + 1);
  verbindung->gesperrt([](kh_server::db::Verbindung& v) {
    auto a = v.anweisung(
        "SELECT group_concat(titel || ':' || status || ':' || quelle, ',') FROM eintraege");
    ASSERT_TRUE(a->schritt().wert());
    EXPECT_EQ(a->spalte<std::string>(0).wert(), "abhaken:erledigt:manuell,geteilt:offen:Geteilt");
  });

  // The thread ends once the last sending end is gone; wait so it never outlives the folder.
  wecker.reset();
  EXPECT_TRUE(warten_bis([&] { return status.use_count() == 1; }));
}

}  // namespace
}  // namespace kh_test
