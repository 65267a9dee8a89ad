// Start of the desktop window on a virtual X display: from exec to the server's address line,
// to the visible window, and to a drawn page (the first screenshot of the window that equals
// its settled picture), on the 10,000-entry benchmark database beside an empty database as the
// floor; then the resident memory of the program and of WebKit's helper processes.
//
//   server_fenster_bench [--merivo PATH] [--laeufe N]
//
// Needs Xvfb, xdotool and ImageMagick's import (scripts/setup.sh installs them). A measuring
// tool, not a Google Benchmark: it prints one line per figure.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "db/oeffnen.h"
#include "hilfe/benchdb.h"
#include "hilfe/prozess.h"

namespace {

using Uhr = BenchUhr;
namespace fs = std::filesystem;

std::string ausgabe_von(const std::string& befehl) {
  std::string text;
  if (FILE* f = ::popen(befehl.c_str(), "r")) {
    char puffer[65536];
    std::size_t n;
    while ((n = std::fread(puffer, 1, sizeof puffer, f)) > 0) text.append(puffer, n);
    ::pclose(f);
  }
  return text;
}

// Starts Xvfb on a free display and points DISPLAY at it.
pid_t xvfb_starten() {
  int rohr[2];
  if (::pipe(rohr) != 0) std::exit(2);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(rohr[0]);
    const std::string fd = std::to_string(rohr[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(rohr[1]);
  std::string nummer;
  char c;
  while (::read(rohr[0], &c, 1) == 1 && c != '\n') nummer += c;
  ::close(rohr[0]);
  if (nummer.empty()) {
    std::fprintf(stderr, "Xvfb startete nicht\n");
    std::exit(2);
  }
  ::setenv("DISPLAY", (":" + nummer).c_str(), 1);
  return pid;
}

// Resident memory of the program's descendants by command name (WebKit's web and network
// processes).
std::map<std::string, long> kinder_rss(pid_t eltern) {
  std::map<std::string, long> summe;
  std::function<void(pid_t)> besuchen = [&](pid_t p) {
    std::ifstream kinder("/proc/" + std::to_string(p) + "/task/" + std::to_string(p) + "/children");
    pid_t kind;
    while (kinder >> kind) {
      std::string name;
      std::ifstream("/proc/" + std::to_string(kind) + "/comm") >> name;
      summe[name] += std::max(0L, speicher_kib(kind));
      besuchen(kind);
    }
  };
  besuchen(eltern);
  return summe;
}

struct Lauf {
  double adresse_ms = 0, fenster_ms = 0, gezeichnet_ms = 0;
  long rss = 0, rss_anonym = 0;
  std::map<std::string, long> kinder;
};

Lauf messen(const std::string& programm, const fs::path& db, const fs::path& heim) {
  fs::remove_all(heim);
  fs::create_directories(heim);
  kh_test::Aufruf aufruf;
  aufruf.programm = programm;
  aufruf.umgebung = {"KH_DB=" + db.string(), "KH_PORT=0", "HOME=" + heim.string(),
                     "XDG_CONFIG_HOME=" + (heim / "config").string(), "NO_COLOR=1", "NO_AT_BRIDGE=1",
                     "WEBKIT_DISABLE_COMPOSITING_MODE=1", "WEBKIT_DISABLE_DMABUF_RENDERER=1"};
  const auto anfang = Uhr::now();
  kh_test::Kind kind = kh_test::starten(aufruf);
  if (kind.pid <= 0) std::exit(2);
  const pid_t pid = kind.pid;
  ::fcntl(kind.aus, F_SETFL, O_NONBLOCK);
  Lauf lauf;
  std::string log, fenster;
  std::vector<std::pair<double, std::size_t>> bilder;  // time and hash of each screenshot
  double zuletzt_geaendert = 0;
  while (ms_seit(anfang) < 60000) {
    char puffer[4096];
    ssize_t n = ::read(kind.aus, puffer, sizeof puffer);
    if (n > 0) log.append(puffer, static_cast<std::size_t>(n));
    if (!lauf.adresse_ms && log.find(" auf http://") != std::string::npos)
      lauf.adresse_ms = ms_seit(anfang);
    if (fenster.empty()) {
      fenster = ausgabe_von("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                            " --name '^Merivo$' 2>/dev/null");
      if (fenster.empty()) continue;
      fenster = fenster.substr(0, fenster.find('\n'));
      lauf.fenster_ms = ms_seit(anfang);
    }
    const std::string bild =
        ausgabe_von("import -window " + fenster + " -depth 8 rgb:- 2>/dev/null");
    const double t = ms_seit(anfang);
    const std::size_t hash = std::hash<std::string>{}(bild);
    if (bilder.empty() || bilder.back().second != hash) zuletzt_geaendert = t;
    bilder.emplace_back(t, hash);
    if (t - zuletzt_geaendert > 4000) break;  // settled
  }
  const std::size_t endbild = bilder.empty() ? 0 : bilder.back().second;
  for (auto& [t, hash] : bilder)
    if (hash == endbild) {
      lauf.gezeichnet_ms = t;
      break;
    }
  lauf.rss = std::max(0L, speicher_kib(pid));
  lauf.rss_anonym = std::max(0L, speicher_kib(pid, "RssAnon"));
  lauf.kinder = kinder_rss(pid);
  kind.beenden();
  return lauf;
}

}  // namespace

int main(int argc, char** argv) {
  const Befehlszeile befehl(argc, argv);
  const std::string programm = befehl.merivo();
  const int laeufe = static_cast<int>(befehl.zahl("laeufe", 5));
  const fs::path ordner = bench_ordner("fenster");
  const fs::path leer = ordner / "leer.db", voll = ordner / "voll.db";
  if (!kh_server::db::oeffnen(leer)) return 2;
  bench_db_anlegen(voll, 10000);
  const pid_t xvfb = xvfb_starten();

  std::map<std::string, std::vector<Lauf>> ergebnisse;
  messen(programm, leer, ordner / "heim");  // warms the file cache and WebKit's caches on disk
  for (int i = 0; i < laeufe; ++i)
    for (const auto& [name, db] : {std::pair{"leer", leer}, std::pair{"10000", voll}})
      ergebnisse[name].push_back(messen(programm, db, ordner / "heim"));

  auto zeile = [&](const char* was, double Lauf::*feld) {
    std::vector<double> l, v;
    for (auto& x : ergebnisse["leer"]) l.push_back(x.*feld);
    for (auto& x : ergebnisse["10000"]) v.push_back(x.*feld);
    std::printf(
        "%-28s 10000 Einträge %7.0f ms   leere Datenbank (Boden) %7.0f ms   Verhältnis %.2f\n", was,
        median(v), median(l), median(l) > 0 ? median(v) / median(l) : 0);
  };
  std::printf("Median aus %d Läufen\n", laeufe);
  zeile("Start bis Adresszeile", &Lauf::adresse_ms);
  zeile("Start bis Fenster sichtbar", &Lauf::fenster_ms);
  zeile("Start bis Seite gezeichnet", &Lauf::gezeichnet_ms);
  const Lauf& letzter = ergebnisse["10000"].back();
  std::printf("RSS merivo (10000 Einträge, Fenster offen): %ld KiB, davon anonym %ld KiB\n",
              letzter.rss, letzter.rss_anonym);
  for (auto& [name, kib] : letzter.kinder) std::printf("RSS %-16s %ld KiB\n", name.c_str(), kib);
  ::kill(xvfb, SIGTERM);
  ::waitpid(xvfb, nullptr, 0);
  fs::remove_all(ordner);
  return 0;
}
