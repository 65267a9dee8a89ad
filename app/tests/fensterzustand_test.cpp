// Window state file: reading refuses anything that is not a whole, plausible state; the path
// follows the XDG rules; positions off every monitor are dropped.
#include "fensterzustand/fensterzustand.h"

#include <gtest/gtest.h>

#include <fstream>

#include "../../server/tests/http_hilfe.h"

namespace {

using kh_app::FensterZustand;

// Both coordinates must be present or both missing; one alone is refused. Sizes and coordinates
// must be JSON integers and the flags real booleans. A width of 200 is below the minimum and 90000
// is too large, while 900 passes.
TEST(Fensterzustand, ReadsOnlyCompletePlausibleStates) {
  struct Fall {
    const char* name;
    const char* text;
    bool gilt;
  };
  const Fall faelle[] = {
      {"complete", R"({"breite":900,"hoehe":700,"x":-20,"y":30,"maximiert":true,"vollbild":false})",
       true},
      {"without position",
       R"({"breite":900,"hoehe":700,"x":null,"y":null,"maximiert":false,"vollbild":false})", true},
      {"position keys absent", R"({"breite":900,"hoehe":700,"maximiert":false,"vollbild":false})",
       true},
      {"not JSON", R"({"breite":900,)", false},
      {"empty file", "", false},
      {"array", "[900,700]", false},
      {"size missing", R"({"breite":900,"maximiert":false,"vollbild":false})", false},
      {"size as text", R"({"breite":"900","hoehe":700,"maximiert":false,"vollbild":false})", false},
      {"size as float", R"({"breite":900.5,"hoehe":700,"maximiert":false,"vollbild":false})",
       false},
      {"below minimum", R"({"breite":200,"hoehe":700,"maximiert":false,"vollbild":false})", false},
      {"absurd size", R"({"breite":90000,"hoehe":700,"maximiert":false,"vollbild":false})", false},
      {"one coordinate", R"({"breite":900,"hoehe":700,"x":5,"maximiert":false,"vollbild":false})",
       false},
      {"flag as number", R"({"breite":900,"hoehe":700,"maximiert":1,"vollbild":false})", false},
      {"huge coordinate",
       R"({"breite":900,"hoehe":700,"x":99999999999,"y":0,"maximiert":false,"vollbild":false})",
       false},
  };
  // The case name goes into the failure message, so a failing row can be told apart from the
  // others.
  for (const Fall& f : faelle)
    EXPECT_EQ(kh_app::zustand_lesen(f.text).has_value(), f.gilt) << f.name;
}

TEST(Fensterzustand, TextRoundTripsAndFileSurvivesRestart) {
  FensterZustand z;
  z.breite = 1000;
  z.hoehe = 640;
  z.x = -5;
  z.y = 44;
  z.vollbild = true;
  // The text is written with a negative x and read back. Default-constructed state has no
  // position, and it must come back equal too.
  EXPECT_EQ(kh_app::zustand_lesen(kh_app::zustand_text(z)), z);
  FensterZustand ohne_lage;
  EXPECT_EQ(kh_app::zustand_lesen(kh_app::zustand_text(ohne_lage)), ohne_lage);

  kh_test::TempOrdner ordner;
  // The two folders below the temporary folder do not exist yet, so saving has to create them to
  // succeed.
  const auto datei = ordner / "tief" / "merivo" / "fenster.json";
  EXPECT_EQ(kh_app::zustand_laden(datei), FensterZustand{}) << "missing file gives the defaults";
  ASSERT_TRUE(kh_app::zustand_speichern(datei, z));
  EXPECT_EQ(kh_app::zustand_laden(datei), z);
  // Masking with perms::all ignores the file type bits. What is left must be exactly owner read
  // and write, which is 0600.
  EXPECT_EQ(std::filesystem::status(datei).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A file holding broken JSON is no error when loading: the defaults come back, just as for a
  // missing file.
  std::ofstream(datei) << "{kaputt";
  EXPECT_EQ(kh_app::zustand_laden(datei), FensterZustand{}) << "corrupt file gives the defaults";
}

TEST(Fensterzustand, PathFollowsXdgConfigHome) {
  using P = std::filesystem::path;
  // XDG_CONFIG_HOME is used only when it is an absolute path. A missing, empty or relative value
  // falls back to HOME/.config. With neither variable set there is no path.
  EXPECT_EQ(kh_app::zustand_pfad("/x/cfg", "/home/a"), P("/x/cfg/merivo/fenster.json"));
  EXPECT_EQ(kh_app::zustand_pfad(std::nullopt, "/home/a"),
            P("/home/a/.config/merivo/fenster.json"));
  EXPECT_EQ(kh_app::zustand_pfad("", "/home/a"), P("/home/a/.config/merivo/fenster.json"));
  EXPECT_EQ(kh_app::zustand_pfad("relativ/cfg", "/home/a"),
            P("/home/a/.config/merivo/fenster.json"));
  EXPECT_EQ(kh_app::zustand_pfad(std::nullopt, std::nullopt), std::nullopt);
}

// Two monitors side by side: the first spans x 0 to 1920 and y 0 to 1080, the second x 1920 to
// 3200 and y 0 to 1024. Each case places a 1280 by 820 window and says whether its position
// survives the check.
TEST(Fensterzustand, PositionOffEveryMonitorIsDropped) {
  const std::vector<kh_app::Rechteck> zwei = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Fall {
    const char* name;
    int x, y;
    bool bleibt;
  };
  // At x -800 the window spans -800 to 480, so 480 columns lie on the first monitor and it stays.
  // At x -1270 only 10 columns do, and that is too little. At x 3300 it lies right of 3200, at y
  // 1100 below both monitors, and at y -900 it ends at -80, above them.
  const Fall faelle[] = {
      {"on the first", 100, 100, true},
      {"on the second", 2500, 300, true},
      {"partly left of the first", -800, 50, true},
      {"right of both", 3300, 100, false},
      {"below both", 100, 1100, false},
      {"only a sliver visible", -1270, 100, false},
      {"above", 100, -900, false},
  };
  for (const Fall& f : faelle) {
    FensterZustand z;
    z.breite = 1280;
    z.hoehe = 820;
    z.x = f.x;
    z.y = f.y;
    const FensterZustand geprueft = kh_app::auf_monitore_pruefen(z, zwei);
    EXPECT_EQ(geprueft.x.has_value(), f.bleibt) << f.name;
    // The check only ever drops the position; the size comes back as it went in.
    EXPECT_EQ(geprueft.breite, 1280) << f.name;
  }
  FensterZustand z;
  z.x = 10;
  z.y = 10;
  // With no monitor listed there is nothing to lie on, so the position is dropped.
  EXPECT_FALSE(kh_app::auf_monitore_pruefen(z, {}).x) << "no monitor known";
}

}  // namespace
