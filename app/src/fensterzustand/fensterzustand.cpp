/*
 * Converts the window state between its JSON file and FensterZustand, and checks a saved position
 * against the monitors. zustand_laden hands the file's text to zustand_lesen, which rejects
 * anything incomplete or out of range, so the caller falls back to the defaults. zustand_speichern
 * writes what zustand_text makes. auf_monitore_pruefen can only drop the position, never the size
 * or the flags.
 */
#include "fensterzustand/fensterzustand.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cstdlib>

#include "gemeinsam/json.h"

namespace kh_app {

namespace {

namespace json = kh_core::json;

// Largest accepted width, height and absolute coordinate. A larger value makes the whole file
// count as malformed.
constexpr int GROESSTE = 32767;
// A window must show at least this much of itself on a monitor to stay where it was.
constexpr long SICHTBAR_MINDESTENS = 40;

// Gives none when the member is missing, when it is not an integer number (12.5 or "12" both count
// as not integers), or when json::lesen rejects it as an int32_t.
std::optional<int> ganzzahl(const json::Wert& objekt, const char* name) {
  auto it = objekt.find(name);
  if (it == objekt.end() || !it->is_number_integer()) return std::nullopt;
  auto r = json::lesen<int32_t>(*it);
  if (!r) return std::nullopt;
  return *r;
}

std::optional<bool> wahrheit(const json::Wert& objekt, const char* name) {
  auto it = objekt.find(name);
  if (it == objekt.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace

std::optional<std::filesystem::path> zustand_pfad(std::optional<std::string_view> xdg_config_home,
                                                  std::optional<std::string_view> home) {
  std::filesystem::path basis;
  // XDG_CONFIG_HOME counts only when it is absolute. For example, "cfg" falls back to HOME, and
  // HOME "/home/a" then gives "/home/a/.config/merivo/fenster.json".
  if (xdg_config_home && !xdg_config_home->empty() && xdg_config_home->front() == '/')
    basis = std::filesystem::path(std::string(*xdg_config_home));
  else if (home && !home->empty())
    basis = std::filesystem::path(std::string(*home)) / ".config";
  else
    return std::nullopt;
  return basis / "merivo" / "fenster.json";
}

std::optional<FensterZustand> zustand_lesen(std::string_view text) {
  auto wert = json::parsen(text);
  if (!wert || !wert->is_object()) return std::nullopt;
  const json::Wert& o = *wert;
  auto breite = ganzzahl(o, "breite");
  auto hoehe = ganzzahl(o, "hoehe");
  auto maximiert = wahrheit(o, "maximiert");
  auto vollbild = wahrheit(o, "vollbild");
  // All four of the size and flag members are required. One missing rejects the whole file, rather
  // than mixing saved values with defaults.
  if (!breite || !hoehe || !maximiert || !vollbild) return std::nullopt;
  if (*breite < FensterZustand::MIN_BREITE || *hoehe < FensterZustand::MIN_HOEHE)
    return std::nullopt;
  if (*breite > GROESSTE || *hoehe > GROESSTE) return std::nullopt;
  FensterZustand z;
  z.breite = *breite;
  z.hoehe = *hoehe;
  z.maximiert = *maximiert;
  z.vollbild = *vollbild;
  auto x = ganzzahl(o, "x");
  auto y = ganzzahl(o, "y");
  // Presence is checked apart from the value. Both coordinates null or absent means no position.
  // {"x": 10, "y": null}, or an x that is present but not an integer, rejects the file.
  const bool x_da = o.contains("x") && !o["x"].is_null();
  const bool y_da = o.contains("y") && !o["y"].is_null();
  if (x_da != y_da || (x_da && (!x || !y))) return std::nullopt;
  if (x_da) {
    // Coordinates may be negative, down to -32767, for monitors to the left of or above the
    // origin.
    if (std::abs(*x) > GROESSTE || std::abs(*y) > GROESSTE) return std::nullopt;
    z.x = x;
    z.y = y;
  }
  return z;
}

std::string zustand_text(const FensterZustand& z) {
  json::Wert o = json::Wert::object();
  o["breite"] = z.breite;
  o["hoehe"] = z.hoehe;
  // A missing coordinate is written as null, so zustand_lesen reads it back as no position.
  o["x"] = z.x ? json::Wert(*z.x) : json::Wert(nullptr);
  o["y"] = z.y ? json::Wert(*z.y) : json::Wert(nullptr);
  o["maximiert"] = z.maximiert;
  o["vollbild"] = z.vollbild;
  return o.dump(2) + "\n";
}

FensterZustand zustand_laden(const std::filesystem::path& datei) {
  gchar* inhalt = nullptr;
  gsize laenge = 0;
  // A missing or unreadable file gives the defaults; its error is not asked for.
  if (!g_file_get_contents(datei.c_str(), &inhalt, &laenge, nullptr)) return {};
  std::optional<FensterZustand> z = zustand_lesen(std::string_view(inhalt, laenge));
  g_free(inhalt);
  return z.value_or(FensterZustand{});
}

bool zustand_speichern(const std::filesystem::path& datei, const FensterZustand& zustand) {
  // The mode 0700 applies only to folders this call creates, not to ones that already exist.
  if (g_mkdir_with_parents(datei.parent_path().c_str(), 0700) != 0) return false;
  const std::string text = zustand_text(zustand);
  // Writes a temporary file beside the target and renames it over the target.
  return g_file_set_contents_full(datei.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
}

FensterZustand auf_monitore_pruefen(FensterZustand z, const std::vector<Rechteck>& monitore) {
  // A state with no saved position has nothing to check.
  if (!z.x || !z.y) return z;
  const long links = *z.x, oben = *z.y, rechts = links + z.breite, unten = oben + z.hoehe;
  const bool sichtbar = std::any_of(monitore.begin(), monitore.end(), [&](const Rechteck& m) {
    // The overlap with one monitor is the smaller right edge minus the larger left edge, and it is
    // negative when they do not meet. Example: a window from x 1900 with width 1280 on a monitor
    // spanning 0..1920 overlaps 1920 - 1900 = 20 < 40, so that monitor does not count.
    const long breit = std::min(rechts, long(m.x) + m.breite) - std::max(links, long(m.x));
    const long hoch = std::min(unten, long(m.y) + m.hoehe) - std::max(oben, long(m.y));
    return breit >= SICHTBAR_MINDESTENS && hoch >= SICHTBAR_MINDESTENS;
  });
  // An empty monitor list shows nothing, so the position is dropped then too.
  if (!sichtbar) {
    z.x.reset();
    z.y.reset();
  }
  return z;
}

}  // namespace kh_app
