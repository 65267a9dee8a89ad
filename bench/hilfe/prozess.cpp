/*
 * Starts merivo as a child process for out-of-process benchmarks, waits until it accepts TCP
 * connections and prints its address, then drains its output in a detached thread. HttpVerbindung
 * keeps one socket and one read buffer across requests, so successive senden calls reuse the
 * connection. The remaining helpers read memory figures from /proc, time and rank measurements,
 * parse --NAME VALUE arguments and make a temporary folder. Most startup failures end the process
 * with status 2.
 */
#include "hilfe/prozess.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <utility>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

// Binding port 0 on loopback lets the OS pick a free port; the acceptor closes at scope end, which
// frees the port for the child.
uint16_t freier_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

namespace {

bool verbindet(uint16_t port) {
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  return !ec;
}

}  // namespace

MerivoProzess merivo_starten(const std::string& programm, const std::filesystem::path& db) {
  const uint16_t wunsch = freier_port();
  kh_test::Aufruf aufruf = kh_test::merivo_kopflos(programm, db);
  // KH_PORT passes the chosen port to the child; the warn log level keeps its output small.
  aufruf.umgebung.insert(aufruf.umgebung.end(),
                         {"KH_PORT=" + std::to_string(wunsch), "SPDLOG_LEVEL=warn"});
  const auto anfang = BenchUhr::now();
  MerivoProzess p(kh_test::starten(aufruf));
  if (p.pid <= 0) std::exit(2);
  // Polls every 200 µs for at most 10 s; lauscht_ms is recorded even when the wait timed out.
  while (!verbindet(wunsch) && BenchUhr::now() - anfang < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  p.lauscht_ms = ms_seit(anfang);
  std::string alles;
  // alles receives everything read from the child's output, for the error message below.
  p.port = kh_test::port_lesen(p.aus, &alles);
  p.start_ms = ms_seit(anfang);
  if (p.port == 0) {
    std::fprintf(stderr, "merivo gab keine Adresse aus: %s\n", alles.c_str());
    std::exit(2);
  }
  // Keep draining the pipe so the program never blocks on a full one.
  std::thread([fd = std::exchange(p.aus, -1)] {
    // exchange leaves -1 in p.aus, so the thread alone owns the descriptor; read ends at EOF once
    // the child closes its output.
    char b[256];
    while (::read(fd, b, sizeof b) > 0) {
    }
    ::close(fd);
  }).detach();
  return p;
}

// Returns the number after "feld:" on the first line starting with it; stol skips the padding and
// stops at the unit.
long speicher_kib(pid_t pid, const char* feld) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string name = std::string(feld) + ":";
  std::string zeile;
  while (std::getline(status, zeile))
    if (zeile.rfind(name, 0) == 0) return std::stol(zeile.substr(name.size()));
  return -1;
}

// The throwing overload of connect is used; no_delay sends each small request at once instead of
// waiting to coalesce it.
HttpVerbindung::HttpVerbindung(uint16_t port) {
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  socket.set_option(tcp::no_delay(true));
}

http::request<http::string_body> http_anfrage(http::verb methode, const std::string& ziel,
                                              std::string koerper, const std::string& typ) {
  // Version 11 is HTTP/1.1, which keeps the connection alive by default; Content-Type is only set
  // when there is a body, and prepare_payload sets the length.
  http::request<http::string_body> req{methode, ziel, 11};
  req.set(http::field::host, "127.0.0.1");
  if (!koerper.empty()) {
    req.set(http::field::content_type, typ);
    req.body() = std::move(koerper);
  }
  req.prepare_payload();
  return req;
}

unsigned HttpVerbindung::senden(http::verb methode, const std::string& ziel,
                                const std::string& koerper, const std::string& typ) {
  return senden(http_anfrage(methode, ziel, koerper, typ));
}

unsigned HttpVerbindung::senden(const http::request<http::string_body>& anfrage) {
  http::write(socket, anfrage);
  // A fresh parser for each response, with the body limit lifted so large pages are read whole.
  // puffer stays a member because bytes read past one response belong to the next.
  http::response_parser<http::string_body> leser;
  leser.body_limit(std::numeric_limits<std::uint64_t>::max());
  http::read(socket, puffer, leser);
  antwort = leser.release();
  return antwort.result_int();
}

double ms_seit(BenchUhr::time_point t0) {
  return std::chrono::duration<double, std::milli>(BenchUhr::now() - t0).count();
}

double perzentil(std::vector<double> werte, double p) {
  if (werte.empty()) return 0;
  std::sort(werte.begin(), werte.end());
  // Nearest rank after sorting a copy: 5 values and p = 50 give 0.5*4+0.5 = 2.5, truncated to
  // index 2, the middle value; min catches p above 100.
  auto i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(werte.size() - 1) + 0.5);
  return werte[std::min(i, werte.size() - 1)];
}

Befehlszeile::Befehlszeile(int argc, char** argv) {
  // Reads argv in pairs from index 1; a pair whose first word lacks "--" is skipped along with its
  // value, and a trailing lone word is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name.starts_with("--")) werte_[name.substr(2)] = argv[i + 1];
  }
}

std::string Befehlszeile::merivo() const {
  // /proc/self/exe resolves to this benchmark binary; two levels up is the build folder.
  const auto bauordner = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
  return text("merivo", (bauordner / "app" / "merivo").string());
}

std::string Befehlszeile::text(const std::string& name, const std::string& vorgabe) const {
  const auto w = werte_.find(name);
  return w == werte_.end() ? vorgabe : w->second;
}

double Befehlszeile::zahl(const std::string& name, double vorgabe) const {
  const auto w = werte_.find(name);
  // stod throws when the value is not a number.
  return w == werte_.end() ? vorgabe : std::stod(w->second);
}

std::filesystem::path bench_ordner(const std::string& name) {
  std::string muster = "/tmp/merivo-" + name + "-XXXXXX";
  // mkdtemp replaces the six X in place within muster's buffer.
  if (!::mkdtemp(muster.data())) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  return muster;
}
