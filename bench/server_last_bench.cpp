// Load run against the real program: start-up time (exec to listening) on an existing database,
// requests per second and latency percentiles with 8 keep-alive connections for GET /api/status
// and GET /api/eintraege on the 10,000-entry benchmark database, memory (RSS) after start and
// after the load, and a crash check: writes under load, SIGKILL, then PRAGMA integrity_check and
// every acknowledged entry present.
//
//   server_last_bench [--merivo PATH] [--sekunden N]
//
// A measuring tool, not a Google Benchmark: each phase runs for a fixed time and prints one line.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <utility>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "db/oeffnen.h"
#include "hilfe/benchdb.h"
#include "hilfe/prozess.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Uhr = BenchUhr;

struct Messung {
  double rps = 0, p50_ms = 0, p99_ms = 0;
  long anfragen = 0, fehler = 0;
};

Messung last(uint16_t port, const std::string& ziel, int verbindungen, double sekunden) {
  std::vector<std::vector<double>> zeiten(static_cast<std::size_t>(verbindungen));
  std::atomic<long> fehler{0};
  const auto ende = Uhr::now() + std::chrono::duration<double>(sekunden);
  std::vector<std::thread> faeden;
  for (int i = 0; i < verbindungen; ++i) {
    faeden.emplace_back([&, i] {
      HttpVerbindung v(port);
      while (Uhr::now() < ende) {
        const auto t0 = Uhr::now();
        unsigned status = 0;
        try {
          status = v.senden(http::verb::get, ziel);
        } catch (...) {
        }
        zeiten[static_cast<std::size_t>(i)].push_back(
            std::chrono::duration<double, std::milli>(Uhr::now() - t0).count());
        if (status != 200) ++fehler;
      }
    });
  }
  for (auto& f : faeden) f.join();
  std::vector<double> alle;
  for (auto& z : zeiten) alle.insert(alle.end(), z.begin(), z.end());
  std::sort(alle.begin(), alle.end());
  Messung m;
  m.anfragen = static_cast<long>(alle.size());
  m.fehler = fehler;
  m.rps = static_cast<double>(alle.size()) / sekunden;
  if (!alle.empty()) {
    m.p50_ms = alle[alle.size() / 2];
    m.p99_ms = alle[std::min(alle.size() - 1, alle.size() * 99 / 100)];
  }
  return m;
}

// Writers create entries until the process is killed; returns the acknowledged titles.
std::vector<std::string> schreiben_bis_kill(MerivoProzess& p, int verbindungen, double sekunden) {
  std::mutex m;
  std::vector<std::string> bestaetigt;
  std::atomic<bool> tot{false};
  std::vector<std::thread> faeden;
  for (int i = 0; i < verbindungen; ++i) {
    faeden.emplace_back([&, i] {
      try {
        HttpVerbindung v(p.port);
        for (int n = 0; !tot; ++n) {
          std::string titel = "Last-" + std::to_string(i) + "-" + std::to_string(n);
          if (v.senden(http::verb::post, "/api/eintraege", "{\"titel\":\"" + titel + "\"}") == 200) {
            std::lock_guard l(m);
            bestaetigt.push_back(titel);
          }
        }
      } catch (...) {
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(sekunden));
  p.beenden(SIGKILL);
  tot = true;
  for (auto& f : faeden) f.join();
  return bestaetigt;
}

std::string ein_wert(kh_server::db::Verbindung& v, const std::string& sql) {
  auto a = v.anweisung(sql);
  if (!a || !a->schritt()) return "?";
  auto t = a->spalte<std::string>(0);
  if (t) return t.wert();
  auto i = a->spalte<int64_t>(0);
  return i ? std::to_string(i.wert()) : "?";
}

}  // namespace

int main(int argc, char** argv) {
  const Befehlszeile befehl(argc, argv);
  const std::string programm = befehl.merivo();
  const double sekunden = befehl.zahl("sekunden", 5);
  const std::filesystem::path ordner = bench_ordner("last");
  const auto db = ordner / "merivo.db";
  bench_db_anlegen(db, 10000);  // the connection closes again right here

  // Start-up on an existing database, several times; the best and the median are shown.
  std::vector<double> lauscht, zeile;
  for (int i = 0; i < 5; ++i) {
    MerivoProzess p = merivo_starten(programm, db);
    lauscht.push_back(p.lauscht_ms);
    zeile.push_back(p.start_ms);
    p.beenden();
  }
  std::sort(lauscht.begin(), lauscht.end());
  std::sort(zeile.begin(), zeile.end());
  std::printf("Start bis Port offen: bester %.1f ms, Median %.1f ms; bis Adresszeile (Port-Abfrage alle 50 ms): Median %.1f ms\n",
              lauscht.front(), lauscht[2], zeile[2]);

  MerivoProzess p = merivo_starten(programm, db);
  std::printf("RSS nach dem Start: %ld KiB\n", speicher_kib(p.pid));
  for (const char* ziel : {"/api/status", "/api/eintraege"}) {
    Messung m = last(p.port, ziel, 8, sekunden);
    std::printf("GET %-16s 8 Verbindungen: %8.0f Anfragen/s, p50 %.2f ms, p99 %.2f ms, %ld Anfragen, %ld Fehler\n",
                ziel, m.rps, m.p50_ms, m.p99_ms, m.anfragen, m.fehler);
  }
  std::printf("RSS nach der Last: %ld KiB\n", speicher_kib(p.pid));

  auto bestaetigt = schreiben_bis_kill(p, 8, 2.0);
  auto v = kh_server::db::oeffnen(db);
  if (!v) {
    std::printf("Datenbank nach SIGKILL nicht lesbar: %s\n", v.fehler().kette().c_str());
    return 1;
  }
  const std::string pruefung = ein_wert(v.wert(), "PRAGMA integrity_check");
  long fehlend = 0;
  for (const auto& titel : bestaetigt) {
    auto a = v.wert().anweisung("SELECT count(*) FROM eintraege WHERE titel = ?1");
    a->binden(1, titel);
    (void)a->schritt();
    if (a->spalte<int64_t>(0).wert() != 1) ++fehlend;
  }
  std::printf("SIGKILL während %zu bestätigter Schreibvorgänge: integrity_check %s, %ld bestätigte Einträge fehlen\n",
              bestaetigt.size(), pruefung.c_str(), fehlend);
  std::error_code ec;
  std::filesystem::remove_all(ordner, ec);
  return pruefung == "ok" && fehlend == 0 ? 0 : 1;
}
