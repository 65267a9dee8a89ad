// The updater against a release on a loopback server, with an app folder laid out by
// `cmake --install`.
#include "update/updater.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <set>

#include "../../server/tests/http_hilfe.h"
#include <boost/asio/detached.hpp>

#include "laufzeit/laufzeit.h"
#include "update/abruf.h"
#include "update/bundle.h"
#include "update/versionspruefung.h"
#include "update_hilfe.h"

namespace {

namespace fs = std::filesystem;
using kh_test::Eintrag;

// Texts the updater must return word for word; the tests compare against them with EXPECT_EQ.
const std::string KEINE_VERSION = "Auf dem Update-Server liegt noch keine Version.";
const std::string NICHT_ERREICHBAR =
    "Der Update-Server ist nicht erreichbar. Besteht eine Internetverbindung?";
const std::string UNSIGNIERT =
    "Das Update ist nicht von TESSARO signiert und wurde nicht installiert.";
// The page's message for an update the swap refused, with its reason.
std::string nicht_installiert(const std::string& grund) {
  return "Das Update ließ sich nicht installieren: " + grund + ".";
}

using kh_test::beschreibung;

// The server is destroyed on return, so the returned port had a listener only briefly and serves
// as an address nothing should answer on.
uint16_t freier_port() {
  kh_test::ReleaseServer s;
  return s.port();
}

// A release server, a key, and an installed app in DESTDIR.
struct Umgebung {
  kh_test::ReleaseServer server;
  kh_test::Schluesselpaar schluessel;
  kh_test::TempOrdner ziel;
  fs::path bundle;

  // The environment's KH_UPDATE_URL overrides the configured endpoint at each check, so a value
  // left over from another test would redirect this one.
  Umgebung() {
    ::unsetenv("KH_UPDATE_URL");
    kh_test::installieren(ziel.pfad());
    bundle = ziel / "opt" / "Merivo.app";
  }

  kh_app::UpdateEinstellungen einstellungen() const {
    return kh_test::einstellungen(server.url("/downloads/merivo/latest.json"), schluessel, bundle);
  }

  // Offers `archiv` as version `version`, signed with `signatur` (the key's own when empty).
  void anbieten(const std::string& version, const std::string& archiv, std::string signatur = "") {
    kh_test::anbieten(server, schluessel, "/downloads/merivo/latest.json", "/Merivo.app.tar.gz",
                      version, archiv, std::move(signatur));
  }

