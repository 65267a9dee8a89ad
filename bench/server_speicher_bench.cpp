// Memory of the real program under hostile bodies near the 20 MiB limit. Each case runs in a
// fresh process: the peak (VmHWM) after the request, less the resident size before it (the
// floor, measured in the same run), divided by the body's size.
//
//   server_speicher_bench [--merivo PATH] [--fall TEXT]   (only the cases whose name holds TEXT)
//
// Cases: import previews of CSV made of separators, of empty quoted cells and of one huge cell;
// a calendar of empty lines; JSON bodies of many small values (array, object, nesting) sent to a
// JSON route; 24 such bodies at once; 100 bodies of 20 MiB declared and stalled after 8 MiB.
// A measuring tool, not a Google Benchmark: one line per case.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <utility>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "hilfe/prozess.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

constexpr std::size_t MIB = 1024 * 1024;
constexpr std::size_t KOERPER = 20 * MIB - 4096;  // just under the limit

// One request on a connection of its own; the status, 0 when the connection failed.
unsigned senden(uint16_t port, const std::string& ziel, const std::string& koerper) {
  try {
    HttpVerbindung v(port);
    return v.senden(http::verb::post, ziel, koerper);
  } catch (...) {
    return 0;
  }
}

std::string import_koerper(const std::string& dateiname, const std::string& inhalt_json) {
  return "{\"dateiname\":\"" + dateiname + "\",\"text\":\"" + inhalt_json + "\"}";
}

// `inhalt` repeated up to about n bytes.
std::string wiederholt(const std::string& inhalt, std::size_t n) {
  std::string t;
  t.reserve(n);
  while (t.size() + inhalt.size() <= n) t += inhalt;
  return t;
}

struct Fall {
  const char* name;
  const char* ziel;
  std::function<std::string()> koerper;
  int gleichzeitig = 1;
};

void messen(const std::string& programm, const std::filesystem::path& ordner, const Fall& f) {
  const auto db = ordner / (std::string(f.name) + ".db");
  const std::string koerper = f.koerper();
  MerivoProzess p = merivo_starten(programm, db);
  senden(p.port, "/api/import/vorschau", import_koerper("a.csv", "Titel\\nwarm"));
  const long vorher = speicher_kib(p.pid, "VmRSS");
  std::vector<std::thread> faeden;
  std::vector<unsigned> status(static_cast<std::size_t>(f.gleichzeitig));
  for (int i = 0; i < f.gleichzeitig; ++i)
    faeden.emplace_back([&, i] { status[static_cast<std::size_t>(i)] = senden(p.port, f.ziel, koerper); });
  for (auto& t : faeden) t.join();
  const long spitze = speicher_kib(p.pid, "VmHWM");
  p.beenden();
  std::string stati;
  for (unsigned s : status) stati += (stati.empty() ? "" : ",") + std::to_string(s);
  if (stati.size() > 40) stati = stati.substr(0, 40) + "...";
  const double koerper_mib = static_cast<double>(koerper.size()) / MIB * f.gleichzeitig;
  const double zuwachs_mib = static_cast<double>(spitze - vorher) / 1024.0;
  std::printf("%-34s %3dx %5.1f MiB: Boden %6.1f MiB, Spitze %7.1f MiB, Zuwachs %7.1f MiB = %5.2fx Körper (Status %s)\n",
              f.name, f.gleichzeitig, koerper_mib / f.gleichzeitig, vorher / 1024.0, spitze / 1024.0, zuwachs_mib,
              zuwachs_mib / koerper_mib, stati.c_str());
  std::fflush(stdout);
}

