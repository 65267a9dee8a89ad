// Sync runs end to end (durchlauf_in against a real folder and database file):
//   VollerAbgleich/n     a foreign snapshot of n entries, 2n completions and n/2 tombstones
//                        merged into an empty database (plus writing this device's own snapshot,
//                        as a run does);
//   Einlesen/n           the merge alone: the file read as a stream and merged into an empty
//                        database;
//   UnveraenderterLauf/n the next run with nothing changed anywhere: it holds the database lock
//                        for its whole time, reads no foreign snapshot and writes no file.
// Floors measured in the same program: reading the foreign file and parsing it with
// nlohmann::json::parse (Boden_JsonParse), and listing the shared folder with one stat per file.
// Peak memory: the growth of the process's resident high-water mark during the run over its
// resident size before it (reset through /proc/self/clear_refs), as zuwachs_MiB, and that growth
// as a multiple of the file's size (zuwachs_je_datei).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "db/oeffnen.h"
#include "hilfe/benchdb.h"
#include "sync/durchlauf.h"
#include "sync/einlesen.h"
#include "sync/fremdstand.h"
#include "sync/stand.h"

namespace {

namespace fs = std::filesystem;
namespace sync = kh_server::sync;

fs::path temp_ordner() {
  std::string muster = (fs::temp_directory_path() / "merivo-sync-bench-XXXXXX").string();
  return fs::path(::mkdtemp(muster.data()));
}

void fehler(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::exit(1);
}

// A shared folder holding one foreign device's snapshot of n entries (made once per n).
struct Quelle {
  fs::path ordner;
  fs::path datei;
};
const Quelle& quelle(int n) {
  static std::map<int, Quelle> alle;
  auto it = alle.find(n);
  if (it != alle.end()) return it->second;
  Quelle q;
  const fs::path basis = temp_ordner();
  auto v = bench_db_anlegen(basis / "quelle.db", n);
  if (!v.ausfuehren("WITH RECURSIVE z(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM z WHERE i < " +
                    std::to_string(n / 2) +
                    ") INSERT INTO sync_geloescht(uid, tabelle, stand) SELECT lower(hex(randomblob(16))), "
                    "'eintraege', '20261201120000000-aaaaaaaaaaaa' FROM z"))
    fehler("Grabsteine");
  auto stand = sync::stand_bytes(v);
  if (!stand) fehler(stand.fehler().kette());
  q.ordner = basis / "sync";
  q.datei = q.ordner / "aaaaaaaaaaaa" / "stand.json";
  fs::create_directories(q.datei.parent_path());
  std::ofstream(q.datei, std::ios::binary) << stand.wert();
  return alle.emplace(n, q).first->second;
}

double status_mib(const char* feld) {
  std::ifstream f("/proc/self/status");
  std::string zeile;
  while (std::getline(f, zeile))
    if (zeile.rfind(feld, 0) == 0) return std::stod(zeile.substr(std::string_view(feld).size())) / 1024.0;
  return 0;
}
double spitze_mib() { return status_mib("VmHWM:"); }
// Resets the high-water mark; the resident size it starts from.
double spitze_zuruecksetzen() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_mib("VmRSS:");
}
double datei_mib(const Quelle& q) { return static_cast<double>(fs::file_size(q.datei)) / (1024.0 * 1024.0); }

// The empty databases the merges go into, one per iteration in a folder of their own, and the
// largest growth of the resident peak during a merge.
class Ziele {
 public:
  Ziele() : ordner_(temp_ordner()) {}
  ~Ziele() { fs::remove_all(ordner_); }
  Ziele(const Ziele&) = delete;
  Ziele& operator=(const Ziele&) = delete;

  // A fresh empty database; the peak is reset once it is open.
  kh_server::db::Verbindung naechstes() {
    auto v = kh_server::db::oeffnen(ordner_ / ("ziel" + std::to_string(nr_++) + ".db"));
    if (!v) fehler(v.fehler().kette());
    basis_ = spitze_zuruecksetzen();
    return std::move(v).wert();
  }
  // After a merge: how far the peak grew over the resident size before it.
  void messen() { zuwachs_ = std::max(zuwachs_, spitze_mib() - basis_); }
  void melden(benchmark::State& state, const Quelle& q) const {
    state.counters["zuwachs_MiB"] = zuwachs_;
    state.counters["zuwachs_je_datei"] = zuwachs_ / datei_mib(q);
  }

 private:
  fs::path ordner_;
  int nr_ = 0;
  double basis_ = 0;
  double zuwachs_ = 0;
};