  // True only while the installed app matches a fresh install: the original Info.plist and
  // program, and no swap work folders.
  bool unveraendert() const {
    return kh_test::datei_lesen(bundle / "Contents" / "Info.plist").find("CFBundleExecutable") !=
               std::string::npos &&
           fs::file_size(bundle / "Contents" / "MacOS" / "merivo") ==
               fs::file_size(MERIVO_PROGRAMM) &&
           !fs::exists(bundle / ".merivo-update-neu") && !fs::exists(bundle / ".merivo-update-alt");
  }
};

// The Exec value of a desktop entry as a desktop reads it: the key file's string escapes
// resolved, then split into arguments (double-quoted ones with their backslash escapes; a
// reserved character outside quotes makes it unreadable), "%%" read as "%". None when it cannot
// be read.
std::optional<std::vector<std::string>> exec_argumente(const std::string& eintrag) {
  // The leading newline keeps a key that merely ends in "Exec=" from matching. The 6 skips
  // "\nExec=", and the value runs to the next newline, or to the end if there is none.
  const auto anfang = eintrag.find("\nExec=");
  if (anfang == std::string::npos) return std::nullopt;
  const std::string roh =
      eintrag.substr(anfang + 6, eintrag.find('\n', anfang + 1) - anfang - 6);
  std::string wert;
  for (std::size_t i = 0; i < roh.size(); ++i) {
    // A backslash as the last character has nothing to escape and is kept literally.
    if (roh[i] != '\\' || i + 1 == roh.size()) {
      wert += roh[i];
      continue;
    }
    const char c = roh[++i];
    // Key-file escapes: "\s" becomes a space, so "a\sb" reads "a b". Any other escaped character
    // stands for itself.
    wert += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  std::vector<std::string> argumente;
  std::size_t i = 0;
  while (i < wert.size()) {
    if (wert[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    // Inside double quotes only the characters " ` $ and backslash may follow a backslash; any
    // other pair makes the whole entry unreadable.
    if (wert[i] == '"') {
      for (++i; i < wert.size() && wert[i] != '"'; ++i) {
        if (wert[i] == '\\') {
          if (++i == wert.size() || std::string_view("\"`$\\").find(wert[i]) == std::string::npos)
            return std::nullopt;
        }
        arg += wert[i];
      }
      // Reaching the end without a closing quote means the value cannot be read; otherwise i++
      // steps past the closing quote.
      if (i++ == wert.size()) return std::nullopt;
    } else {
      for (; i < wert.size() && wert[i] != ' '; ++i) {
        // These characters are reserved outside quotes; one unquoted occurrence rejects the entry
        // rather than guessing.
        if (std::string_view("\t\n\"'\\><~|&;$*?#()`").find(wert[i]) != std::string::npos)
          return std::nullopt;
        arg += wert[i];
      }
    }
    // "%%" collapses to "%", so "100%%" gives "100%". A lone "%" is a field code or stray and
    // makes the value unreadable. Searching from p + 1 after the erase skips the kept "%".
    for (std::size_t p = arg.find('%'); p != std::string::npos; p = arg.find('%', p + 1)) {
      if (p + 1 == arg.size() || arg[p + 1] != '%') return std::nullopt;
      arg.erase(p, 1);
    }
    argumente.push_back(arg);
  }
  return argumente;
}

// Every installed file and link below `ziel` (the DESTDIR), as the manifest names them:
// without the DESTDIR.
std::set<std::string> installiert(const fs::path& ziel) {
  std::set<std::string> alle;
  // Regular files and symlinks, including a link to a directory, with the DESTDIR prefix cut off,
  // e.g. "/usr/local/bin/merivo".
  for (const auto& e : fs::recursive_directory_iterator(ziel))
    if (!e.is_directory() || e.is_symlink())
      alle.insert(e.path().string().substr(ziel.string().size()));
  return alle;
}

TEST(Updater, InstallLayoutForAnyPrefix) {
  // The prefixes hold spaces, quotes, "$", a backtick, "%" and an apostrophe, so the desktop
  // entry's Exec line must survive quoting and escaping.
  for (const std::string prefix :
       {"/opt", "/home/anna/Meine Programme", "/srv/a \"b\" $HOME `x` 100% c'd"}) {
    kh_test::TempOrdner ziel;
    const std::string manifest = kh_test::installieren(ziel.pfad(), prefix);
    const fs::path bundle = ziel.pfad().string() + prefix + "/Merivo.app";
    const fs::path app = bundle / "Contents";
    const std::string programm = prefix + "/Merivo.app/Contents/MacOS/merivo";
    EXPECT_TRUE(fs::is_regular_file(app / "Info.plist")) << prefix;
    EXPECT_EQ(kh_app::update::plist_version(kh_test::datei_lesen(app / "Info.plist")),
              std::string(kh_app::APP_VERSION))
        << "the updater reads the version the build writes";
    EXPECT_EQ(fs::file_size(app / "MacOS" / "merivo"), fs::file_size(MERIVO_PROGRAMM));
    const fs::path system = ziel / "usr" / "local";
    // Links and the Exec line name the prefix path without DESTDIR, since that is where the
    // program lives once installed.
    EXPECT_EQ(fs::read_symlink(system / "bin" / "merivo"), programm);
    const std::string desktop =
        kh_test::datei_lesen(system / "share" / "applications" / "merivo.desktop");
    EXPECT_EQ(exec_argumente(desktop), std::vector<std::string>{programm}) << desktop;
    EXPECT_TRUE(fs::is_regular_file(system / "share" / "icons" / "hicolor" / "scalable" /
                                    "apps" / "merivo.svg"));
    EXPECT_EQ(kh_app::mac_update::bundle_von(app / "MacOS" / "merivo"), fs::canonical(bundle));

    std::set<std::string> gelistet;
    std::istringstream zeilen(manifest);
    for (std::string z; std::getline(zeilen, z);) gelistet.insert(z);
    // The manifest returned by the install must name exactly the files and links found on disk, no
    // more and no fewer.
    EXPECT_EQ(gelistet, installiert(ziel.pfad())) << prefix;
  }
}

TEST(Updater, CheckReportsWhatTheServerOffers) {
  Umgebung u;
  kh_app::Updater updater(u.einstellungen());
  const std::string url = u.server.url("/a.tar.gz");
  const std::string json_pfad = "/downloads/merivo/latest.json";

  // The running build is 0.1.23, so 0.2.0 counts as newer and the check returns its version and
  // notes.
  u.server.setzen(json_pfad, beschreibung("0.2.0", url, "U0lH", "Neu: Vorlagen"));
  auto neu = updater.pruefen_blockierend();
  ASSERT_TRUE(neu) << neu.fehler();
  ASSERT_TRUE(*neu);
  EXPECT_EQ((*neu)->neue_version, "0.2.0");
  EXPECT_EQ((*neu)->notizen, "Neu: Vorlagen");

  struct Fall {
    const char* name;
    std::string antwort;
    int status;
    std::optional<std::string> fehler;  // none: no newer version
  };
  // A check without a newer version succeeds with an empty value; the failures map to fixed
  // messages. 404 and non-JSON both read as "no version yet", and a 2 MiB body is too big.
  const Fall faelle[] = {
      {"same version", beschreibung("0.1.23", url, "U0lH"), 200, std::nullopt},
      {"older version", beschreibung("0.1.9", url, "U0lH"), 200, std::nullopt},
      {"no release yet", "nicht da", 404, KEINE_VERSION},
      {"not JSON", "<html></html>", 200, KEINE_VERSION},
      {"server error", "kaputt", 500, "Der Update-Server antwortete mit Status 500."},
      {"too big", std::string(2 << 20, ' '), 200, "Die Antwort des Update-Servers ist zu groß."},
      {"redirect to plain http", u.server.url("/anders.json"), 302, NICHT_ERREICHBAR},
  };
  // The redirect target offers a newer version, so a followed redirect would surface as an update
  // instead of the expected error.
  u.server.setzen("/anders.json", beschreibung("0.2.0", url, "U0lH"));
  for (const Fall& f : faelle) {
    u.server.setzen(json_pfad, f.antwort, f.status);
    auto r = updater.pruefen_blockierend();
    if (!f.fehler) {
      ASSERT_TRUE(r) << f.name << ": " << r.fehler();
      EXPECT_FALSE(*r) << f.name;
    } else {
      ASSERT_FALSE(r) << f.name;
      EXPECT_EQ(r.fehler(), *f.fehler) << f.name;
    }
  }
}

TEST(Updater, UnreachableServerWithoutItsAddressInTheText) {
  Umgebung u;
  auto e = u.einstellungen();
  const uint16_t port = freier_port();
  e.endpunkt = "http://127.0.0.1:" + std::to_string(port) + "/latest.json";
  auto r = kh_app::Updater(e).pruefen_blockierend();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fehler(), NICHT_ERREICHBAR);

  // The raw fetch error starts with "error sending request: " and names neither host nor port; the
  // check shows the user only NICHT_ERREICHBAR.
  auto roh = kh_app::update::holen(e.endpunkt, kh_app::update::BESCHREIBUNG_GRENZEN);
  ASSERT_FALSE(roh);
  EXPECT_EQ(roh.fehler().rfind("error sending request: ", 0), 0u) << roh.fehler();
  EXPECT_EQ(roh.fehler().find(std::to_string(port)), std::string::npos) << roh.fehler();
  EXPECT_EQ(roh.fehler().find("127.0.0.1"), std::string::npos) << roh.fehler();
}

TEST(Updater, UpdateAddressFromTheEnvironment) {
  Umgebung u;
  kh_app::Updater updater(u.einstellungen());
  u.server.setzen("/anders.json", beschreibung("0.3.0", u.server.url("/a.tar.gz"), "U0lH"));

  ::setenv("KH_UPDATE_URL", u.server.url("/anders.json").c_str(), 1);
  // The address is set after the updater was built, so it is read at each check, not at
  // construction.
  auto anders = updater.pruefen_blockierend();
  ASSERT_TRUE(anders && *anders) << (anders ? "" : anders.fehler());
  EXPECT_EQ((*anders)->neue_version, "0.3.0");

  for (const char* kaputt : {"keine adresse", "http://merivo.app/latest.json"}) {
    ::setenv("KH_UPDATE_URL", kaputt, 1);
    auto p = updater.pruefen_blockierend();
    ASSERT_FALSE(p) << kaputt;
    EXPECT_EQ(p.fehler().rfind("KH_UPDATE_URL: ", 0), 0u) << p.fehler();
    // More than the 15 characters of "KH_UPDATE_URL: ", so a reason follows the prefix.
    EXPECT_GT(p.fehler().size(), 15u);
    // Installing reads the same address and fails with the identical message.
    auto i = updater.installieren_blockierend();
    ASSERT_FALSE(i) << kaputt;
    EXPECT_EQ(i.fehler(), p.fehler());
  }
  ::unsetenv("KH_UPDATE_URL");
}

TEST(Updater, WithoutAKeyNothingIsChecked) {
  Umgebung u;
  u.server.setzen("/downloads/merivo/latest.json",
                  beschreibung("0.3.0", u.server.url("/a.tar.gz"), "U0lH"));
  auto e = u.einstellungen();
  // With an empty key the check fails with the build message even though the server offers 0.3.0.
  e.schluessel.clear();
  auto r = kh_app::Updater(e).pruefen_blockierend();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fehler(), "Dieses Merivo wurde ohne Schlüssel für Update-Signaturen gebaut.");
}

// The operations as the server awaits them: on a runtime of a single thread, which they do not
// block while they work.
TEST(Updater, OperationsRunOffTheRuntimeThread) {
  Umgebung u;
  u.server.setzen("/downloads/merivo/latest.json",
                  beschreibung("0.2.0", u.server.url("/a.tar.gz"), "U0lH"));
  auto updater = std::make_shared<kh_app::Updater>(u.einstellungen());
  boost::asio::io_context io;
  std::optional<kh_core::Ergebnis<std::optional<kh_server::UpdateInfo>, std::string>> geprueft;
  std::optional<kh_core::Ergebnis<void, std::string>> installiert;
  // Both awaits run on the single io thread; io.run returns once the coroutine ends, so both
  // results are set afterwards.
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        geprueft.emplace(co_await updater->pruefen());
        installiert.emplace(co_await updater->installieren());  // no archive on the server
      },
      boost::asio::detached);
  io.run();
  ASSERT_TRUE(geprueft && *geprueft && **geprueft);
  EXPECT_EQ((**geprueft)->neue_version, "0.2.0");
  ASSERT_TRUE(installiert && !*installiert);
  EXPECT_EQ(installiert->fehler(), KEINE_VERSION);
}

