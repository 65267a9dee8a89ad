// Merivo over HTTP beside its floors, all measured in the same run on the 10,000-entry benchmark
// database: each line shows the program's figure, the floor and their ratio.
//
//   - request bodies of 20 MiB: nginx reading the same body; merivo answering 415 (body skipped)
//     and 413 (body too long); the import preview of a 20 MiB CSV beside the reader alone,
//   - GET /api/eintraege on one connection beside `sqlite3 -json` of the view's SQL (a fresh
//     process each time), the list function in this process (as records and text, and as the
//     text the route writes while reading), and nginx sending the same bytes; also right after a
//     change, when no kept answer can be used,
//   - the list with 8 connections beside one connection and beside nginx,
//   - create, change title and complete: p50 and p99 beside SQLite doing the same rows in this
//     process and a tiny request to nginx,
//   - memory: resident after start, after the list load settles, and the peak of a 20 MiB import
//     preview in a fresh process.
//
//   server_http_bench [--merivo PATH] [--sekunden N] [--runden N] [--nur TEILE]
//
// --nur takes a comma-separated choice of koerper, liste, schreiben, speicher, import (all when
// not given); speicher needs the list load and runs it when liste is not chosen.
//
// nginx (the nginx-light package) and the sqlite3 shell are started from PATH; a floor whose
// program is missing is shown as missing. A measuring tool, not a Google Benchmark.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/oeffnen.h"
#include "hilfe/benchdb.h"
#include "hilfe/prozess.h"
#include "http/http.h"
#include "import/lesen.h"
#include "store/liste.h"
#include "store/zeit.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using Anfrage = http::request<http::string_body>;

constexpr std::size_t MiB = 1024 * 1024;

void zeile(const char* was, double wert, const char* einheit, const char* boden_name,
           double boden, const char* ziel) {
  if (boden > 0)
    std::printf("%-44s %9.2f %-5s | %-28s %9.2f %-5s | %6.2fx | Ziel %s\n", was, wert, einheit,
                boden_name, boden, einheit, wert / boden, ziel);
  else
    std::printf("%-44s %9.2f %-5s | %-28s %15s | %7s | Ziel %s\n", was, wert, einheit,
                boden_name, "fehlt", "", ziel);
}

