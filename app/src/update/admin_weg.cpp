#include "update/admin_weg.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "gemeinsam/datei.h"
#include "gemeinsam/text.h"
#include "update/admin_schritt.h"

extern char** environ;

namespace kh_app::update {

namespace fs = std::filesystem;

namespace {

using kh_core::fehlschlag;
using Ausgang = kh_core::Ergebnis<void, std::string>;

const std::string UNSIGNIERT =
    "Das Update ist nicht von TESSARO signiert und wurde nicht installiert.";

// A folder of its own (mode 0700) in the temporary folder, removed with everything in it.
class Ablage {
 public:
  Ablage() {
    std::error_code ec;
    std::string muster = (fs::temp_directory_path(ec) / "merivo-update-XXXXXX").string();
    if (ec) muster = "/tmp/merivo-update-XXXXXX";
    if (::mkdtemp(muster.data())) ordner_ = muster;
  }
  ~Ablage() {
    std::error_code ec;
    if (!ordner_.empty()) fs::remove_all(ordner_, ec);
  }
  Ablage(const Ablage&) = delete;
  Ablage& operator=(const Ablage&) = delete;

  const fs::path& ordner() const { return ordner_; }

  bool schreiben(std::string_view name, std::string_view inhalt) const {
    const fs::path p = ordner_ / name;
    kh_core::Datei datei(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!datei.offen()) return false;
    const bool ok = kh_core::datei::alles_schreiben(datei.fd(), inhalt);
    return datei.schliessen() == 0 && ok;
  }