TEST(Updater, RefusedInstallsLeaveTheInstalledApp) {
  kh_test::Schluesselpaar anderer;
  const std::string gut = kh_test::archiv(kh_test::app_eintraege());
  std::string veraendert = gut;
  // Flipping one bit in the middle keeps the archive's size but breaks its signature.
  veraendert[veraendert.size() / 2] ^= 1;

  struct Fall {
    const char* name;
    std::string version;
    std::function<std::string(Umgebung&)>
        archiv;  // offered bytes; sets the signature itself if needed
    std::string fehler;
  };
  // Cases whose lambda returns an archive are offered under the key's own signature. The others
  // call anbieten themselves and return an empty string, which the loop then skips.
  auto signiert = [](const std::string& a) { return [a](Umgebung&) { return a; }; };
  const Fall faelle[] = {
      {"already newest", "0.1.23", signiert(gut), "Es ist schon die neueste Version installiert."},
      {"archive changed after signing", "0.2.0",
       [&](Umgebung& u) {
         u.anbieten("0.2.0", veraendert, u.schluessel.signatur(gut));
         return std::string();
       },
       UNSIGNIERT},
      {"signed by another key", "0.2.0",
       [&](Umgebung& u) {
         u.anbieten("0.2.0", gut, anderer.signatur(gut));
         return std::string();
       },
       UNSIGNIERT},
      {"trusted comment changed", "0.2.0",
       [&](Umgebung& u) {
         std::string datei = u.schluessel.signaturdatei(gut, "Merivo 0.2.0");
         // 12 is the length of "Merivo 0.2.0"; only the trusted comment changes, not its
         // signature.
         datei.replace(datei.find("Merivo 0.2.0"), 12, "Merivo 0.9.0");
         u.anbieten("0.2.0", gut, kh_test::base64(datei));
         return std::string();
       },
       UNSIGNIERT},
      {"parent step in a path", "0.2.0",
       signiert(kh_test::archiv({{Eintrag::Datei, "Merivo.app/Contents/../../raus", "x"}})),
       nicht_installiert("ungültiger Pfad im Update")},
      {"no Info.plist", "0.2.0",
       signiert(kh_test::archiv({{Eintrag::Datei, "Merivo.app/Contents/MacOS/merivo", "x", 0755}})),
       nicht_installiert("Update enthält keine App")},
      // Whoever controls the description cannot roll the app back with an older signed build.
      {"offered as newer, an older signed build inside", "0.1.24",
       signiert(kh_test::archiv(kh_test::app_eintraege("Merivo.app", "#!/bin/sh\n", "0.1.22"))),
       nicht_installiert("Update enthält Version 0.1.22, angeboten war 0.1.24")},
      {"offered as newer, the running build inside", "0.2.0",
       signiert(kh_test::archiv(kh_test::app_eintraege("Merivo.app", "#!/bin/sh\n", "0.1.23"))),
       nicht_installiert("Update enthält Version 0.1.23, angeboten war 0.2.0")},
  };
  for (const Fall& f : faelle) {
    Umgebung u;
    if (std::string a = f.archiv(u); !a.empty()) u.anbieten(f.version, a);
    auto r = kh_app::Updater(u.einstellungen()).installieren_blockierend();
    ASSERT_FALSE(r) << f.name;
    EXPECT_EQ(r.fehler(), f.fehler) << f.name;
    EXPECT_TRUE(u.unveraendert()) << f.name;
    // The "../../raus" entry would land beside the bundle if extraction followed it.
    EXPECT_FALSE(fs::exists(u.bundle.parent_path() / "raus")) << f.name;
  }
}

