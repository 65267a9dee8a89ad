// The privileged update step and the updater's way through pkexec to an app folder this
// account may not write. pkexec is a stub on PATH; the installed program is a stand-in with the
// tests' key built in, running the same step as `merivo --update-installieren`.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>

#include "../../server/tests/http_hilfe.h"
#include "update/admin_schritt.h"
#include "update/admin_weg.h"
#include "update/updater.h"
#include "update_hilfe.h"
#include "update_testschluessel.h"

namespace {

namespace fs = std::filesystem;
namespace upd = kh_app::update;

const std::string UNSIGNIERT =
    "Das Update ist nicht von TESSARO signiert und wurde nicht installiert.";

// An app folder "<ordner>/Merivo.app" with an old Contents, and a staged update in
// "<ordner>/ablage", signed with the pair `schluessel`.
struct Bereitgelegt {
  kh_test::TempOrdner ordner;
  kh_test::Schluesselpaar schluessel;
  fs::path bundle = ordner / "Merivo.app";
  fs::path programm = bundle / "Contents" / "MacOS" / "merivo";
  fs::path ablage = ordner / "ablage";
  fs::path archiv = ablage / std::string(upd::STAGING_ARCHIV);

  Bereitgelegt() {
    kh_test::datei_schreiben(bundle / "Contents" / "Info.plist", "alt");
    kh_test::datei_schreiben(programm, "altes Programm");
    bereitlegen(kh_test::archiv(kh_test::app_eintraege()));
  }
  void bereitlegen(const std::string& bytes, std::optional<std::string> signatur = {}) {
    kh_test::datei_schreiben(archiv, bytes);
    kh_test::datei_schreiben(ablage / std::string(upd::STAGING_SIGNATUR),
                             signatur ? *signatur : schluessel.signatur(bytes));
  }
  int schritt(const std::vector<std::string>& argumente, const std::string& schluessel_b64) {
    std::vector<const char*> argv{"merivo"};
    for (const auto& a : argumente) argv.push_back(a.c_str());
    return upd::admin_schritt(static_cast<int>(argv.size()), argv.data(), schluessel_b64,
                              programm);
  }
  bool unveraendert() const {
    return kh_test::datei_lesen(bundle / "Contents" / "Info.plist") == "alt" &&
           !fs::exists(bundle / ".merivo-update-neu") && !fs::exists(bundle / ".merivo-update-alt");
  }
};

TEST(AdminSchritt, ReplacesOnlyTheFolderOfItsOwnProgram) {
  Bereitgelegt b;
  kh_test::datei_schreiben(b.ordner / "Anderes.app" / "Contents" / "Info.plist", "anderes");
  testing::internal::CaptureStderr();
  const int code = b.schritt({std::string(upd::ADMIN_MODUS), b.archiv.string(), "0.2.0"},
                             b.schluessel.oeffentlich());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, upd::ADMIN_OK);
  EXPECT_EQ(kh_test::datei_lesen(b.bundle / "Contents" / "Info.plist"), kh_test::info_plist(kh_test::NEUE_VERSION));
  EXPECT_EQ(kh_test::datei_lesen(b.ordner / "Anderes.app" / "Contents" / "Info.plist"), "anderes");
  EXPECT_FALSE(fs::exists(b.bundle / ".merivo-update-neu"));
}

