// The shell's updater for the server (`kh_server::Aktualisierer`): checks the release
// description, downloads the archive, verifies its signature before anything is unpacked,
// swaps the app folder's "Contents" in place and restarts the program with execv. When this
// account may not write the app folder, the program's own privileged step does the swap
// through pkexec (admin_weg.h); a check does not offer an update that could never install.
//
// The endpoint and the public key are build settings (MERIVO_UPDATE_URL, MERIVO_UPDATE_PUBKEY).
// KH_UPDATE_URL replaces only the endpoint; nothing at run time replaces the key. Tests build
// an updater with their own settings.
//
// Both operations do their blocking work (network, files) on a thread of their own and never
// block the runtime's worker thread. Errors come back as German texts for the page.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "laufzeit/aktualisierer.h"
#include "update/version.h"

namespace kh_app {

namespace asio = boost::asio;

struct UpdateEinstellungen {
  std::string endpunkt;    // URL of the release description
  std::string schluessel;  // Base64 of the text of a minisign public-key file
  std::string version{APP_VERSION};
  std::string plattform;  // key in "platforms"; empty: "linux-" + architecture
  // The app folder to replace; none: the running executable's.
  std::optional<std::filesystem::path> bundle;
  // Called on the updater's own thread right before the restart (e.g. to save the window
  // state); it must finish its work before it returns.
  std::function<void()> vor_neustart;
};

// The settings the program was built with.
UpdateEinstellungen eingebaute_einstellungen();

// A found update, ready to download (what the updater plug-in returns from a check).
struct Lieferung {
  std::string endpunkt;
  std::string schluessel;
  std::string version;
  std::string plattform;
};

class Updater : public kh_server::Aktualisierer {
 public:
  explicit Updater(UpdateEinstellungen einstellungen);

  asio::awaitable<kh_core::Ergebnis<std::optional<kh_server::UpdateInfo>, std::string>> pruefen()
      override;
  asio::awaitable<kh_core::Ergebnis<void, std::string>> installieren() override;

  // The same operations, blocking the calling thread.
  kh_core::Ergebnis<std::optional<kh_server::UpdateInfo>, std::string> pruefen_blockierend() const;
  kh_core::Ergebnis<void, std::string> installieren_blockierend() const;

  // The settings of one check or install: KH_UPDATE_URL (when set and UTF-8) replaces the
  // endpoint ("KH_UPDATE_URL: " and the parser's message when it is no URL); a missing or
  // unreadable key is an error.
  kh_core::Ergebnis<Lieferung, std::string> bauen() const;

 private:
  std::optional<std::filesystem::path> app_ordner() const;

  std::shared_ptr<const UpdateEinstellungen> einstellungen_;
};

// The page's message for an update the swap refused: "Das Update ließ sich nicht installieren: "
// and the reason.
std::string nicht_installiert(std::string_view grund);

// The message for an updater error: signature, missing release, unreachable server; any
// other text unchanged.
std::string verstaendlich(std::string_view fehler);

// Puts a new updater with the built-in settings into `kh_server::AKTUALISIERER`, unless KH_DB is
// set and KH_UPDATE_URL is not. `vor_neustart` runs right before a restart. True when this call
// registered it.
bool updater_registrieren(std::function<void()> vor_neustart = {});

}  // namespace kh_app