// A validly signed archive of 3 MB that holds 3 GiB of zeros: refused at the big file's header,
// before its bytes are written; the work folder is gone and the app unchanged.
TEST(Updater, SignedArchiveOverTheSizeLimitIsRefused) {
  Umgebung u;
  // 3 GiB of zeros compresses below 4 MiB, so the download is small and only the unpacked size can
  // trip the 1024 MiB limit.
  const std::string gross = kh_test::nullen_archiv(std::uint64_t{3} << 30);
  ASSERT_LT(gross.size(), 4u << 20);
  u.anbieten("0.2.0", gross);
  testing::internal::CaptureStderr();
  auto r = kh_app::Updater(u.einstellungen()).installieren_blockierend();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fehler(), nicht_installiert("Update ausgepackt größer als 1024 MiB"));
  EXPECT_NE(log.find("Update nicht installiert: Update ausgepackt größer als 1024 MiB\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(u.unveraendert());
}

TEST(Updater, ArchiveMissingOnTheServer) {
  Umgebung u;
  u.anbieten("0.2.0", kh_test::archiv(kh_test::app_eintraege()));
  // A missing archive is reported like a missing release: KEINE_VERSION, with the app untouched.
  u.server.setzen("/Merivo.app.tar.gz", "weg", 404);
  auto r = kh_app::Updater(u.einstellungen()).installieren_blockierend();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fehler(), KEINE_VERSION);
  EXPECT_TRUE(u.unveraendert());
}

