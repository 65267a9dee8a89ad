/*
 * Implements the server's updater. Each check or install builds a Lieferung from the shared
 * settings and the environment, fetches the release description and picks the offer for this
 * version and platform. An install then downloads the archive and verifies its signature. Next it
 * swaps the app folder in place, or through the privileged step after a version check, and
 * replaces the process with execv. The awaitable operations hand the settings pointer to a new
 * thread. That thread builds a fresh Updater, runs the blocking variant and posts the result back
 * to the awaiting coroutine's executor. Lower-level error texts are turned into page messages by
 * verstaendlich.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "gemeinsam/text.h"
#include "update/abruf.h"
#include "update/admin_weg.h"
#include "update/beschreibung.h"
#include "update/bundle.h"
#include "update/signatur.h"

#ifndef MERIVO_UPDATE_URL
// Without the build setting these are empty; bauen then reports the missing key, and the endpoint
// stays empty unless KH_UPDATE_URL is set.
#define MERIVO_UPDATE_URL ""
#endif
#ifndef MERIVO_UPDATE_PUBKEY
#define MERIVO_UPDATE_PUBKEY ""
#endif

namespace kh_app {

namespace fs = std::filesystem;

namespace {

using kh_core::fehlschlag;
using Pruefergebnis = kh_core::Ergebnis<std::optional<kh_server::UpdateInfo>, std::string>;
using Installergebnis = kh_core::Ergebnis<void, std::string>;

// Runs `arbeit` on a thread of its own and resumes the awaiting coroutine on its executor. Not a
// coroutine itself, so that the work goes straight into the initiation.
template <class R>
asio::awaitable<R> auf_eigenem_faden(std::function<R()> arbeit) {
  // The completion signature void(R) makes the handler's single argument the value the awaiting
  // coroutine receives.
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
      [arbeit = std::move(arbeit)](auto handler) mutable {
        // Taken before the thread starts, so the handler later runs on the coroutine's executor
        // and not on the worker thread.
        auto ziel = asio::get_associated_executor(handler);
        // The detached thread owns arbeit and the handler; nothing joins it, so arbeit must keep
        // alive whatever it uses (the callers capture the settings' shared_ptr for that).
        std::thread([arbeit = std::move(arbeit), handler = std::move(handler), ziel]() mutable {
          R ergebnis = arbeit();
          asio::post(ziel,
                     [handler = std::move(handler), ergebnis = std::move(ergebnis)]() mutable {
                       std::move(handler)(std::move(ergebnis));
                     });
        }).detach();
      },
      asio::use_awaitable);
}

// An empty optional means the description offers nothing for this version and platform; it is a
// success, not an error.
kh_core::Ergebnis<std::optional<update::Angebot>, std::string> suchen(const Lieferung& l) {
  auto text = update::holen(l.endpunkt, update::BESCHREIBUNG_GRENZEN);
  KH_TRY(text);
  return update::beschreibung_lesen(*text, l.version, l.plattform);
}

// The archive's bytes, once their signature has been verified.
kh_core::Ergebnis<std::string, std::string> laden(const Lieferung& l, const update::Angebot& a) {
  // The whole archive is held in memory, within the limits of ARCHIV_GRENZEN.
  auto bytes = update::holen(a.url, update::ARCHIV_GRENZEN);
  if (!bytes) return bytes;
  // On a failed check the signature error is returned and the bytes are dropped.
  KH_TRY(update::signatur_pruefen(l.schluessel, a.signatur, *bytes));
  return bytes;
}

// Splits at NUL bytes. Example: "merivo\0--mcp\0" gives {"merivo", "--mcp"}; the trailing NUL
// moves start to the end and the loop stops without an empty entry.
std::vector<std::string> aufrufargumente() {
  std::ifstream datei("/proc/self/cmdline", std::ios::binary);
  std::string alles((std::istreambuf_iterator<char>(datei)), std::istreambuf_iterator<char>());
  std::vector<std::string> argumente;
  std::size_t start = 0;
  while (start < alles.size()) {
    const auto ende = alles.find('\0', start);
    argumente.push_back(alles.substr(start, ende - start));
    if (ende == std::string::npos) break;
    start = ende + 1;
  }
  return argumente;
}

// Every inherited descriptor would keep the old process's sockets (the server's port) open in
// the new one.
void beim_exec_schliessen() {
  // Marks every descriptor from 3 up as close-on-exec; 0 to 2 stay open for the new program. When
  // the call fails, each entry of /proc/self/fd is marked instead.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(e.path().filename().c_str());
    if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

// Starts `programm` in this process with the same arguments and environment; comes back only
// when that fails.
std::string neu_starten(const fs::path& programm, const std::function<void()>& vor_neustart) {
  // Runs first, so anything it prints is still flushed below.
  if (vor_neustart) vor_neustart();
  std::vector<std::string> argumente = aufrufargumente();
  // An unreadable cmdline leaves no arguments; argv[0] then becomes the program path.
  if (argumente.empty()) argumente.push_back(programm.string());
  std::vector<char*> argv;
  for (auto& a : argumente) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Buffered stdio output would be lost on exec.
  std::fflush(nullptr);
  beim_exec_schliessen();
  // The new program starts with no signals blocked, as from a fresh launch.
  sigset_t leer, vorher;
  sigemptyset(&leer);
  // The signal mask survives execv, so it is cleared here and restored below if execv returns.
  pthread_sigmask(SIG_SETMASK, &leer, &vorher);
  ::execv(programm.c_str(), argv.data());
  // Saved right after execv, before the next call can change errno.
  const int fehler = errno;
  pthread_sigmask(SIG_SETMASK, &vorher, nullptr);
  return std::string("Das Update ist installiert, aber Merivo ließ sich nicht neu starten (") +
         std::strerror(fehler) + "). Bitte Merivo von Hand neu starten.";
}

}  // namespace

UpdateEinstellungen eingebaute_einstellungen() {
  UpdateEinstellungen e;
  e.endpunkt = MERIVO_UPDATE_URL;
  e.schluessel = MERIVO_UPDATE_PUBKEY;
  return e;
}

// A shared_ptr to const lets each worker thread keep the same settings alive without copying or
// changing them.
Updater::Updater(UpdateEinstellungen einstellungen)
    : einstellungen_(std::make_shared<const UpdateEinstellungen>(std::move(einstellungen))) {}

kh_core::Ergebnis<Lieferung, std::string> Updater::bauen() const {
  const UpdateEinstellungen& e = *einstellungen_;
  // An empty plattform in the settings falls back to update::plattform().
  Lieferung l{e.endpunkt, e.schluessel, e.version,
              e.plattform.empty() ? update::plattform() : e.plattform};
  // A value that is not valid UTF-8 is ignored and the built-in endpoint stays.
  if (const char* url = std::getenv("KH_UPDATE_URL");
      url && kh_core::text::ist_gueltiges_utf8(url)) {
    if (auto a = update::adresse_pruefen(url); !a)
      return fehlschlag("KH_UPDATE_URL: " + a.fehler());
    l.endpunkt = url;
  }
  if (l.schluessel.empty())
    return fehlschlag(
        std::string("Dieses Merivo wurde ohne Schlüssel für Update-Signaturen gebaut."));
  // Checked on every check and install, so an unreadable built-in key stops both before any
  // network access.
  if (!update::schluessel_pruefen(l.schluessel))
    return fehlschlag(
        std::string("Der eingebaute Schlüssel für Update-Signaturen ist nicht lesbar."));
  return l;
}

// The app folder to replace: the one of the settings, or the running executable's.
std::optional<fs::path> Updater::app_ordner() const {
  return einstellungen_->bundle ? einstellungen_->bundle : mac_update::bundle();
}

Pruefergebnis Updater::pruefen_blockierend() const {
  auto l = bauen();
  KH_TRY(l);
  auto angebot = suchen(*l);
  // The failure of the fetch or parse goes through verstaendlich; an empty optional below means no
  // update.
  if (!angebot) return fehlschlag(verstaendlich(angebot.fehler()));
  if (!*angebot) return std::optional<kh_server::UpdateInfo>();
  // An update that could never be installed is not offered; the page shows why instead.
  if (const auto b = app_ordner(); b && update::ohne_schreibrecht(*b) && !update::pkexec_finden())
    return fehlschlag("Merivo " + (*angebot)->version + " ist verfügbar. " +
                      update::ohne_pkexec_text(*b));
  return std::optional<kh_server::UpdateInfo>(
      kh_server::UpdateInfo{(*angebot)->version, (*angebot)->notizen});
}

Installergebnis Updater::installieren_blockierend() const {
  auto l = bauen();
  KH_TRY(l);
  auto angebot = suchen(*l);
  if (!angebot) return fehlschlag(verstaendlich(angebot.fehler()));
  // Installing when nothing is offered is an error, unlike in pruefen_blockierend.
  if (!*angebot) return fehlschlag(std::string("Es ist schon die neueste Version installiert."));
  auto bytes = laden(*l, **angebot);
  if (!bytes) return fehlschlag(verstaendlich(bytes.fehler()));

  // Taken before the swap: afterwards the running program's file is gone.
  const auto bundle = app_ordner();
  std::error_code ec;
  // With a bundle in the settings, the program inside it is started; otherwise the running
  // executable, resolved through /proc before the swap removes it.
  const fs::path programm = einstellungen_->bundle ? *bundle / "Contents" / "MacOS" / "merivo"
                                                   : fs::canonical("/proc/self/exe", ec);

  const update::Versionen versionen{(*angebot)->version, l->version};
  // A folder of another account: the program's privileged step swaps it, through pkexec. The
  // step checks the version again; looked at here first, an update it would refuse asks for no
  // password.
  if (bundle && update::ohne_schreibrecht(*bundle)) {
    // A missing version is passed on as an empty text to the same check the privileged step runs.
    const auto version = mac_update::version_im_archiv(*bytes);
    if (auto v = update::version_pruefen(version.value_or(""), versionen); !v)
      return fehlschlag(nicht_installiert(v.fehler()));
    auto mit_rechten = update::mit_admin_rechten(*bundle, programm, *bytes,
                                                 (*angebot)->signatur, (*angebot)->version);
    // A failure of the privileged step is returned unchanged.
    if (!mit_rechten) return mit_rechten;
    // neu_starten returns only when execv failed, so every return here carries its message as an
    // error.
    return fehlschlag(neu_starten(programm, einstellungen_->vor_neustart));
  }
  // The in-place swap also runs when no app folder was found; bundle is then passed as none.
  auto ersetzt = mac_update::im_bundle_ersetzen(bundle, *bytes, versionen);
  if (!ersetzt) {
    // Also written to stderr, so the swap's raw reason is visible outside the page.
    std::fprintf(stderr, "Update nicht installiert: %s\n", ersetzt.fehler().c_str());
    return fehlschlag(nicht_installiert(ersetzt.fehler()));
  }
  return fehlschlag(neu_starten(programm, einstellungen_->vor_neustart));
}

asio::awaitable<Pruefergebnis> Updater::pruefen() {
  // Only the settings pointer is captured; the thread builds its own Updater, so this object may
  // go away before the work ends.
  auto e = einstellungen_;
  return auf_eigenem_faden<Pruefergebnis>([e] { return Updater(*e).pruefen_blockierend(); });
}

asio::awaitable<Installergebnis> Updater::installieren() {
  auto e = einstellungen_;
  return auf_eigenem_faden<Installergebnis>([e] { return Updater(*e).installieren_blockierend(); });
}

std::string nicht_installiert(std::string_view grund) {
  return "Das Update ließ sich nicht installieren: " + std::string(grund) + ".";
}

std::string verstaendlich(std::string_view fehler) {
  auto enthaelt = [&](std::string_view t) { return fehler.find(t) != std::string_view::npos; };
  // Checked in this order, so a text with both "signature" and "404" gets the signature message;
  // an error containing none of the words is passed through unchanged.
  if (enthaelt("signature") || enthaelt("Signature"))
    return "Das Update ist nicht von TESSARO signiert und wurde nicht installiert.";
  if (enthaelt("404") || enthaelt("valid release JSON"))
    return "Auf dem Update-Server liegt noch keine Version.";
  if (enthaelt("error sending request") || enthaelt("dns") || enthaelt("connect"))
    return "Der Update-Server ist nicht erreichbar. Besteht eine Internetverbindung?";
  return std::string(fehler);
}

bool updater_registrieren(std::function<void()> vor_neustart) {
  // With KH_DB set and no KH_UPDATE_URL, nothing is registered and false is returned.
  if (std::getenv("KH_DB") && !std::getenv("KH_UPDATE_URL")) return false;
  UpdateEinstellungen e = eingebaute_einstellungen();
  e.vor_neustart = std::move(vor_neustart);
  return kh_server::AKTUALISIERER.setzen(std::make_shared<Updater>(std::move(e)));
}

}  // namespace kh_app