// 100 connections each declare a 20 MiB body, send 8 MiB of it and stall.
void haengende_koerper(const std::string& programm, const std::filesystem::path& ordner) {
  MerivoProzess p = merivo_starten(programm, ordner / "haengend.db");
  const long vorher = speicher_kib(p.pid, "VmRSS");
  asio::io_context io;
  std::vector<tcp::socket> offen;
  const std::string stueck(8 * MIB, ' ');
  int warten = 0;
  for (int i = 0; i < 100; ++i) {
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), p.port), ec);
    if (ec) break;
    const std::string kopf = "POST /api/personen HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p.port) +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(KOERPER) +
                             "\r\n\r\n";
    asio::write(s, asio::buffer(kopf), ec);
    // As much of the body as the server takes in without blocking the sender.
    s.non_blocking(true);
    std::size_t gesendet = 0;
    while (!ec && gesendet < stueck.size()) {
      gesendet += s.write_some(asio::buffer(stueck.data() + gesendet, stueck.size() - gesendet), ec);
      if (ec == asio::error::would_block) {
        ec = {};
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (++warten > 200) break;
      }
    }
    warten = 0;
    offen.push_back(std::move(s));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long jetzt = speicher_kib(p.pid, "VmRSS");
  const long spitze = speicher_kib(p.pid, "VmHWM");
  std::printf("%-34s 100x  20.0 MiB: Boden %6.1f MiB, RSS %7.1f MiB, Spitze %7.1f MiB (Zuwachs %.1f MiB)\n",
              "hängende Körper (je 8 MiB gesendet)", vorher / 1024.0, jetzt / 1024.0, spitze / 1024.0,
              (spitze - vorher) / 1024.0);
  offen.clear();
  p.beenden();
}

}  // namespace

int main(int argc, char** argv) {
  const Befehlszeile befehl(argc, argv);
  const std::string programm = befehl.merivo();
  const std::string nur = befehl.text("fall");
  const std::filesystem::path ordner = bench_ordner("speicher");
  const std::size_t n = KOERPER - 64;
  const Fall faelle[] = {
      {"Import CSV nur ;", "/api/import/vorschau", [n] { return import_koerper("a.csv", std::string(n, ';')); }},
      {"Import CSV leere \"\"-Zellen", "/api/import/vorschau",
       [n] { return import_koerper("a.csv", wiederholt("\\\"\\\";", n)); }},
      {"Import CSV Zeilen a\\n", "/api/import/vorschau", [n] { return import_koerper("a.csv", wiederholt("a\\n", n)); }},
      {"Import CSV eine Zelle", "/api/import/vorschau", [n] { return import_koerper("a.csv", std::string(n, 'a')); }},
      {"Import ICS Leerzeilen", "/api/import/vorschau",
       [n] { return import_koerper("a.ics", "BEGIN:VCALENDAR\\n" + wiederholt("\\n", n - 20)); }},
      {"Import ICS VTODO", "/api/import/vorschau",
       [n] { return import_koerper("a.ics", "BEGIN:VCALENDAR\\n" + wiederholt("BEGIN:VTODO\\nSUMMARY:x\\nEND:VTODO\\n", n - 20)); }},
      {"Import ICS ein Titel", "/api/import/vorschau",
       [n] { return import_koerper("a.ics", "BEGIN:VCALENDAR\\nBEGIN:VTODO\\nSUMMARY:" + std::string(n - 60, 'a') + "\\nEND:VTODO\\n"); }},
      {"Import ENEX ein Titel", "/api/import/vorschau",
       [n] { return import_koerper("a.enex", "<en-export><note><title>" + std::string(n - 60, 'a') + "</title></note></en-export>"); }},
      {"Import ENEX Notizen", "/api/import/vorschau",
       [n] { return import_koerper("a.enex", "<en-export>" + wiederholt("<note><title>x</title></note>", n - 30) + "</en-export>"); }},
      {"Import Todoist Zeilen", "/api/import/vorschau",
       [n] { return import_koerper("a.csv", "TYPE,CONTENT\\n" + wiederholt("task,x\\n", n - 20)); }},
      {"JSON [0,0,...]", "/api/personen", [n] { return "[" + wiederholt("0,", n) + "0]"; }},
      {"JSON {\"a\":0,...}", "/api/personen", [n] { return "{" + wiederholt("\"a\":0,", n) + "\"b\":0}"; }},
      {"JSON [[],[],...]", "/api/personen", [n] { return "[" + wiederholt("[],", n) + "0]"; }},
      {"JSON [\"\",\"\",...]", "/api/personen", [n] { return "[" + wiederholt("\"\",", n) + "0]"; }},
      {"JSON [0,0,...] gleichzeitig", "/api/personen", [n] { return "[" + wiederholt("0,", n) + "0]"; }, 24},
  };
  for (const Fall& f : faelle)
    if (std::string(f.name).find(nur) != std::string::npos) messen(programm, ordner, f);
  if (nur.empty()) haengende_koerper(programm, ordner);
  std::error_code ec;
  std::filesystem::remove_all(ordner, ec);
  return 0;
}
