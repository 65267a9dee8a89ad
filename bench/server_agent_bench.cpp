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
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <utility>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "agent/zugang.h"
#include "hilfe/benchdb.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Uhr = std::chrono::steady_clock;

const std::string LISTE =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_tasks","arguments":{"view":"all"}}})";
const std::string PING = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

double ms_seit(Uhr::time_point t0) {
  return std::chrono::duration<double, std::milli>(Uhr::now() - t0).count();
}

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

struct Kind {
  pid_t pid = -1;
  int ein = -1, aus = -1;
};

Kind starten(const std::string& programm, std::vector<std::string> argumente,
             std::vector<std::string> umgebung) {
  int ein[2], aus[2];
  if (::pipe(ein) != 0 || ::pipe(aus) != 0) std::exit(2);
  std::vector<char*> argv, envp;
  for (auto& a : argumente) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& u : umgebung) envp.push_back(u.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(ein[0], STDIN_FILENO);
    ::dup2(aus[1], STDOUT_FILENO);
    for (int fd : {ein[0], ein[1], aus[0], aus[1]}) ::close(fd);
    ::execve(programm.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(ein[0]);
  ::close(aus[1]);
  return {pid, ein[1], aus[0]};
}

void beenden(Kind& k) {
  if (k.ein >= 0) ::close(k.ein);
  ::kill(k.pid, SIGKILL);
  ::waitpid(k.pid, nullptr, 0);
  ::close(k.aus);
}

// Reads one line (without its end) from a pipe; ends the program when none comes in 60 s.
std::string zeile_lesen(int fd, std::string& rest) {
  const auto ende = Uhr::now() + std::chrono::seconds(60);
  for (;;) {
    if (auto n = rest.find('\n'); n != std::string::npos) {
      std::string z = rest.substr(0, n);
      rest.erase(0, n + 1);
      return z;
    }
    pollfd p{fd, POLLIN, 0};
    if (Uhr::now() > ende) break;
    if (::poll(&p, 1, 1000) <= 0) continue;
    char puffer[65536];
    const ssize_t n = ::read(fd, puffer, sizeof puffer);
    if (n <= 0) break;
    rest.append(puffer, static_cast<size_t>(n));
  }
  std::fprintf(stderr, "keine Antwortzeile: %s\n", rest.c_str());
  std::exit(2);
}

std::string fragen(Kind& k, const std::string& text, std::string& rest) {
  const std::string z = text + "\n";
  if (::write(k.ein, z.data(), z.size()) != static_cast<ssize_t>(z.size())) std::exit(2);
  return zeile_lesen(k.aus, rest);
}

struct Http {
  asio::io_context io;
  tcp::socket socket{io};
  beast::flat_buffer puffer;
  explicit Http(uint16_t port) {
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    socket.set_option(tcp::no_delay(true));
  }
  std::string senden(http::verb methode, const std::string& ziel, const std::string& koerper,
                     const std::string& schluessel) {
    http::request<http::string_body> req{methode, ziel, 11};
    req.set(http::field::host, "127.0.0.1");
    if (!schluessel.empty()) req.set(http::field::authorization, "Bearer " + schluessel);
    if (!koerper.empty()) {
      req.set(http::field::content_type, "application/json");
      req.body() = koerper;
    }
    req.prepare_payload();
    http::write(socket, req);
    http::response<http::string_body> res;
    http::read(socket, puffer, res);
    if (res.result_int() != 200) {
      std::fprintf(stderr, "%s: %u %s\n", ziel.c_str(), res.result_int(), res.body().c_str());
      std::exit(2);
    }
    return res.body();
  }
};

template <class F>
std::vector<double> messen(int n, F f) {
  std::vector<double> z;
  for (int i = 0; i < n; ++i) {
    const auto t0 = Uhr::now();
    f();
    z.push_back(ms_seit(t0));
  }
  return z;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path eigen = std::filesystem::canonical("/proc/self/exe").parent_path();
  std::string programm = (eigen.parent_path() / "app" / "merivo").string();
  int aufrufe = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--merivo") programm = argv[i + 1];
    if (a == "--aufrufe") aufrufe = std::stoi(argv[i + 1]);
  }
  char muster[] = "/tmp/merivo-agent-bench-XXXXXX";
  std::filesystem::path ordner = ::mkdtemp(muster);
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
  Kind server = starten(programm, {"merivo"}, {kh_db, "KH_PORT=0", "NO_COLOR=1", "SPDLOG_LEVEL=warn"});
  std::string rest;
  std::string adresse = zeile_lesen(server.aus, rest);
  while (adresse.find("127.0.0.1:") == std::string::npos) adresse = zeile_lesen(server.aus, rest);
  const auto port = static_cast<uint16_t>(std::stoi(adresse.substr(adresse.find("127.0.0.1:") + 10)));
  {
    Http h(port);
    const std::string antwort = h.senden(http::verb::post, "/mcp", LISTE, schluessel);
    if (antwort.find("\"isError\":false") == std::string::npos) std::exit(2);
    for (int i = 0; i < 10; ++i) h.senden(http::verb::post, "/mcp", LISTE, schluessel);
    Werte boden = auswerten(messen(aufrufe, [&] { h.senden(http::verb::get, "/api/status", "", ""); }));
    Werte mcp = auswerten(messen(aufrufe, [&] { h.senden(http::verb::post, "/mcp", LISTE, schluessel); }));
    zeile("POST /mcp list_tasks all", mcp, boden, "GET /api/status");
    // The same store query answered as the page's whole open list, for scale.
    Werte liste = auswerten(messen(aufrufe, [&] { h.senden(http::verb::get, "/api/eintraege", "", ""); }));
    zeile("POST /mcp list_tasks all", mcp, liste, "GET /api/eintraege");
  }
  beenden(server);

  // The standard-input bridge, one process for all calls.
  {
    Kind b = starten(programm, {"merivo", "--mcp"}, {kh_db});
    std::string r;
    for (int i = 0; i < 10; ++i) fragen(b, LISTE, r);
    Werte boden = auswerten(messen(aufrufe, [&] { fragen(b, PING, r); }));
    Werte liste = auswerten(messen(aufrufe, [&] { fragen(b, LISTE, r); }));
    zeile("--mcp list_tasks all", liste, boden, "--mcp ping");
    beenden(b);
  }

  // Start-up of the bridge to its first reply.
  {
    const int starts = std::max(10, aufrufe / 10);
    auto einmal = [&](const std::string& p, std::vector<std::string> args, std::vector<std::string> env) {
      const auto t0 = Uhr::now();
      Kind k = starten(p, std::move(args), std::move(env));
      std::string r;
      fragen(k, PING, r);
      const double ms = ms_seit(t0);
      ::close(k.ein);
      k.ein = -1;
      ::waitpid(k.pid, nullptr, 0);
      ::close(k.aus);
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