TEST(Updater, OutsideAnAppFolderTheLogNamesIt) {
  Umgebung u;
  u.anbieten("0.2.0", kh_test::archiv(kh_test::app_eintraege()));
  auto e = u.einstellungen();
  e.bundle.reset();  // the test program itself is no app
  testing::internal::CaptureStderr();
  auto r = kh_app::Updater(e).installieren_blockierend();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fehler(), nicht_installiert("kein App-Ordner"));
  EXPECT_NE(log.find("Update nicht installiert: kein App-Ordner\n"), std::string::npos) << log;
  EXPECT_TRUE(u.unveraendert());
}

// The program runs in a child process with its server; the install started over HTTP restarts
// it into the new app's program: a script that writes down how it was started.
TEST(Updater, InstallOverHttpSwapsTheAppAndRestartsIntoTheNewProgram) {
  Umgebung u;
  const fs::path protokoll = u.ziel / "gestartet.txt";
  const fs::path gespeichert = u.ziel / "fenster.txt";
  // The script writes its $0, its arguments and whether descriptor 57 is still open, one per line,
  // then exits 7 so the parent can tell the new program ran.
  const std::string skript =
      "#!/bin/sh\n{ printf '%s\\n' \"$0\" \"$@\"; "
      "if [ -e /proc/$$/fd/57 ]; then echo offen; else echo zu; fi; } > '" +
      protokoll.string() + "'\nexit 7\n";
  // The archive's top folder has another name than the installed bundle, yet the swap still lands
  // in Merivo.app.
  u.anbieten("0.2.0", kh_test::archiv(kh_test::app_eintraege("Merivo-0.2.0.app", skript)));
  auto e = u.einstellungen();
  e.vor_neustart = [gespeichert] { kh_test::datei_schreiben(gespeichert, "ja"); };

  int rohr[2];
  ASSERT_EQ(::pipe(rohr), 0);
  const pid_t kind = ::fork();
  ASSERT_GE(kind, 0);
  if (kind == 0) {
    // A descriptor without close-on-exec, as sockets of the server may be.
    ::dup2(::socket(AF_INET, SOCK_STREAM, 0), 57);
    kh_server::AKTUALISIERER.setzen(std::make_shared<kh_app::Updater>(e));
    kh_test::TestServer server(kh_test::test_start(u.ziel / "merivo.db"));
    const uint16_t port = server.port();
    // The child reports its server port through the pipe, then waits; the install's restart
    // replaces the process image, so its exit status comes from the script.
    if (::write(rohr[1], &port, sizeof port) != sizeof port) ::_exit(2);
    ::pause();
    ::_exit(1);
  }
  ::close(rohr[1]);
  uint16_t port = 0;
  ASSERT_EQ(::read(rohr[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(rohr[0]);

  auto geprueft = kh_test::anfrage(port, kh_test::http::verb::post, "/api/update/pruefen");
  EXPECT_EQ(geprueft.json()["verfuegbar"], "0.2.0") << geprueft.koerper;
  EXPECT_EQ(geprueft.json()["notizen"], "Neu: Vorlagen");
  auto gestartet = kh_test::anfrage(port, kh_test::http::verb::post, "/api/update/installieren");
  EXPECT_EQ(gestartet.status, 200u) << gestartet.koerper;

  int status = 0;
  const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Polls every 20 ms for up to 120 s; on timeout the child is killed and reaped so no process is
  // left behind.
  while (::waitpid(kind, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > ende) {
      ::kill(kind, SIGKILL);
      ::waitpid(kind, &status, 0);
      FAIL() << "the install did not end";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7) << "the new program ran";

  // Same arguments; the program name is the script's path now.
  std::vector<std::string> erwartet{(u.bundle / "Contents" / "MacOS" / "merivo").string()};
  const std::string eigene = kh_test::datei_lesen("/proc/self/cmdline");
  // The child was forked from this test, so its arguments are the test's own. argv[0] is skipped
  // because the restart runs the bundle's program path instead.
  for (std::size_t start = eigene.find('\0') + 1; start < eigene.size();) {
    const auto e0 = eigene.find('\0', start);
    erwartet.push_back(eigene.substr(start, e0 - start));
    start = e0 + 1;
  }
  erwartet.push_back("zu");
  std::vector<std::string> gesehen;
  std::istringstream zeilen(kh_test::datei_lesen(protokoll));
  for (std::string z; std::getline(zeilen, z);) gesehen.push_back(z);
  EXPECT_EQ(gesehen, erwartet);
  // The new Info.plist is in place, the hook ran before the restart, and both work folders are
  // gone.
  EXPECT_EQ(kh_test::datei_lesen(u.bundle / "Contents" / "Info.plist"), kh_test::info_plist(kh_test::NEUE_VERSION));
  EXPECT_EQ(kh_test::datei_lesen(gespeichert), "ja");
  EXPECT_FALSE(fs::exists(u.bundle / ".merivo-update-neu"));
  EXPECT_FALSE(fs::exists(u.bundle / ".merivo-update-alt"));
}

TEST(Updater, RegisteredUnlessATestDatabaseHasNoUpdateAddress) {
  ::setenv("KH_DB", "/tmp/test.db", 1);
  ::unsetenv("KH_UPDATE_URL");
  // A named test database without an update address leaves the updater unregistered; adding an
  // address registers it.
  EXPECT_FALSE(kh_app::updater_registrieren());
  EXPECT_FALSE(kh_server::AKTUALISIERER.lesen());
  ::setenv("KH_UPDATE_URL", "http://127.0.0.1:1/latest.json", 1);
  EXPECT_TRUE(kh_app::updater_registrieren());
  EXPECT_TRUE(kh_server::AKTUALISIERER.lesen());
  ::unsetenv("KH_DB");
  ::unsetenv("KH_UPDATE_URL");
}

}  // namespace