void VollerAbgleich(benchmark::State& state) {
  const Quelle& q = quelle(static_cast<int>(state.range(0)));
  const sync::Ort ort = sync::Ort::fest(q.ordner, "Bench", "test");
  Ziele ziele;
  for (auto _ : state) {
    state.PauseTiming();
    sync::Gedaechtnis g;
    sync::Zustand z;
    auto v = ziele.naechstes();
    state.ResumeTiming();
    auto r = sync::durchlauf_in(v, ort.ordner_finden(), ort, g, z);
    state.PauseTiming();
    ziele.messen();
    if (!r || r.wert() == 0) fehler("Abgleich: " + (r ? std::string("nichts übernommen") : r.fehler().text));
    if (z.fehler) fehler("Abgleich: " + *z.fehler);
    fs::remove_all(q.ordner / z.geraet);
    state.ResumeTiming();
  }
  state.counters["datei_MiB"] = datei_mib(q);
  ziele.melden(state, q);
}
BENCHMARK(VollerAbgleich)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void Einlesen(benchmark::State& state) {
  const Quelle& q = quelle(static_cast<int>(state.range(0)));
  Ziele ziele;
  for (auto _ : state) {
    state.PauseTiming();
    auto v = ziele.naechstes();
    state.ResumeTiming();
    {
      auto s = sync::fremdstand_lesen(q.datei);
      if (!s) fehler("unlesbar: " + s.fehler().text);
      auto e = sync::einlesen(v, s.wert());
      if (!e || e->zahl == 0 || e->abgelehnt != 0) fehler("Einlesen");
    }
    state.PauseTiming();
    ziele.messen();
    state.ResumeTiming();
  }
  ziele.melden(state, q);
}
BENCHMARK(Einlesen)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same snapshot merged again into the database that holds it already (a peer's file that
// changed in a few rows costs about this): every row loses by its stamp, and the entry tree is
// checked once at the end.
void EinlesenUnveraendert(benchmark::State& state) {
  const Quelle& q = quelle(static_cast<int>(state.range(0)));
  const fs::path ordner = temp_ordner();
  auto v = kh_server::db::oeffnen(ordner / "ziel.db");
  if (!v) fehler(v.fehler().kette());
  auto s = sync::fremdstand_lesen(q.datei);
  if (!s) fehler("unlesbar: " + s.fehler().text);
  if (!sync::einlesen(v.wert(), s.wert())) fehler("erstes Einlesen");
  for (auto _ : state) {
    auto e = sync::einlesen(v.wert(), s.wert());
    if (!e || e->zahl != 0) fehler("Einlesen");
  }
  fs::remove_all(ordner);
}
BENCHMARK(EinlesenUnveraendert)->Arg(10000)->Unit(benchmark::kMillisecond);

// The stream reader alone, without the database.
void NurLesen(benchmark::State& state) {
  const Quelle& q = quelle(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto s = sync::fremdstand_lesen(q.datei);
    if (!s) fehler("unlesbar");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(NurLesen)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void UnveraenderterLauf(benchmark::State& state) {
  const Quelle& q = quelle(static_cast<int>(state.range(0)));
  const fs::path ordner = temp_ordner();
  const sync::Ort ort = sync::Ort::fest(q.ordner, "Bench", "test");
  auto v = kh_server::db::oeffnen(ordner / "ziel.db");
  if (!v) fehler(v.fehler().kette());
  sync::Gedaechtnis g;
  sync::Zustand z;
  if (!sync::durchlauf_in(v.wert(), ort.ordner_finden(), ort, g, z)) fehler("erster Lauf");
  const auto vorher = fs::last_write_time(q.ordner / z.geraet / "stand.json");
  for (auto _ : state) {
    auto r = sync::durchlauf_in(v.wert(), ort.ordner_finden(), ort, g, z);
    if (!r || r.wert() != 0) fehler("unveränderter Lauf");
  }
  if (fs::last_write_time(q.ordner / z.geraet / "stand.json") != vorher) fehler("Stand neu geschrieben");
  fs::remove_all(q.ordner / z.geraet);
  fs::remove_all(ordner);
}
BENCHMARK(UnveraenderterLauf)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The floor: the same file read and parsed by nlohmann::json::parse into a JSON tree.
void Boden_JsonParse(benchmark::State& state) {
  const Quelle& q = quelle(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::ifstream f(q.datei, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(f)), {});
    auto w = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK(Boden_JsonParse)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Part of every full run: building and encoding this device's own snapshot of n entries.
void EigenerStand(benchmark::State& state) {
  const fs::path ordner = temp_ordner();
  auto v = bench_db_anlegen(ordner / "eigen.db", static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto stand = sync::stand_bytes(v);
    if (!stand) fehler(stand.fehler().kette());
    benchmark::DoNotOptimize(stand);
  }
  fs::remove_all(ordner);
}
BENCHMARK(EigenerStand)->Arg(10000)->Unit(benchmark::kMillisecond);

void Boden_OrdnerListe(benchmark::State& state) {
  const Quelle& q = quelle(10000);
  for (auto _ : state) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(q.ordner)) {
      struct stat st {};
      n += ::stat((e.path() / "stand.json").c_str(), &st) == 0;
      n += ::stat((e.path() / "geraet.json").c_str(), &st) == 0;
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(Boden_OrdnerListe)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