// Every hostile call is refused with its exit code before the app folder is touched.
TEST(AdminSchritt, RefusesHostileCallsAndTouchesNothing) {
  kh_test::Schluesselpaar anderer;
  const std::string modus(upd::ADMIN_MODUS);
  struct Fall {
    const char* name;
    // Prepares the case; the arguments after the program name.
    std::function<std::vector<std::string>(Bereitgelegt&)> vorbereiten;
    int code;
    bool ohne_schluessel = false;
  };
  auto mit = [&](std::function<void(Bereitgelegt&)> aendern) {
    return [&modus, aendern](Bereitgelegt& b) {
      aendern(b);
      return std::vector<std::string>{modus, b.archiv.string(), "0.2.0"};
    };
  };
  auto pfad = [&](std::function<std::string(Bereitgelegt&)> p) {
    return [&modus, p](Bereitgelegt& b) { return std::vector<std::string>{modus, p(b), "0.2.0"}; };
  };
  auto version = [&](std::string v) {
    return [&modus, v](Bereitgelegt& b) {
      return std::vector<std::string>{modus, b.archiv.string(), v};
    };
  };
  const Fall faelle[] = {
      {"no path", [&](Bereitgelegt&) { return std::vector<std::string>{modus}; }, upd::ADMIN_AUFRUF},
      {"two paths",
       [&](Bereitgelegt& b) {
         return std::vector<std::string>{modus, b.archiv.string(), b.archiv.string(), "0.2.0"};
       },
       upd::ADMIN_AUFRUF},
      {"no version",
       [&](Bereitgelegt& b) { return std::vector<std::string>{modus, b.archiv.string()}; },
       upd::ADMIN_AUFRUF},
      {"version no number", version("0.2.0 --x"), upd::ADMIN_AUFRUF},
      {"version empty", version(""), upd::ADMIN_AUFRUF},
      {"version too long", version("1" + std::string(64, '0')), upd::ADMIN_AUFRUF},
      {"relative path", pfad([](Bereitgelegt&) { return "ablage/merivo-update.tar.gz"; }),
       upd::ADMIN_AUFRUF},
      {"parent step",
       pfad([](Bereitgelegt& b) {
         return (b.ablage / ".." / "ablage" / "merivo-update.tar.gz").string();
       }),
       upd::ADMIN_AUFRUF},
      {"current-folder step",
       pfad([](Bereitgelegt& b) { return (b.ablage / "." / "merivo-update.tar.gz").string(); }),
       upd::ADMIN_AUFRUF},
      {"double slash",
       pfad([](Bereitgelegt& b) { return b.ablage.string() + "//merivo-update.tar.gz"; }),
       upd::ADMIN_AUFRUF},
      {"control character",
       pfad([](Bereitgelegt& b) {
         fs::create_directory(b.ordner / "a\nb");
         fs::copy(b.ablage, b.ordner / "a\nb", fs::copy_options::recursive);
         return (b.ordner / "a\nb" / "merivo-update.tar.gz").string();
       }),
       upd::ADMIN_AUFRUF},
      {"another file name",
       pfad([](Bereitgelegt& b) {
         fs::rename(b.archiv, b.ablage / "anders.tar.gz");
         return (b.ablage / "anders.tar.gz").string();
       }),
       upd::ADMIN_AUFRUF},
      {"a link among the folders",
       pfad([](Bereitgelegt& b) {
         fs::create_directory_symlink(b.ablage, b.ordner / "verweis");
         return (b.ordner / "verweis" / "merivo-update.tar.gz").string();
       }),
       upd::ADMIN_AUFRUF},
      {"the archive is a link", mit([](Bereitgelegt& b) {
         fs::rename(b.archiv, b.ablage / "echt");
         fs::create_symlink("echt", b.archiv);
       }),
       upd::ADMIN_AUFRUF},
      {"the archive is a FIFO", mit([](Bereitgelegt& b) {
         fs::remove(b.archiv);
         ::mkfifo(b.archiv.c_str(), 0600);
       }),
       upd::ADMIN_AUFRUF},
      {"no signature",
       mit([](Bereitgelegt& b) { fs::remove(b.ablage / std::string(upd::STAGING_SIGNATUR)); }),
       upd::ADMIN_AUFRUF},
      {"signed with another key", mit([&](Bereitgelegt& b) {
         const std::string a = kh_test::archiv(kh_test::app_eintraege());
         b.bereitlegen(a, anderer.signatur(a));
       }),
       upd::ADMIN_SIGNATUR},
      {"changed after signing", mit([](Bereitgelegt& b) {
         std::string a = kh_test::archiv(kh_test::app_eintraege());
         const std::string signatur = b.schluessel.signatur(a);
         a[a.size() / 2] ^= 1;
         b.bereitlegen(a, signatur);
       }),
       upd::ADMIN_SIGNATUR},
      {"no key built in", mit([](Bereitgelegt&) {}), upd::ADMIN_SIGNATUR, true},
      {"program outside an app folder", mit([](Bereitgelegt& b) {
         b.programm = b.ordner / "lose" / "a" / "merivo";
         kh_test::datei_schreiben(b.programm, "x");
       }),
       upd::ADMIN_ORDNER},
      {"app folder writable by others",
       mit([](Bereitgelegt& b) { fs::permissions(b.bundle, fs::perms(0777)); }),
       upd::ADMIN_ORDNER},
      {"a folder above writable by others, without sticky bit",
       mit([](Bereitgelegt& b) { fs::permissions(b.ordner.pfad(), fs::perms(0777)); }),
       upd::ADMIN_ORDNER},
      {"no app in the archive", mit([](Bereitgelegt& b) {
         b.bereitlegen(kh_test::archiv({{kh_test::Eintrag::Datei, "M.app/Contents/x", "x"}}));
       }),
       upd::ADMIN_ERSETZEN},
  };
  for (const Fall& f : faelle) {
    Bereitgelegt b;
    const auto argumente = f.vorbereiten(b);
    testing::internal::CaptureStderr();
    const int code = b.schritt(argumente, f.ohne_schluessel ? "" : b.schluessel.oeffentlich());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, f.code) << f.name << ": " << log;
    EXPECT_TRUE(b.unveraendert()) << f.name;
    EXPECT_NE(log.find("Merivo-Update (Administrator): "), std::string::npos) << f.name;
  }
}

