// Running the real program and talking HTTP to it, for the benchmarks that measure it from
// outside: start merivo headless on a database, read its resident memory, send requests over
// one keep-alive connection, and take percentiles. Errors end the program with a message: a
// benchmark that cannot reach its server measures nothing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <utility>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "hilfe/kind.h"

using BenchUhr = std::chrono::steady_clock;

// Ends with SIGTERM (`beenden`, or at destruction).
struct MerivoProzess : kh_test::Kind {
  explicit MerivoProzess(kh_test::Kind kind) : kh_test::Kind(std::move(kind)) {}
  uint16_t port = 0;
  double lauscht_ms = 0;  // fork to the first accepted connection
  double start_ms = 0;    // fork to the address line on standard output
};

uint16_t freier_port();

// Starts merivo headless on `db` and waits for its address line.
MerivoProzess merivo_starten(const std::string& programm, const std::filesystem::path& db);

// "VmRSS" or "VmHWM" (peak) of /proc/{pid}/status in KiB, -1 when unreadable.
long speicher_kib(pid_t pid, const char* feld = "VmRSS");

// One keep-alive HTTP/1.1 client connection to 127.0.0.1.
struct HttpVerbindung {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket{io};
  boost::beast::flat_buffer puffer;
  boost::beast::http::response<boost::beast::http::string_body> antwort;

  explicit HttpVerbindung(uint16_t port);
  // Sends the request and reads the whole answer into `antwort`; returns its status.
  unsigned senden(boost::beast::http::verb methode, const std::string& ziel,
                  const std::string& koerper = "",
                  const std::string& typ = "application/json");
  // Sends a prepared request as it is (host and length set by the caller).
  unsigned senden(const boost::beast::http::request<boost::beast::http::string_body>& anfrage);
};

// A request to 127.0.0.1 with its length set; the body is moved in, not copied.
boost::beast::http::request<boost::beast::http::string_body> http_anfrage(
    boost::beast::http::verb methode, const std::string& ziel, std::string koerper = "",
    const std::string& typ = "application/json");

// Milliseconds since `t0`.
double ms_seit(BenchUhr::time_point t0);
// The p-th percentile (0..100) of the values; 0 for none.
double perzentil(std::vector<double> werte, double p);
inline double median(std::vector<double> werte) { return perzentil(std::move(werte), 50); }

// The wall times of `runden` calls of `f`, in ms.
template <class F>
std::vector<double> zeiten(int runden, F f) {
  std::vector<double> z;
  z.reserve(static_cast<std::size_t>(runden));
  for (int i = 0; i < runden; ++i) {
    const auto t0 = BenchUhr::now();
    f();
    z.push_back(ms_seit(t0));
  }
  return z;
}

// The command line of a measuring tool that drives the program: "--merivo PATH" (by default
// the merivo built beside the benchmarks) and further "--NAME VALUE" pairs.
class Befehlszeile {
 public:
  Befehlszeile(int argc, char** argv);
  std::string merivo() const;
  std::string text(const std::string& name, const std::string& vorgabe = "") const;
  double zahl(const std::string& name, double vorgabe) const;

 private:
  std::map<std::string, std::string> werte_;
};

// A new folder /tmp/merivo-NAME-XXXXXX; ends the program when none can be made.
std::filesystem::path bench_ordner(const std::string& name);