 private:
  fs::path ordner_;
};

// How a started program ended: its exit status and the end of what it wrote to standard error.
struct Lauf {
  int code = 0;
  int signal = 0;  // the signal that ended it, 0 when it exited
  std::string fehlerausgabe;
};

constexpr std::size_t AUSGABE_MAX = 8 * 1024;

// Reads `fd` to its end, keeping the last AUSGABE_MAX bytes; each piece is also passed on to this
// process's standard error, so the log still shows everything.
std::string mitlesen(int fd) {
  std::string ausgabe;
  char puffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, puffer, sizeof puffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ausgabe;
    if (::write(STDERR_FILENO, puffer, static_cast<std::size_t>(n)) < 0) {
      // the log is lost, the reason is still kept
    }
    ausgabe.append(puffer, static_cast<std::size_t>(n));
    if (ausgabe.size() > AUSGABE_MAX) ausgabe.erase(0, ausgabe.size() - AUSGABE_MAX);
  }
}

// Starts `argv` with the environment of this process, no signal blocked, none of its
// descriptors beyond 0 to 2, and its standard error into a pipe; how it ended, or the error of
// the start.
kh_core::Ergebnis<Lauf, int> ausfuehren(const fs::path& programm, std::vector<std::string> argv) {
  std::vector<char*> zeiger;
  for (auto& a : argv) zeiger.push_back(a.data());
  zeiger.push_back(nullptr);
  int rohr[2];
  if (::pipe2(rohr, O_CLOEXEC) != 0) return fehlschlag(errno);
  kh_core::Datei lesen(rohr[0]), schreiben(rohr[1]);

  posix_spawn_file_actions_t aktionen;
  posix_spawnattr_t attribute;
  posix_spawn_file_actions_init(&aktionen);
  posix_spawn_file_actions_adddup2(&aktionen, schreiben.fd(), STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&aktionen, 3);
  posix_spawnattr_init(&attribute);
  sigset_t leer, standard;
  sigemptyset(&leer);
  sigemptyset(&standard);
  sigaddset(&standard, SIGPIPE);
  posix_spawnattr_setsigmask(&attribute, &leer);
  posix_spawnattr_setsigdefault(&attribute, &standard);
  posix_spawnattr_setflags(&attribute, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t kind = 0;
  const int fehler =
      ::posix_spawn(&kind, programm.c_str(), &aktionen, &attribute, zeiger.data(), environ);
  posix_spawn_file_actions_destroy(&aktionen);
  posix_spawnattr_destroy(&attribute);
  schreiben.schliessen();
  if (fehler != 0) return fehlschlag(fehler);

  Lauf lauf;
  lauf.fehlerausgabe = mitlesen(lesen.fd());
  int status = 0;
  while (::waitpid(kind, &status, 0) < 0) {
    if (errno != EINTR) return fehlschlag(errno);
  }
  lauf.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (WIFSIGNALED(status)) lauf.signal = WTERMSIG(status);
  return lauf;
}

// One line of what the step or pkexec wrote, made fit for the page: at most 300 characters,
// no control characters, no closing period; empty when it is no UTF-8.
std::string zeile_fuer_seite(std::string_view zeile) {
  if (!kh_core::text::ist_gueltiges_utf8(zeile)) return {};
  std::string text(kh_core::text::zeichen_kuerzen(zeile, 300));
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text;
}

// pkexec's closing line after a refusal; it says nothing about why.
constexpr std::string_view GEMELDET = "This incident has been reported.";

// The reason in what the step or pkexec wrote: the step's last message, else the last line
// that says something (not pkexec's closing line); empty when there is none.
std::string grund(std::string_view ausgabe) {
  std::string_view zeile;
  std::size_t ende = ausgabe.size();
  while (ende > 0) {
    const auto anfang = ausgabe.rfind('\n', ende - 1);
    const std::size_t von = anfang == std::string_view::npos ? 0 : anfang + 1;
    const std::string_view z = kh_core::text::trimmen(ausgabe.substr(von, ende - von));
    if (z.substr(0, ADMIN_MELDUNG.size()) == ADMIN_MELDUNG) {
      zeile = z.substr(ADMIN_MELDUNG.size());
      break;
    }
    if (zeile.empty() && z != GEMELDET) zeile = z;
    if (anfang == std::string_view::npos) break;
    ende = anfang;
  }
  return zeile_fuer_seite(zeile);
}

bool enthaelt_eines(std::string_view text, std::initializer_list<std::string_view> teile) {
  for (const std::string_view teil : teile)
    if (text.find(teil) != std::string_view::npos) return true;
  return false;
}

// Why pkexec did not run the step (it ended with 126 or 127), from its exit code and its own
// words; only "nicht erteilt" where someone was asked and said no.
std::string pkexec_text(int code, std::string_view ausgabe) {
  const std::string ende = ". Das Update ist nicht installiert.";
  if (code == 126 || ausgabe.find("Request dismissed") != std::string_view::npos)
    return "Die Anmeldung als Administrator wurde abgebrochen. Das Update ist nicht installiert.";
  if (ausgabe.find("Not authorized") != std::string_view::npos)
    return "Das Update braucht Administratorrechte, und sie wurden nicht erteilt (pkexec: nicht "
           "berechtigt oder Anmeldung fehlgeschlagen)" + ende;
  // No system bus ("Error getting authority"), or no polkit service on it.
  if (enthaelt_eines(ausgabe, {"Error getting authority", "ServiceUnknown", "NameHasNoOwner",
                               "Could not connect"}))
    return "Das Update braucht Administratorrechte, aber polkit ist nicht erreichbar, um sie zu "
           "erfragen (pkexec)" + ende;
  if (ausgabe.find("No authentication agent") != std::string_view::npos)
    return "Das Update braucht Administratorrechte, aber kein Anmeldedialog von polkit läuft, um "
           "sie zu erfragen (pkexec: kein Authentifizierungsagent)" + ende;
  const std::string warum = grund(ausgabe);
  return "Das Update braucht Administratorrechte, und pkexec hat sie nicht eingeholt" +
         (warum.empty() ? " (Exit-Code " + std::to_string(code) + ")" : ": " + warum) + ende;
}

// The identity of the app folder's "Contents": the swap puts another folder there.
std::optional<std::pair<dev_t, ino_t>> inhalt_kennung(const fs::path& bundle) {
  struct stat st {};
  if (::lstat((bundle / "Contents").c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

// pkexec (or, later, the step) ended by a signal: usually pkexec while it was still asking, so
// that nothing ran with administrator rights. `unveraendert`: the app folder's "Contents" is
// the one from before.
std::string signal_text(int signal, bool unveraendert) {
  const std::string welches = " (Signal " + std::to_string(signal) + ")";
  if (unveraendert)
    return "Das Update wurde abgebrochen, bevor es installiert war: pkexec wurde beendet" +
           welches + ". Es wurde nichts installiert, Merivo ist unverändert.";
  return "Das Update wurde mitten in der Installation abgebrochen" + welches +
         "; der App-Ordner ist womöglich schon verändert. Bitte Merivo neu installieren.";
}

std::string step_text(const Lauf& lauf) {
  switch (lauf.code) {
    case 126:
    case 127:
      return pkexec_text(lauf.code, lauf.fehlerausgabe);
    case ADMIN_SIGNATUR:
      return UNSIGNIERT;
    default: {
      const std::string warum = grund(lauf.fehlerausgabe);
      return "Das Update ließ sich auch mit Administratorrechten nicht installieren" +
             (warum.empty() ? std::string() : ": " + warum) + ".";
    }
  }
}

}  // namespace

// Tried, not predicted: a folder made and removed at once. Mode bits alone do not tell (root
// may or may not hold the capability that overrides them, and emulated checks differ).
bool ohne_schreibrecht(const fs::path& bundle) {
  std::string probe = (bundle / ".merivo-schreibprobe-XXXXXX").string();
  if (::mkdtemp(probe.data())) {
    ::rmdir(probe.c_str());
    return false;
  }
  return errno == EACCES || errno == EPERM;
}

std::optional<fs::path> pkexec_finden() {
  const char* pfad = std::getenv("PATH");
  const std::string_view liste = pfad ? pfad : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= liste.size()) {
    const auto ende = std::min(liste.find(':', start), liste.size());
    const std::string_view ordner = liste.substr(start, ende - start);
    start = ende + 1;
    if (ordner.empty() || ordner.front() != '/') continue;  // never the working folder
    const fs::path kandidat = fs::path(ordner) / "pkexec";
    struct stat st {};
    if (::stat(kandidat.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(kandidat.c_str(), X_OK) == 0)
      return kandidat;
  }
  return std::nullopt;
}

std::string ohne_pkexec_text(const fs::path& bundle) {
  return "Das Update braucht Administratorrechte, weil dieses Konto den App-Ordner " +
         bundle.string() +
         " nicht ändern darf, und pkexec (polkit) fehlt, um sie zu erfragen. Bitte das Paket "
         "„pkexec“ installieren oder Merivo als Administrator aktualisieren.";
}

Ausgang mit_admin_rechten(const fs::path& bundle, const fs::path& programm,
                          std::string_view archiv, std::string_view signatur,
                          std::string_view version) {
  const auto pkexec = pkexec_finden();
  if (!pkexec) return fehlschlag(ohne_pkexec_text(bundle));
  Ablage ablage;
  if (ablage.ordner().empty() || !ablage.schreiben(STAGING_ARCHIV, archiv) ||
      !ablage.schreiben(STAGING_SIGNATUR, signatur))
    return fehlschlag(std::string(
        "Das Update ließ sich nicht zwischenspeichern (temporärer Ordner nicht beschreibbar)."));

  const auto vorher = inhalt_kennung(bundle);
  auto lauf = ausfuehren(*pkexec, {pkexec->string(), programm.string(), std::string(ADMIN_MODUS),
                                   (ablage.ordner() / STAGING_ARCHIV).string(),
                                   std::string(version)});
  if (!lauf) {
    if (lauf.fehler() == ENOENT) return fehlschlag(ohne_pkexec_text(bundle));
    return fehlschlag("pkexec ließ sich nicht starten (" + std::string(std::strerror(lauf.fehler())) +
                      "). Das Update ist nicht installiert.");
  }
  if (lauf->signal)
    return fehlschlag(signal_text(lauf->signal, vorher && inhalt_kennung(bundle) == vorher));
  if (lauf->code != ADMIN_OK) return fehlschlag(step_text(*lauf));
  return kh_core::Ok{};
}

}  // namespace kh_app::update
