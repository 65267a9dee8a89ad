// The main window's state across runs: size, position, maximized and full screen, kept in a
// small JSON file under the user's configuration folder. Reading never fails: a missing,
// unreadable or malformed file gives the first-start defaults. Writing replaces the file
// atomically (temporary name, then rename), so a crash never leaves half a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh_app {

struct FensterZustand {
  static constexpr int ERST_BREITE = 1280, ERST_HOEHE = 820;
  static constexpr int MIN_BREITE = 380, MIN_HOEHE = 560;

  int breite = ERST_BREITE;  // inner size of the unmaximized window
  int hoehe = ERST_HOEHE;
  std::optional<int> x;  // top-left corner on the desktop; none lets the desktop place it
  std::optional<int> y;
  bool maximiert = false;
  bool vollbild = false;

  bool operator==(const FensterZustand&) const = default;
};

struct Rechteck {
  int x = 0, y = 0, breite = 0, hoehe = 0;
};

// "$XDG_CONFIG_HOME/merivo/fenster.json" when that variable is an absolute path, else
// "$HOME/.config/merivo/fenster.json"; none when neither gives a folder.
std::optional<std::filesystem::path> zustand_pfad(std::optional<std::string_view> xdg_config_home,
                                                  std::optional<std::string_view> home);

// The state in a file's text; none when it is not a well-formed state of this program (sizes
// are kept within MIN and 32767, the position must give both coordinates).
std::optional<FensterZustand> zustand_lesen(std::string_view text);
std::string zustand_text(const FensterZustand& zustand);

// The file's state, or the defaults.
FensterZustand zustand_laden(const std::filesystem::path& datei);
// Creates the folder (owner-only) when needed and replaces the file; false when that failed.
bool zustand_speichern(const std::filesystem::path& datei, const FensterZustand& zustand);

// Drops a position at which a window of the state's size would show less than a 40 × 40 piece
// of itself on every monitor (for example after a monitor was removed).
FensterZustand auf_monitore_pruefen(FensterZustand zustand, const std::vector<Rechteck>& monitore);

}  // namespace kh_app