// Runs a program with standard output to /dev/null; its wall time in ms, negative on failure.
double ausfuehren_ms(const std::vector<std::string>& argumente) {
  std::vector<char*> argv;
  for (const auto& a : argumente) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  posix_spawn_file_actions_addopen(&aktionen, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto t0 = BenchUhr::now();
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &aktionen, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&aktionen);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double ms = ms_seit(t0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// nginx on a free port serving `www`: /koerper reads a request body whole before answering
// (the mirror module reads it), every other path is a static file.
struct Nginx {
  pid_t pid = -1;
  uint16_t port = 0;

  bool starten(const fs::path& ordner) {
    port = freier_port();
    const fs::path conf = ordner / "nginx.conf";
    const std::string o = ordner.string();
    std::ofstream(conf) << "daemon off; master_process off; worker_processes 8;\n"
                        << "pid " << o << "/nginx.pid; error_log " << o << "/nginx.log;\n"
                        << "events { worker_connections 64; }\n"
                        << "http { access_log off; keepalive_requests 1000000; client_body_temp_path " << o << "/t1;\n"
                        << " proxy_temp_path " << o << "/t2; fastcgi_temp_path " << o << "/t3;\n"
                        << " uwsgi_temp_path " << o << "/t4; scgi_temp_path " << o << "/t5;\n"
                        << " server { listen 127.0.0.1:" << port << "; root " << o << "/www;\n"
                        << "  client_max_body_size 64m; client_body_buffer_size 32m;\n"
                        << "  location = /koerper { mirror /leer; mirror_request_body on; }\n"
                        << "  location = /leer { internal; return 204; }\n"
                        << " }\n}\n";
    std::vector<std::string> args = {"nginx", "-c", conf.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid, "nginx", nullptr, nullptr, argv.data(), environ) != 0) {
      pid = -1;
      return false;
    }
    for (int i = 0; i < 200; ++i) {
      try {
        HttpVerbindung v(port);
        return true;
      } catch (...) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    beenden();
    return false;
  }
  void beenden() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

void pruefen(unsigned status, unsigned erwartet, const char* was) {
  if (status != erwartet) {
    std::fprintf(stderr, "%s: Status %u statt %u\n", was, status, erwartet);
    std::exit(2);
  }
}

// Beast reads no more at a time than the buffer has room for (at least 512 bytes): with room
// for 64 KiB a 5 MB answer takes some 80 reads instead of 10,000, and the client measures the
// server instead of its own system calls.
void gross_lesen(HttpVerbindung& v) { v.puffer.reserve(64 * 1024); }

// A response body that is counted and dropped: the throughput clients only need to know that
// the whole answer came, and copying it into a string would cost them more than the server.
struct ZaehlBody {
  using value_type = std::size_t;
  struct reader {
    template <bool IstAnfrage, class Felder>
    reader(http::header<IstAnfrage, Felder>&, value_type& n) : n_(n) {}
    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) {
      n_ = 0;
      ec = {};
    }
    template <class Puffer>
    std::size_t put(const Puffer& puffer, boost::beast::error_code& ec) {
      ec = {};
      n_ += boost::asio::buffer_size(puffer);
      return boost::asio::buffer_size(puffer);
    }
    void finish(boost::beast::error_code& ec) { ec = {}; }
    value_type& n_;
  };
};

// Requests per second of GET `ziel` over `verbindungen` keep-alive connections; every answer
// must be 200 with `laenge` body bytes.
double durchsatz(uint16_t port, const std::string& ziel, int verbindungen, double sekunden,
                 std::size_t laenge) {
  std::atomic<long> anzahl{0};
  const auto ende = BenchUhr::now() + std::chrono::duration<double>(sekunden);
  std::vector<std::thread> faeden;
  for (int i = 0; i < verbindungen; ++i)
    faeden.emplace_back([&] {
      HttpVerbindung v(port);
      gross_lesen(v);
      const Anfrage a = http_anfrage(http::verb::get, ziel);
      while (BenchUhr::now() < ende) {
        http::write(v.socket, a);
        http::response_parser<ZaehlBody> leser;
        leser.body_limit(std::numeric_limits<std::uint64_t>::max());
        http::read(v.socket, v.puffer, leser);
        pruefen(leser.get().result_int(), 200, "Liste unter Last");
        if (leser.get().body() != laenge) {
          std::fprintf(stderr, "Liste unter Last: %zu Bytes statt %zu\n", leser.get().body(), laenge);
          std::exit(2);
        }
        ++anzahl;
      }
    });
  for (auto& f : faeden) f.join();
  return static_cast<double>(anzahl) / sekunden;
}

std::string csv_text(std::size_t groesse) {
  std::string t = "Aufgabe;Bereich;Intervall;Zuletzt erledigt;Priorität;Notiz;Zuständig\n";
  for (std::size_t i = 0; t.size() < groesse; ++i)
    t += "Heizung entlüften " + std::to_string(i) + ";Haus;" +
         (i % 3 == 0 ? "jährlich" : i % 3 == 1 ? "alle 3 Monate" : "") + ";15.10.2023;" +
         (i % 7 == 0 ? "hoch" : "") + ";vor dem Winter;Ana\n";
  return t;
}

// {"dateiname":"liste.csv","text":...} with a CSV as large as fits into a 20 MiB body; `csv`
// receives the CSV.
std::string vorschau_koerper(std::string& csv) {
  std::size_t groesse = 20 * MiB - 64;
  for (;;) {
    csv = csv_text(groesse);
    std::string json = nlohmann::json{{"dateiname", "liste.csv"}, {"text", csv}}.dump();
    if (json.size() <= 20 * MiB) return json;
    groesse -= json.size() - 20 * MiB + 128;
  }
}

// ---- the phases ----

void koerper(uint16_t merivo, const Nginx& nginx, int runden) {
  std::string roh(20 * MiB, 'x');
  const Anfrage text_anfrage = http_anfrage(http::verb::post, "/api/eintraege", roh, "text/plain");
  const Anfrage nginx_anfrage = http_anfrage(http::verb::post, "/koerper", roh, "text/plain");
  const Anfrage lang = http_anfrage(http::verb::post, "/api/eintraege", roh + "x");
  const Anfrage status = http_anfrage(http::verb::get, "/api/status");

  double boden = -1;
  if (nginx.pid > 0) {
    HttpVerbindung v(nginx.port);
    boden = median(zeiten(runden, [&] { v.senden(nginx_anfrage); }));
  }
  // 415 comes before the body; the next request on the connection waits until it is skipped.
  HttpVerbindung v(merivo);
  const double abgewiesen = median(zeiten(runden, [&] {
    pruefen(v.senden(text_anfrage), 415, "415");
    pruefen(v.senden(status), 200, "status nach 415");
  }));
  const double zu_lang = median(zeiten(runden, [&] {
    HttpVerbindung neu(merivo);
    pruefen(neu.senden(lang), 413, "413");
  }));
  zeile("Körper 20 MiB, 415 + nächste Anfrage", abgewiesen, "ms", "nginx liest ihn", boden,
        "<= 2x");
  zeile("Körper 20 MiB + 1, 413", zu_lang, "ms", "nginx liest ihn", boden, "<= 2x");
  // Not JSON, with the JSON content type: refused at its first byte, the rest skipped.
  const Anfrage kein_json = http_anfrage(http::verb::post, "/api/eintraege", roh);
  const double kein_json_ms = median(zeiten(runden, [&] {
    pruefen(v.senden(kein_json), 400, "400");
    pruefen(v.senden(status), 200, "status nach 400");
  }));
  zeile("Körper 20 MiB kein JSON, 400 + nächste", kein_json_ms, "ms", "nginx liest ihn", boden, "<= 2x");

  // The import preview: a CSV as large as fits into a 20 MiB JSON body.
  std::string csv;
  const std::string json = vorschau_koerper(csv);
  const Anfrage vorschau = http_anfrage(http::verb::post, "/api/import/vorschau", json);
  const double mb = static_cast<double>(json.size()) / 1e6;
  const double http_ms = median(zeiten(runden, [&] { v.senden(vorschau); }));
  const double leser_ms = median(zeiten(runden, [&] {
    auto r = kh_core::import::lesen(csv, "liste.csv", kh_server::heute(), 5001);
    if (r.anzahl == 0) std::exit(2);
  }));
  std::printf("%-44s %9.2f %-5s | %-28s %9.2f %-5s | %6.2fx | Ziel >= 100 MB/s (Status %u)\n",
              "Import-Vorschau 20 MiB CSV über HTTP", mb / http_ms * 1000, "MB/s",
              "Leser allein", mb / leser_ms * 1000, "MB/s", leser_ms / http_ms,
              v.antwort.result_int());
}

void liste(uint16_t merivo, const Nginx& nginx, const fs::path& db, int runden,
           double sekunden) {
  HttpVerbindung v(merivo);
  gross_lesen(v);
  const Anfrage a = http_anfrage(http::verb::get, "/api/eintraege");
  const double erste = zeiten(1, [&] { pruefen(v.senden(a), 200, "Liste"); })[0];
  const std::string antwort = v.antwort.body();
  const double p50 = median(zeiten(runden, [&] { v.senden(a); }));

  // The same SQL in the shell: unbound parameters are NULL there, as the list binds them.
  const std::string sql = kh_server::store::sicht_anweisung(kh_server::store::Ansicht::Offen);
  std::vector<double> shell;
  for (int i = 0; i < std::max(3, runden / 3); ++i)
    shell.push_back(ausfuehren_ms({"sqlite3", "-json", db.string(), sql}));
  const double cli = shell.front() < 0 ? -1 : median(shell);

  auto verbindung = kh_server::db::oeffnen(db);
  if (!verbindung) std::exit(2);
  const kh_server::store::Filter filter;
  const double funktion = median(zeiten(runden, [&] {
    auto l = kh_server::store::liste(verbindung.wert(), filter, kh_server::heute());
    if (!l) std::exit(2);
  }));
  const double mit_text = median(zeiten(runden, [&] {
    auto l = kh_server::store::liste(verbindung.wert(), filter, kh_server::heute());
    if (kh_server::json_text(l.wert()).size() != antwort.size()) std::exit(3);
  }));
  // What the route does in this process when nothing kept can be used: the list written as text
  // while its rows are read.
  const double listentext = median(zeiten(runden, [&] {
    auto t = kh_server::store::liste_text(verbindung.wert(), filter, kh_server::heute());
    if (!t || t->groesse() != antwort.size()) std::exit(3);
  }));

  double nginx_p50 = -1;
  if (nginx.pid > 0) {
    std::ofstream(db.parent_path() / "www" / "liste", std::ios::binary) << antwort;
    HttpVerbindung n(nginx.port);
    gross_lesen(n);
    const Anfrage na = http_anfrage(http::verb::get, "/liste");
    nginx_p50 = median(zeiten(runden, [&] { pruefen(n.senden(na), 200, "nginx Liste"); }));
  }
  std::printf("GET /api/eintraege: %zu Bytes; erste Anfrage %.1f ms\n", antwort.size(), erste);
  zeile("Liste p50, eine Verbindung", p50, "ms", "sqlite3 -json (neu)", cli, "<= 1.0x");
  zeile("Liste p50, eine Verbindung", p50, "ms", "Listenfunktion + Text", mit_text, "<= ~1.3x");
  zeile("Liste p50, eine Verbindung", p50, "ms", "Listenfunktion allein", funktion, "-");
  zeile("Liste p50, eine Verbindung", p50, "ms", "nginx, dieselben Bytes", nginx_p50, "-");

  // The list right after a change: nothing kept can be used, the rows are read again.
  const int64_t id = nlohmann::json::parse(antwort).at(0).at("id").get<int64_t>();
  int nummer = 0;
  std::vector<double> nach_aenderung;
  for (int i = 0; i < runden; ++i) {
    const Anfrage aendern =
        http_anfrage(http::verb::patch, "/api/eintraege/" + std::to_string(id),
                     "{\"titel\":\"Geändert " + std::to_string(++nummer) + "\"}");
    pruefen(v.senden(aendern), 200, "ändern");
    const auto t0 = BenchUhr::now();
    pruefen(v.senden(a), 200, "Liste nach Änderung");
    nach_aenderung.push_back(ms_seit(t0));
  }
  zeile("Liste p50 direkt nach einer Änderung", median(nach_aenderung), "ms",
        "sqlite3 -json (neu)", cli, "<= 1.0x");
  zeile("Liste p50 direkt nach einer Änderung", median(nach_aenderung), "ms",
        "Listenfunktion + Text", mit_text, "<= ~1.3x");
  zeile("Liste p50 direkt nach einer Änderung", median(nach_aenderung), "ms",
        "Listentext wie die Route", listentext, "-");

  pruefen(v.senden(a), 200, "Liste");
  const std::size_t laenge = v.antwort.body().size();  // the titles changed above
  const double eins = durchsatz(merivo, "/api/eintraege", 1, sekunden, laenge);
  const double acht = durchsatz(merivo, "/api/eintraege", 8, sekunden, laenge);
  zeile("Liste, 8 Verbindungen", acht, "1/s", "eine Verbindung", eins, ">= 3x");
  if (nginx.pid > 0)
    zeile("Liste, 8 Verbindungen", acht, "1/s", "nginx, 8 Verbindungen",
          durchsatz(nginx.port, "/liste", 8, sekunden, antwort.size()), "-");
}

void schreiben(uint16_t merivo, const Nginx& nginx, const fs::path& kopie, int runden) {
  const int n = std::max(200, runden * 10);
  HttpVerbindung v(merivo);
  std::vector<int64_t> ids;
  std::vector<double> anlegen, aendern, erledigen;
  for (int i = 0; i < n; ++i) {
    const Anfrage a = http_anfrage(http::verb::post, "/api/eintraege",
                                   "{\"titel\":\"Messung " + std::to_string(i) + "\"}");
    const auto t0 = BenchUhr::now();
    pruefen(v.senden(a), 200, "anlegen");
    anlegen.push_back(ms_seit(t0));
    ids.push_back(nlohmann::json::parse(v.antwort.body()).at("id").get<int64_t>());
  }
  for (int i = 0; i < n; ++i) {
    const std::string ziel = "/api/eintraege/" + std::to_string(ids[static_cast<std::size_t>(i)]);
    const Anfrage a = http_anfrage(http::verb::patch, ziel,
                                   "{\"titel\":\"Geändert " + std::to_string(i) + "\"}");
    const auto t0 = BenchUhr::now();
    pruefen(v.senden(a), 200, "ändern");
    aendern.push_back(ms_seit(t0));
  }
  for (int i = 0; i < n; ++i) {
    const Anfrage a = http_anfrage(
        http::verb::post,
        "/api/eintraege/" + std::to_string(ids[static_cast<std::size_t>(i)]) + "/erledigen");
    const auto t0 = BenchUhr::now();
    pruefen(v.senden(a), 200, "erledigen");
    erledigen.push_back(ms_seit(t0));
  }

  // The floors: the same rows written by SQLite alone, statements prepared once, each change
  // committed on its own, on a copy of the database.
  auto k = kh_server::db::oeffnen(kopie);
  if (!k) std::exit(2);
  auto& d = k.wert();
  auto einfuegen = d.anweisung(
      "INSERT INTO eintraege(uid, titel, erstellt, geaendert) VALUES(?1, ?2, ?3, ?3)");
  auto erledigt = d.anweisung(
      "UPDATE eintraege SET status = 'erledigt', erledigt_am = ?1, geaendert = ?2 WHERE id = ?3");
  auto erledigung = d.anweisung(
      "INSERT INTO erledigungen(eintrag_id, datum, faellig_war, person_id, notiz, erstellt) "
      "VALUES(?1, ?2, NULL, NULL, '', ?3)");
  if (!einfuegen || !erledigt || !erledigung) std::exit(2);
  std::vector<int64_t> neue;
  const auto sqlite_anlegen = zeiten(n, [&] {
    einfuegen->zuruecksetzen();
    einfuegen->binden_alle("uid-" + std::to_string(neue.size()), "Messung",
                           "2027-03-15T10:00:00");
    if (!einfuegen->ausfuehren()) std::exit(2);
    neue.push_back(d.letzte_id());
  });
  std::size_t i = 0;
  const auto sqlite_erledigen = zeiten(n, [&] {
    (void)d.ausfuehren("BEGIN IMMEDIATE");
    erledigung->zuruecksetzen();
    erledigung->binden_alle(neue[i], "2027-03-15", "2027-03-15T10:00:00");
    erledigt->zuruecksetzen();
    erledigt->binden_alle("2027-03-15", "2027-03-15T10:00:00", neue[i]);
    if (!erledigung->ausfuehren() || !erledigt->ausfuehren()) std::exit(2);
    (void)d.ausfuehren("COMMIT");
    ++i;
  });

  double klein = -1;
  if (nginx.pid > 0) {
    HttpVerbindung nv(nginx.port);
    const Anfrage a = http_anfrage(http::verb::get, "/klein");
    klein = median(zeiten(n, [&] { pruefen(nv.senden(a), 200, "nginx klein"); }));
  }
  const double boden_anlegen = median(sqlite_anlegen) + std::max(0.0, klein);
  const double boden_erledigen = median(sqlite_erledigen) + std::max(0.0, klein);
  std::printf("Böden: SQLite anlegen %.3f ms, SQLite erledigen %.3f ms, kleine Anfrage an nginx "
              "%.3f ms (Boden = SQLite + kleine Anfrage)\n",
              median(sqlite_anlegen), median(sqlite_erledigen), klein);
  zeile("Anlegen p50", median(anlegen), "ms", "SQLite + kleine Anfrage", boden_anlegen,
        "<= 0.5 ms");
  zeile("Anlegen p99", perzentil(anlegen, 99), "ms", "SQLite + kleine Anfrage", boden_anlegen,
        "<= 2 ms");
  zeile("Titel ändern p50", median(aendern), "ms", "SQLite + kleine Anfrage", boden_anlegen,
        "<= 0.5 ms");
  zeile("Titel ändern p99", perzentil(aendern, 99), "ms", "SQLite + kleine Anfrage",
        boden_anlegen, "<= 2 ms");
  zeile("Erledigen p50", median(erledigen), "ms", "SQLite + kleine Anfrage", boden_erledigen,
        "<= 0.5 ms");
  zeile("Erledigen p99", perzentil(erledigen, 99), "ms", "SQLite + kleine Anfrage",
        boden_erledigen, "<= 2 ms");
}

void speicher_import(const std::string& programm, const fs::path& db) {
  MerivoProzess p = merivo_starten(programm, db);
  const long ruhe = speicher_kib(p.pid);
  std::string csv;
  const std::string json = vorschau_koerper(csv);
  {
    HttpVerbindung v(p.port);
    v.senden(http::verb::post, "/api/import/vorschau", json);
  }
  const long spitze = speicher_kib(p.pid, "VmHWM");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long danach = speicher_kib(p.pid);
  p.beenden();
  const double mib = static_cast<double>(json.size()) / MiB;
  std::printf("Import-Vorschau 20 MiB, neuer Prozess: Ruhe %.1f MiB, Spitze %.1f MiB = %.2fx "
              "Körper (Ziel <= 4x), danach %.1f MiB\n",
              ruhe / 1024.0, spitze / 1024.0, spitze / 1024.0 / mib, danach / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const Befehlszeile befehl(argc, argv);
  const std::string programm = befehl.merivo();
  const double sekunden = befehl.zahl("sekunden", 3);
  const int runden = static_cast<int>(befehl.zahl("runden", 15));
  const std::string nur = befehl.text("nur");
  const auto teil = [&](const char* name) {
    return nur.empty() || ("," + nur + ",").find("," + std::string(name) + ",") != std::string::npos;
  };
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path ordner = bench_ordner("http");
  const fs::path db = ordner / "merivo.db";
  const fs::path kopie = ordner / "kopie.db";
  bench_db_anlegen(db, 10000);
  fs::copy_file(db, kopie);
  fs::create_directories(ordner / "www");
  std::ofstream(ordner / "www" / "klein") << "{}";
  std::ofstream(ordner / "www" / "koerper") << "{}";

  Nginx nginx;
  if (!nginx.starten(ordner)) std::printf("nginx nicht gestartet: Böden mit nginx fehlen\n");

  MerivoProzess p = merivo_starten(programm, db);
  const long nach_start = speicher_kib(p.pid);
  if (teil("liste") || teil("speicher")) liste(p.port, nginx, db, runden, sekunden);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long nach_liste = speicher_kib(p.pid);
  const long spitze = speicher_kib(p.pid, "VmHWM");
  if (teil("koerper")) koerper(p.port, nginx, std::max(3, runden / 3));
  if (teil("schreiben")) schreiben(p.port, nginx, kopie, runden);
  p.beenden();
  if (teil("speicher"))
    std::printf("Speicher: nach dem Start %.1f MiB; nach der Listenlast, beruhigt %.1f MiB "
              "(Ziel <= 30 MB); Spitze unter Listenlast %.1f MiB\n",
              nach_start / 1024.0, nach_liste / 1024.0, spitze / 1024.0);
  if (teil("import")) speicher_import(programm, db);

  nginx.beenden();
  std::error_code ec;
  fs::remove_all(ordner, ec);
  return 0;
}