// merivo itself: the mode runs the step and nothing else (no server starts); this build has no
// key, so even a well-formed call changes nothing.
TEST(AdminSchritt, MerivoRunsOnlyTheStep) {
  Bereitgelegt b;
  struct Fall {
    std::string pfad;
    int code;
  };
  const Fall faelle[] = {{"relativ/merivo-update.tar.gz", upd::ADMIN_AUFRUF},
                         {b.archiv.string(), upd::ADMIN_SIGNATUR}};
  for (const Fall& f : faelle) {
    const std::string befehl = kh_test::shell_wort(MERIVO_PROGRAMM) +
                               " --update-installieren " + kh_test::shell_wort(f.pfad) + " 0.2.0" +
                               " > " + kh_test::shell_wort((b.ordner / "aus").string()) + " 2>&1";
    const int status = std::system(befehl.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << f.pfad;
    EXPECT_EQ(WEXITSTATUS(status), f.code) << f.pfad;
    const std::string aus = kh_test::datei_lesen(b.ordner / "aus");
    EXPECT_EQ(aus.find("127.0.0.1"), std::string::npos) << aus;
    EXPECT_EQ(aus.rfind("Merivo-Update (Administrator): ", 0), 0u) << aus;
  }
}

// Drops the capability that lets root write where file modes forbid it; a program this process
// starts gets it back, as pkexec's program does.
void ohne_schreibrecht_von_root() {
  if (::geteuid() != 0) return;
  __user_cap_header_struct kopf{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct daten[2]{};
  if (::syscall(SYS_capget, &kopf, daten) != 0) ::_exit(90);
  daten[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
  daten[0].permitted &= ~(1u << CAP_DAC_OVERRIDE);
  if (::syscall(SYS_capset, &kopf, daten) != 0) ::_exit(91);
}

// An installed app whose program is the stand-in, a release server offering version 0.2.0
// signed with the tests' fixed key, and a folder for the stub pkexec.
struct Geschuetzt {
  kh_test::ReleaseServer server;
  kh_test::Schluesselpaar schluessel{kh_test::TESTSCHLUESSEL_PUB, kh_test::TESTSCHLUESSEL_GEHEIM};
  kh_test::TempOrdner ziel;
  fs::path bundle;
  fs::path stubs = ziel / "stubs";
  fs::path tmp = ziel / "tmp";

  Geschuetzt() {
    ::unsetenv("KH_UPDATE_URL");
    kh_test::installieren(ziel.pfad());
    bundle = ziel / "opt" / "Merivo.app";
    fs::copy_file(MERIVO_ADMIN_TESTPROGRAMM, bundle / "Contents" / "MacOS" / "merivo",
                  fs::copy_options::overwrite_existing);
    fs::create_directories(stubs);
    fs::create_directories(tmp);
  }
  ~Geschuetzt() {
    std::error_code ec;
    fs::permissions(bundle, fs::perms(0755), ec);
  }

  void anbieten(const std::string& archiv, std::string signatur = "") {
    kh_test::anbieten(server, schluessel, "/latest.json", "/a.tar.gz", "0.2.0", archiv,
                      std::move(signatur));
  }
  kh_app::UpdateEinstellungen einstellungen() const {
    return kh_test::einstellungen(server.url("/latest.json"), schluessel, bundle);
  }
  // A stub pkexec with the given body.
  void pkexec(const std::string& rumpf) {
    kh_test::datei_schreiben(stubs / "pkexec", "#!/bin/sh\n" + rumpf);
    fs::permissions(stubs / "pkexec", fs::perms(0755));
  }
  // The stub that runs the command as this account: it grants the rights the way an
  // administrator's would (root gets its capability back through the exec itself).
  void pkexec_erlaubt() {
    pkexec("[ \"$(/usr/bin/id -u)\" = 0 ] || /usr/bin/chmod u+w " +
           kh_test::shell_wort(bundle.string()) +
           "\nexec \"$@\"\n");
  }

  // Runs `arbeit` in a child process that may not write the app folder (mode 0555; 0755 when
  // not `schreibgeschuetzt`), with PATH
  // = the stub folder alone (so that no pkexec of the system is found) and TMPDIR = `tmp`; its
  // exit status and the text it returned.
  std::pair<int, std::string> im_kind(const std::function<std::string()>& arbeit,
                                      bool schreibgeschuetzt = true) {
    fs::permissions(bundle, fs::perms(schreibgeschuetzt ? 0555 : 0755));
    int rohr[2];
    if (::pipe2(rohr, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t kind = ::fork();
    if (kind == 0) {
      ::close(rohr[0]);
      ::setenv("PATH", stubs.c_str(), 1);
      ::setenv("TMPDIR", tmp.c_str(), 1);
      ohne_schreibrecht_von_root();
      const std::string text = arbeit();
      if (::write(rohr[1], text.data(), text.size()) < 0) ::_exit(92);
      ::_exit(0);
    }
    ::close(rohr[1]);
    std::string text;
    char puffer[4096];
    const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < ende) {
      pollfd p{rohr[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(rohr[0], puffer, sizeof puffer);
      if (n <= 0) break;
      text.append(puffer, static_cast<std::size_t>(n));
    }
    ::close(rohr[0]);
    int status = 0;
    if (::waitpid(kind, &status, WNOHANG) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (::waitpid(kind, &status, WNOHANG) == 0) {
        ::kill(kind, SIGKILL);
        ::waitpid(kind, &status, 0);
      }
    }
    fs::permissions(bundle, fs::perms(0755));
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
  }

  bool unveraendert() const {
    return kh_test::datei_lesen(bundle / "Contents" / "Info.plist").find("CFBundleExecutable") !=
               std::string::npos &&
           !fs::exists(bundle / ".merivo-update-neu") && !fs::exists(bundle / ".merivo-update-alt");
  }
  bool nichts_bereitgelegt() const { return fs::is_empty(tmp); }
};

std::string installieren_text(const kh_app::UpdateEinstellungen& e) {
  auto r = kh_app::Updater(e).installieren_blockierend();
  return r ? "installiert" : r.fehler();
}

TEST(UpdateMitAdminrechten, PkexecThatGrantsReplacesTheFolderAndRestarts) {
  Geschuetzt g;
  const fs::path protokoll = g.ziel / "gestartet.txt";
  g.anbieten(kh_test::archiv(kh_test::app_eintraege(
      "Merivo-0.2.0.app",
      "#!/bin/sh\necho neu > " + kh_test::shell_wort(protokoll.string()) + "\nexit 7\n")));
  g.pkexec_erlaubt();
  const auto [status, text] = g.im_kind([&] { return installieren_text(g.einstellungen()); });
  EXPECT_EQ(status, 7) << "the new program ran; " << text;
  EXPECT_EQ(kh_test::datei_lesen(protokoll), "neu\n");
  EXPECT_EQ(kh_test::datei_lesen(g.bundle / "Contents" / "Info.plist"), kh_test::info_plist(kh_test::NEUE_VERSION));
  EXPECT_FALSE(fs::exists(g.bundle / ".merivo-update-neu"));
  EXPECT_FALSE(fs::exists(g.bundle / ".merivo-update-alt"));
  EXPECT_TRUE(g.nichts_bereitgelegt());
}

// Each way the administrator step cannot happen ends with its German reason; the app and the
// temporary folder stay as they were.
TEST(UpdateMitAdminrechten, WithoutTheRightsTheAnswerSaysWhy) {
  kh_test::Schluesselpaar anderer;
  struct Fall {
    const char* name;
    std::optional<std::string> pkexec;  // the stub's body; none: no pkexec
    bool anderer_schluessel;            // the updater trusts a key the installed program does not
    std::string fehler;
    bool nach_dem_schritt = false;  // the stub runs the step, then is killed: the folder changed
  };
  const Fall faelle[] = {
      {"no pkexec", std::nullopt, false, ""},
      {"password dialog dismissed", "exit 126\n", false,
       "Die Anmeldung als Administrator wurde abgebrochen. Das Update ist nicht installiert."},
      {"not authorized",
       "printf 'Error executing command as another user: Not authorized\\n\\nThis incident has "
       "been reported.\\n' >&2\nexit 127\n",
       false,
       "Das Update braucht Administratorrechte, und sie wurden nicht erteilt (pkexec: nicht "
       "berechtigt oder Anmeldung fehlgeschlagen). Das Update ist nicht installiert."},
      {"the step finds another signature", "", true, UNSIGNIERT},
      // Killed while asking (a user can end the pkexec of his own session): nothing ran.
      {"pkexec ended by a signal", "kill -TERM $$\n", false,
       "Das Update wurde abgebrochen, bevor es installiert war: pkexec wurde beendet (Signal 15). "
       "Es wurde nichts installiert, Merivo ist unverändert."},
      {"ended by a signal after the step", "", false,
       "Das Update wurde mitten in der Installation abgebrochen (Signal 9); der App-Ordner ist "
       "womöglich schon verändert. Bitte Merivo neu installieren.",
       true},
  };
  for (const Fall& f : faelle) {
    Geschuetzt g;
    const std::string archiv = kh_test::archiv(kh_test::app_eintraege());
    auto e = g.einstellungen();
    if (f.anderer_schluessel) {
      g.anbieten(archiv, anderer.signatur(archiv));
      e.schluessel = anderer.oeffentlich();
      g.pkexec_erlaubt();
    } else if (f.nach_dem_schritt) {
      g.anbieten(archiv);
      g.pkexec("[ \"$(/usr/bin/id -u)\" = 0 ] || /usr/bin/chmod u+w " +
               kh_test::shell_wort(g.bundle.string()) + "\n\"$@\"\nkill -KILL $$\n");
    } else {
      g.anbieten(archiv);
      if (f.pkexec) g.pkexec(*f.pkexec);
    }
    const auto [status, text] = g.im_kind([&] { return installieren_text(e); });
    EXPECT_EQ(status, 0) << f.name;
    EXPECT_EQ(text, f.pkexec ? f.fehler : upd::ohne_pkexec_text(g.bundle)) << f.name;
    if (f.nach_dem_schritt)
      EXPECT_EQ(kh_test::datei_lesen(g.bundle / "Contents" / "Info.plist"),
                kh_test::info_plist(kh_test::NEUE_VERSION)) << f.name;
    else
      EXPECT_TRUE(g.unveraendert()) << f.name;
    EXPECT_TRUE(g.nichts_bereitgelegt()) << f.name;
  }
}

// Without pkexec a check does not offer an update that could never be installed: the page gets
// the reason as the check's error and so no "Installieren".
TEST(UpdateMitAdminrechten, CheckSaysWhyInsteadOfOfferingAnUpdate) {
  Geschuetzt g;
  g.anbieten(kh_test::archiv(kh_test::app_eintraege()));
  auto pruefen = [&] {
    auto r = kh_app::Updater(g.einstellungen()).pruefen_blockierend();
    return !r ? r.fehler() : *r ? "angeboten: " + (*r)->neue_version : "nichts";
  };
  const auto ohne = g.im_kind(pruefen);
  EXPECT_EQ(ohne.second, "Merivo 0.2.0 ist verfügbar. " + upd::ohne_pkexec_text(g.bundle));
  EXPECT_NE(ohne.second.find("pkexec"), std::string::npos);
  g.pkexec_erlaubt();
  EXPECT_EQ(g.im_kind(pruefen).second, "angeboten: 0.2.0");
  EXPECT_EQ(pruefen(), "angeboten: 0.2.0") << "a writable folder needs no pkexec";
}

// Starts the install over HTTP as the page does and waits for its end; the error GET
// /api/update then carries, as JSON.
std::string ueber_die_seite(const Geschuetzt& g) {
  kh_server::AKTUALISIERER.setzen(std::make_shared<kh_app::Updater>(g.einstellungen()));
  kh_test::TestServer server(kh_test::test_start(g.ziel / "merivo.db"));
  auto gestartet =
      kh_test::anfrage(server.port(), kh_test::http::verb::post, "/api/update/installieren");
  if (gestartet.status != 200) return "Start: " + gestartet.koerper;
  for (int i = 0; i < 1200; ++i) {
    auto stand = kh_test::anfrage(server.port(), kh_test::http::verb::get, "/api/update");
    if (stand.json()["laeuft"] == false) return stand.json()["fehler"].dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "läuft noch";
}

// The page's view: the install started over HTTP ends, and GET /api/update carries the reason of
// every refusal, from this process or from the privileged step.
TEST(UpdateMitAdminrechten, ThePagesAnswerCarriesTheReason) {
  kh_test::Schluesselpaar anderer;
  const std::string gross = kh_test::nullen_archiv(std::uint64_t{3} << 30);
  const std::string alt =
      kh_test::archiv(kh_test::app_eintraege("Merivo.app", "#!/bin/sh\n", "0.1.22"));
  struct Fall {
    const char* name;
    std::string archiv;
    std::string pkexec;  // the stub's body; empty: it grants the rights
    bool schreibgeschuetzt;
    std::string fehler;
    bool fremd_signiert = false;
  };
  const Fall faelle[] = {
      {"password dialog dismissed", kh_test::archiv(kh_test::app_eintraege()), "exit 126\n", true,
       "Die Anmeldung als Administrator wurde abgebrochen. Das Update ist nicht installiert."},
      // Refused before pkexec is asked: a stub that ran would leave its mark in the temporary
      // folder.
      {"older build inside, folder of another account", alt,
       "touch \"$TMPDIR/pkexec-lief\"\nexit 126\n", true,
       "Das Update ließ sich nicht installieren: Update enthält Version 0.1.22, angeboten war "
       "0.2.0."},
      {"older build inside, own folder", alt, "", false,
       "Das Update ließ sich nicht installieren: Update enthält Version 0.1.22, angeboten war "
       "0.2.0."},
      {"size limit, privileged step", gross, "", true,
       "Das Update ließ sich auch mit Administratorrechten nicht installieren: Update ausgepackt "
       "größer als 1024 MiB."},
      {"size limit, own folder", gross, "", false,
       "Das Update ließ sich nicht installieren: Update ausgepackt größer als 1024 MiB."},
      {"signature", kh_test::archiv(kh_test::app_eintraege()), "", true, UNSIGNIERT, true},
  };
  for (const Fall& f : faelle) {
    Geschuetzt g;
    g.anbieten(f.archiv, f.fremd_signiert ? anderer.signatur(f.archiv) : "");
    if (f.pkexec.empty())
      g.pkexec_erlaubt();
    else
      g.pkexec(f.pkexec);
    const auto [status, text] = g.im_kind([&] { return ueber_die_seite(g); }, f.schreibgeschuetzt);
    EXPECT_EQ(status, 0) << f.name;
    EXPECT_EQ(text, nlohmann::json(f.fehler).dump()) << f.name;
    EXPECT_TRUE(g.unveraendert()) << f.name;
    EXPECT_TRUE(g.nichts_bereitgelegt()) << f.name;
  }
}

// pkexec's own reason reaches the page, in German where it is known, from pkexec's real message
// lines and exit codes; "nicht erteilt" only where polkit asked and was refused, and a reason not
// known here is shown in pkexec's words rather than dropped.
TEST(UpdateMitAdminrechten, PkexecsOwnReasonReachesThePage) {
  const std::string ende = ". Das Update ist nicht installiert.";
  const std::string eingeholt = "Das Update braucht Administratorrechte, und pkexec hat sie nicht "
                                "eingeholt";
  const std::string polkit_fehlt = "Das Update braucht Administratorrechte, aber polkit ist nicht "
                                   "erreichbar, um sie zu erfragen (pkexec)" + ende;
  struct Fall {
    const char* name;
    std::string ausgabe;  // what the stub writes to standard error
    int code;
    std::string fehler;
  };
  const Fall faelle[] = {
      {"refused, with the closing line",
       "Error executing command as another user: Not authorized\n\nThis incident has been "
       "reported.\n",
       127,
       "Das Update braucht Administratorrechte, und sie wurden nicht erteilt (pkexec: nicht "
       "berechtigt oder Anmeldung fehlgeschlagen)" + ende},
      {"dialog dismissed", "Error executing command as another user: Request dismissed\n", 126,
       "Die Anmeldung als Administrator wurde abgebrochen. Das Update ist nicht installiert."},
      {"polkit service not running",
       "Error checking for authorization org.freedesktop.policykit.exec: "
       "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name "
       "org.freedesktop.PolicyKit1 was not provided by any .service files\n",
       127, polkit_fehlt},
      {"no system bus",
       "Error getting authority: Error initializing authority: Could not connect: No such file "
       "or directory\n",
       127, polkit_fehlt},
      {"no authentication agent",
       "Error executing command as another user: No authentication agent found.\n", 127,
       "Das Update braucht Administratorrechte, aber kein Anmeldedialog von polkit läuft, um sie "
       "zu erfragen (pkexec: kein Authentifizierungsagent)" + ende},
      {"unknown reason", "Refusing to render service to dead parents.\n", 127,
       eingeholt + ": Refusing to render service to dead parents" + ende},
      {"unknown reason before the closing line",
       "Error executing command as another user: Something new\n\nThis incident has been "
       "reported.\n",
       127, eingeholt + ": Error executing command as another user: Something new" + ende},
      {"no words at all", "", 127, eingeholt + " (Exit-Code 127)" + ende},
  };
  for (const Fall& f : faelle) {
    Geschuetzt g;
    g.anbieten(kh_test::archiv(kh_test::app_eintraege()));
    g.pkexec("printf '%s' " + kh_test::shell_wort(f.ausgabe) + " >&2\nexit " +
             std::to_string(f.code) + "\n");
    const auto [status, text] = g.im_kind([&] { return ueber_die_seite(g); });
    EXPECT_EQ(status, 0) << f.name;
    EXPECT_EQ(text, nlohmann::json(f.fehler).dump()) << f.name;
    EXPECT_TRUE(g.unveraendert()) << f.name;
    EXPECT_TRUE(g.nichts_bereitgelegt()) << f.name;
  }
}

// The privileged step decides by the signed bytes, not by what it is asked: the archive's own
// version must be the offered one and newer than the step's program.
TEST(AdminSchritt, InstallsOnlyTheOfferedNewerVersion) {
  const std::string laufend(kh_app::APP_VERSION);
  struct Fall {
    const char* name;
    std::string im_archiv;
    std::string angeboten;
    int code;
    std::string meldung;  // the reason on standard error
  };
  const Fall faelle[] = {
      {"forward", "0.2.0", "0.2.0", upd::ADMIN_OK, ""},
      {"offered as newer, an older build inside", "0.1.22", "0.1.24", upd::ADMIN_ERSETZEN,
       "Update enthält Version 0.1.22, angeboten war 0.1.24"},
      {"an older version as itself", "0.0.1", "0.0.1", upd::ADMIN_ERSETZEN,
       "Update enthält Version 0.0.1, nicht neuer als die installierte " + laufend},
      {"the running version again", laufend, laufend, upd::ADMIN_ERSETZEN,
       "Update enthält Version " + laufend + ", nicht neuer als die installierte " + laufend},
  };
  for (const Fall& f : faelle) {
    Bereitgelegt b;
    b.bereitlegen(kh_test::archiv(kh_test::app_eintraege("Merivo.app", "neu", f.im_archiv)));
    testing::internal::CaptureStderr();
    const int code = b.schritt({std::string(upd::ADMIN_MODUS), b.archiv.string(), f.angeboten},
                               b.schluessel.oeffentlich());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, f.code) << f.name << ": " << log;
    if (f.code == upd::ADMIN_OK) {
      EXPECT_EQ(kh_test::datei_lesen(b.programm), "neu") << f.name;
    } else {
      EXPECT_EQ(log, std::string(upd::ADMIN_MELDUNG) + f.meldung + "\n") << f.name;
      EXPECT_TRUE(b.unveraendert()) << f.name;
    }
  }
}

// Installed by the step (as root where the tests run as root), nothing is writable by group or
// others and no set-id or sticky bit survives, whatever the archive says.
TEST(AdminSchritt, InstalledFilesAreNeverWritableByOthers) {
  Bereitgelegt b;
  auto eintraege = kh_test::app_eintraege();
  eintraege[0].modus = 0777;
  eintraege[2].modus = 0777;  // the executable
  eintraege.push_back({kh_test::Eintrag::Datei, "Merivo.app/Contents/Resources/s", "x", 06777});
  eintraege.push_back({kh_test::Eintrag::Ordner, "Merivo.app/Contents/Resources/o/", "", 01777});
  b.bereitlegen(kh_test::archiv(eintraege));
  testing::internal::CaptureStderr();
  const int code = b.schritt({std::string(upd::ADMIN_MODUS), b.archiv.string(), "0.2.0"},
                             b.schluessel.oeffentlich());
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(code, upd::ADMIN_OK) << log;
  const fs::path c = b.bundle / "Contents";
  EXPECT_EQ(fs::status(c / "MacOS" / "merivo").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(c / "Resources" / "s").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(c / "Resources" / "o").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(c / "Info.plist").permissions(), fs::perms(0644));
  struct stat st {};
  ASSERT_EQ(::stat((c / "MacOS" / "merivo").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  for (const auto& e : fs::recursive_directory_iterator(c))
    EXPECT_EQ(static_cast<unsigned>(e.symlink_status().permissions()) & 07022, 0u) << e.path();
}

}  // namespace
