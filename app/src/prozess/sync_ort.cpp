/*
 * Decides where the process syncs. abgleich picks a fixed test folder, no sync, or the cloud
 * location from the environment, then applies the optional timing overrides. The cloud location's
 * ordner_finden closure searches for the container folder on each call until it finds it. It
 * caches the folder in a locked cell shared by every copy of the closure, and creates "Sync" below
 * it.
 */
#include "prozess/sync_ort.h"

#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>

#include "gemeinsam/gesperrt.h"
#include "gemeinsam/text.h"
#include "prozess/umgebung.h"

namespace kh_app {

namespace fs = std::filesystem;

namespace {

// Accepts only a whole decimal number of 0 or more: "250" gives 250 ms, while "", "25x", "-1" or a
// value beyond int64 give none and the default stays.
std::optional<std::chrono::milliseconds> millisekunden(const char* name) {
  auto text = variable(name);
  if (!text) return std::nullopt;
  int64_t zahl = 0;
  auto [ende, fehler] = std::from_chars(text->data(), text->data() + text->size(), zahl);
  if (fehler != std::errc() || ende != text->data() + text->size() || zahl < 0) return std::nullopt;
  return std::chrono::milliseconds(zahl);
}

bool ist_ordner(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

namespace icloud {

std::string geraete_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte less than the buffer is passed, so the zeroed last byte always ends the text, even
  // when the name is cut.
  if (::gethostname(name, sizeof name - 1) != 0) return "Linux";
  std::string text(name);
  if (!kh_core::text::ist_gueltiges_utf8(text)) text = "Linux";
  const std::string getrimmt(kh_core::text::trimmen(text));
  return getrimmt.empty() ? "Linux" : getrimmt;
}

std::variant<fs::path, std::string> ordner_suchen(const fs::path& home) {
  const fs::path d = home / "Library/Mobile Documents";
  if (!ist_ordner(d / "com~apple~CloudDocs"))
    return std::string(
        "iCloud Drive ist auf diesem Mac aus (Systemeinstellungen → Apple-Konto → iCloud → iCloud Drive).");
  // This platform has no container query: only an existing folder counts.
  if (!ist_ordner(d / CONTAINER_ORDNER))
    return std::string(
        "Der Merivo-Ordner in iCloud fehlt noch. Diese Mac-Version kann ihn nicht selbst anlegen; das "
        "kommt mit dem nächsten Update. Bis dahin entsteht er, sobald Merivo auf einem iPhone oder iPad "
        "gestartet wurde.");
  return d / CONTAINER_ORDNER;
}

kh_server::sync::Ort ort(const std::string& version) {
  kh_server::sync::Ort o;
  o.standard_name = geraete_name();
  o.art = "linux";
  o.version = version;
  // The container folder once found, kept for the rest of the process.
  auto gefunden = std::make_shared<kh_core::Gesperrt<std::optional<fs::path>>>();
  o.ordner_finden = [gefunden]() -> std::variant<fs::path, std::string> {
    // The cell is only read and copied under its lock, so the search and folder creation below run
    // without holding it.
    std::optional<fs::path> container = gefunden->gesperrt([](const auto& ordner) { return ordner; });
    if (!container) {
      auto r = ordner_suchen(fs::path(variable("HOME").value_or("")));
      if (auto* text = std::get_if<std::string>(&r)) return *text;
      // Two calls may both search; the first to store wins, and both then use the stored path. An
      // error text is never stored, so the next call searches again.
      container = gefunden->gesperrt([&r](std::optional<fs::path>& ordner) {
        if (!ordner) ordner = std::get<fs::path>(r);
        return ordner;
      });
    }
    const fs::path sync = *container / "Sync";
    std::error_code ec;
    fs::create_directories(sync, ec);
    // An already existing folder is no error here; only a failure to create it or a part of its
    // path becomes the text.
    if (ec) return "iCloud-Ordner nicht beschreibbar: " + ec.message();
    return sync;
  };
  return o;
}

}  // namespace icloud

std::variant<kh_server::sync::Ort, std::string> abgleich(const std::string& version) {
  kh_server::sync::Ort o;
  if (auto ordner = variable("KH_SYNC")) {
    o = kh_server::sync::Ort::fest(fs::path(*ordner), "Test", "test");
  } else if (variable("KH_DB")) {
    return std::string("Testbetrieb mit eigener Datenbank – kein Abgleich.");
  } else {
    o = icloud::ort(version);
  }
  if (auto w = millisekunden("KH_SYNC_WARTEN_MS")) o.takt.warten = *w;
  if (auto r = millisekunden("KH_SYNC_RUHE_MS")) o.takt.beruhigen = *r;
  return o;
}

}  // namespace kh_app
