// Fixtures of the HTTP tests: a server started in-process on a free port against a fresh
// database, and a small blocking client (Beast) that speaks to it, also with raw bytes.
#pragma once

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <utility>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "laufzeit/laufzeit.h"
#include "http/start.h"
#include "test_hilfe.h"

namespace kh_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

struct HttpAntwort {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> koepfe;
  std::string koerper;

  // The first header of that name (lower case), "" when missing.
  std::string kopf(const std::string& name) const {
    for (const auto& [n, w] : koepfe)
      if (n == name) return w;
    return "";
  }
  int anzahl(const std::string& name) const {
    int n = 0;
    for (const auto& k : koepfe) n += k.first == name;
    return n;
  }
  nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(koerper); }
};

inline std::string klein(std::string t) {
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// A connected socket whose reads give up after 10 s, so a server that hangs fails the test.
inline tcp::socket verbinden(asio::io_context& io, uint16_t port) {
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  timeval zeit{10, 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &zeit, sizeof zeit);
  return s;
}

inline HttpAntwort antwort_lesen(tcp::socket& s, beast::flat_buffer& puffer, bool kopf_anfrage = false) {
  http::response_parser<http::string_body> leser;
  leser.body_limit(64u * 1024u * 1024u);
  leser.skip(kopf_anfrage);
  http::read(s, puffer, leser);
  HttpAntwort a;
  a.status = leser.get().result_int();
  for (const auto& f : leser.get())
    a.koepfe.emplace_back(klein(std::string(f.name_string())), std::string(f.value()));
  a.koerper = leser.get().body();
  return a;
}

// Sends raw bytes on a new connection and reads one answer.
inline HttpAntwort roh(uint16_t port, const std::string& bytes, bool kopf_anfrage = false) {
  asio::io_context io;
  auto s = verbinden(io, port);
  asio::write(s, asio::buffer(bytes));
  beast::flat_buffer puffer;
  return antwort_lesen(s, puffer, kopf_anfrage);
}

struct Kopfzeilen : std::vector<std::pair<std::string, std::string>> {
  using std::vector<std::pair<std::string, std::string>>::vector;
};

// One request; a body is sent as application/json unless a content-type is given.
inline HttpAntwort anfrage(uint16_t port, http::verb methode, const std::string& ziel,
                           std::optional<std::string> koerper = std::nullopt,
                           const Kopfzeilen& koepfe = {}) {
  asio::io_context io;
  auto s = verbinden(io, port);
  http::request<http::string_body> req{methode, ziel, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  bool typ = false;
  for (const auto& [n, w] : koepfe) {
    req.set(n, w);
    typ = typ || klein(n) == "content-type";
  }
  if (koerper) {
    if (!typ) req.set(http::field::content_type, "application/json");
    req.body() = *koerper;
    req.prepare_payload();
  }
  http::write(s, req);
  beast::flat_buffer puffer;
  return antwort_lesen(s, puffer, methode == http::verb::head);
}

// A server started with kh_server::starten on a free port, in its own runtime.
class TestServer {
 public:
  explicit TestServer(kh_server::Start start) : laufzeit_(std::make_unique<kh_server::Laufzeit>(4)) {
    auto zustand = zustand_;
    asio::co_spawn(
        laufzeit_->kontext(),
        kh_server::starten(std::move(start),
                           [zustand](uint16_t port) {
                             std::lock_guard l(zustand->m);
                             zustand->port = port;
                             zustand->cv.notify_all();
                           }),
        [zustand](std::exception_ptr, kh_server::StartFehler f) {
          std::lock_guard l(zustand->m);
          zustand->fehler = std::move(f);
          zustand->cv.notify_all();
        });
    std::unique_lock l(zustand_->m);
    zustand_->cv.wait_for(l, std::chrono::seconds(20),
                          [&] { return zustand_->port || zustand_->fehler; });
  }

  // Port 0 or the bound port; fails the test when the start failed.
  uint16_t port() const {
    std::lock_guard l(zustand_->m);
    if (!zustand_->port) ADD_FAILURE() << "start failed: " << (zustand_->fehler ? zustand_->fehler->text() : "timeout");
    return zustand_->port.value_or(0);
  }
  std::optional<kh_server::StartFehler> fehler() const {
    std::lock_guard l(zustand_->m);
    return zustand_->fehler;
  }
  kh_server::Laufzeit& laufzeit() { return *laufzeit_; }

 private:
  struct Geteilt {
    std::mutex m;
    std::condition_variable cv;
    std::optional<uint16_t> port;
    std::optional<kh_server::StartFehler> fehler;
  };
  std::shared_ptr<Geteilt> zustand_ = std::make_shared<Geteilt>();
  std::unique_ptr<kh_server::Laufzeit> laufzeit_;
};

inline kh_server::Start test_start(const std::filesystem::path& db, uint16_t port = 0) {
  kh_server::Start s;
  s.datenbank_pfad = db;
  s.sync_ort = std::string("Kein Abgleich im Test.");
  s.wunsch_port = port;
  s.port_ausweichen = true;
  return s;
}

// A temporary folder with a database and a server on it.
// "VmRSS" or "VmHWM" of this process (which runs the test server) in KiB; -1 when unreadable.
inline long eigener_speicher_kib(const std::string& feld) {
  std::ifstream status("/proc/self/status");
  std::string zeile;
  while (std::getline(status, zeile))
    if (zeile.starts_with(feld + ":")) return std::stol(zeile.substr(feld.size() + 1));
  return -1;
}

// How far this process's resident memory rose above its size before `f` at its peak while `f`
// ran, in MiB; none where that cannot be told: when the peak cannot be reset, and under
// AddressSanitizer, whose quarantine keeps freed memory resident on purpose.
template <class F>
std::optional<double> spitzen_zuwachs_mib(F&& f) {
#if defined(__SANITIZE_ADDRESS__)
  f();
  return std::nullopt;
#else
  const long vorher = eigener_speicher_kib("VmRSS");
  std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to the current size
  const bool zurueckgesetzt = eigener_speicher_kib("VmHWM") <= vorher + 1024;
  f();
  const long spitze = eigener_speicher_kib("VmHWM");
  if (!zurueckgesetzt || vorher < 0 || spitze < 0) return std::nullopt;
  return static_cast<double>(spitze - vorher) / 1024.0;
#endif
}

class HttpTest : public ::testing::Test {
 protected:
  TempOrdner ordner;
  std::filesystem::path db_pfad = ordner / "merivo.db";
  TestServer server{test_start(db_pfad)};
  uint16_t port = server.port();

  HttpAntwort get(const std::string& ziel) { return anfrage(port, http::verb::get, ziel); }
  HttpAntwort senden(http::verb m, const std::string& ziel, std::optional<std::string> koerper = std::nullopt,
                     const Kopfzeilen& koepfe = {}) {
    return anfrage(port, m, ziel, std::move(koerper), koepfe);
  }
};

}  // namespace kh_test
