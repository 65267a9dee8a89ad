// The agent endpoint against the real program on the 10,000-entry benchmark database:
//  - tools/call list_tasks with view "all" over POST /mcp (one keep-alive connection), beside
//    GET /api/status on the same connection as the floor, and beside GET /api/eintraege (the
//    same store query, answered as the whole open list) for scale;
//  - the same call over "merivo --mcp", beside a ping through the same bridge as the floor;
//  - the start-up of "merivo --mcp" to its first reply, beside /bin/cat echoing one line as the
//    floor (clients start the bridge for every session).
//
//   server_agent_bench [--merivo PATH] [--aufrufe N]
//
// A measuring tool, not a Google Benchmark: each line gives the median and p90 in milliseconds
// and the ratio of the medians to the floor measured in the same run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <utility>
#include <boost/beast/http.hpp>

#include "agent/zugang.h"
#include "hilfe/benchdb.h"
#include "hilfe/prozess.h"

namespace {

namespace http = boost::beast::http;
using Uhr = BenchUhr;

const std::string LISTE =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_tasks","arguments":{"view":"all"}}})";
const std::string PING = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

struct Werte {
  double p50 = 0, p90 = 0;
};
Werte auswerten(std::vector<double> z) {
  std::sort(z.begin(), z.end());
  return {z[z.size() / 2], z[std::min(z.size() - 1, z.size() * 9 / 10)]};
}

void zeile(const char* was, Werte w, Werte boden, const char* boden_name) {
  std::printf("%-34s p50 %8.3f ms  p90 %8.3f ms   | Boden %-22s p50 %7.3f ms | Verhaeltnis %6.1f\n",
              was, w.p50, w.p90, boden_name, boden.p50, w.p50 / boden.p50);
}

// `programm` with only the environment `umgebung`, its standard input and output piped.
kh_test::Kind starten(const std::string& programm, std::vector<std::string> argumente,
                      std::vector<std::string> umgebung) {
  kh_test::Aufruf aufruf;
  aufruf.programm = programm;
  aufruf.argumente = std::move(argumente);
  aufruf.umgebung = std::move(umgebung);
  aufruf.leere_umgebung = true;
  aufruf.eingabe = true;
  kh_test::Kind k = kh_test::starten(aufruf);
  if (k.pid <= 0) std::exit(2);
  return k;
}

// Sends one line and reads the reply line; ends the program when none comes in 60 s.
std::string fragen(kh_test::Kind& k, const std::string& text) {
  const std::string z = text + "\n";
  if (::write(k.ein, z.data(), z.size()) != static_cast<ssize_t>(z.size())) std::exit(2);
  std::string antwort = kh_test::zeile_lesen(k.aus);
  if (antwort.empty() || antwort.back() != '\n') {
    std::fprintf(stderr, "keine Antwortzeile: %s\n", antwort.c_str());
    std::exit(2);
  }
  antwort.pop_back();
  return antwort;
}

// A request on a keep-alive connection, with the agent's key when given; ends the program
// unless the answer is 200. The body.
std::string senden(HttpVerbindung& v, http::verb methode, const std::string& ziel,
                   const std::string& koerper, const std::string& schluessel) {
  auto anfrage = http_anfrage(methode, ziel, koerper);
  if (!schluessel.empty()) anfrage.set(http::field::authorization, "Bearer " + schluessel);
  if (v.senden(anfrage) != 200) {
    std::fprintf(stderr, "%s: %u %s\n", ziel.c_str(), v.antwort.result_int(), v.antwort.body().c_str());
    std::exit(2);
  }
  return v.antwort.body();
}

}  // namespace

int main(int argc, char** argv) {
  const Befehlszeile befehl(argc, argv);
  const std::string programm = befehl.merivo();
  const int aufrufe = static_cast<int>(befehl.zahl("aufrufe", 200));
  const std::filesystem::path ordner = bench_ordner("agent-bench");
  const auto db = ordner / "merivo.db";
  std::string schluessel;
  {
    auto v = bench_db_anlegen(db, 10000);
    auto k = kh_server::agent::einschalten(v, false);
    if (!k) std::exit(2);
    schluessel = k.wert();
  }
  const std::string kh_db = "KH_DB=" + db.string();

  // POST /mcp on a running server.
  kh_test::Kind server = starten(programm, {"merivo"}, {kh_db, "KH_PORT=0", "NO_COLOR=1", "SPDLOG_LEVEL=warn"});
  std::string adresse;
  const uint16_t port = kh_test::port_lesen(server.aus, &adresse);
  if (port == 0) {
    std::fprintf(stderr, "merivo gab keine Adresse aus: %s\n", adresse.c_str());
    std::exit(2);
  }
  {
    HttpVerbindung h(port);
    const std::string antwort = senden(h, http::verb::post, "/mcp", LISTE, schluessel);
    if (antwort.find("\"isError\":false") == std::string::npos) std::exit(2);
    for (int i = 0; i < 10; ++i) senden(h, http::verb::post, "/mcp", LISTE, schluessel);
    Werte boden = auswerten(zeiten(aufrufe, [&] { senden(h, http::verb::get, "/api/status", "", ""); }));
    Werte mcp = auswerten(zeiten(aufrufe, [&] { senden(h, http::verb::post, "/mcp", LISTE, schluessel); }));
    zeile("POST /mcp list_tasks all", mcp, boden, "GET /api/status");
    // The same store query answered as the page's whole open list, for scale.
    Werte liste = auswerten(zeiten(aufrufe, [&] { senden(h, http::verb::get, "/api/eintraege", "", ""); }));
    zeile("POST /mcp list_tasks all", mcp, liste, "GET /api/eintraege");
  }
  server.beenden(SIGKILL);

  // The standard-input bridge, one process for all calls.
  {
    kh_test::Kind b = starten(programm, {"merivo", "--mcp"}, {kh_db});
    for (int i = 0; i < 10; ++i) fragen(b, LISTE);
    Werte boden = auswerten(zeiten(aufrufe, [&] { fragen(b, PING); }));
    Werte liste = auswerten(zeiten(aufrufe, [&] { fragen(b, LISTE); }));
    zeile("--mcp list_tasks all", liste, boden, "--mcp ping");
    b.beenden(SIGKILL);
  }

  // Start-up of the bridge to its first reply.
  {
    const int starts = std::max(10, aufrufe / 10);
    auto einmal = [&](const std::string& p, std::vector<std::string> args, std::vector<std::string> env) {
      const auto t0 = Uhr::now();
      kh_test::Kind k = starten(p, std::move(args), std::move(env));
      fragen(k, PING);
      const double ms = ms_seit(t0);
      k.eingabe_schliessen();
      k.warten();
      return ms;
    };
    std::vector<double> boden, start;
    for (int i = 0; i < starts; ++i) {
      boden.push_back(einmal("/bin/cat", {"cat"}, {}));
      start.push_back(einmal(programm, {"merivo", "--mcp"}, {kh_db}));
    }
    zeile("--mcp Start bis erste Antwort", auswerten(start), auswerten(boden), "/bin/cat Echo");
  }

  std::error_code ec;
  std::filesystem::remove_all(ordner, ec);
  return 0;
}
