// Sync runs end to end (durchlauf_in against a real folder and database file):
//   VollerAbgleich/n     a foreign snapshot of n entries and 2n completions merged into an empty
//                        database (plus writing this device's own snapshot, as a run does);
//   UnveraenderterLauf/n the next run with nothing changed anywhere: it holds the database lock
//                        for its whole time, reads no foreign snapshot and writes no file.
// Floors measured in the same program: parsing the foreign file alone, and listing the shared
// folder with one stat per file. Peak memory: the process's resident high-water mark during the
// run (reset before each run through /proc/self/clear_refs), reported as the counter spitze_MiB.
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
  auto stand = sync::stand_lesen(v);
  if (!stand) fehler(stand.fehler().kette());
  q.ordner = basis / "sync";
  q.datei = q.ordner / "aaaaaaaaaaaa" / "stand.json";
  fs::create_directories(q.datei.parent_path());
  std::ofstream(q.datei, std::ios::binary) << sync::stand_text(stand.wert());
  return alle.emplace(n, q).first->second;
}

void spitze_zuruecksetzen() { std::ofstream("/proc/self/clear_refs") << "5"; }
double spitze_mib() {
  std::ifstream f("/proc/self/status");
  std::string zeile;
  while (std::getline(f, zeile))
    if (zeile.rfind("VmHWM:", 0) == 0) return std::stod(zeile.substr(6)) / 1024.0;
  return 0;
}

void VollerAbgleich(benchmark::State& state) {
  const Quelle& q = quelle(static_cast<int>(state.range(0)));
  const fs::path ordner = temp_ordner();
  const sync::Ort ort = sync::Ort::fest(q.ordner, "Bench", "test");
  int nr = 0;
  double spitze = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto v = kh_server::db::oeffnen(ordner / ("ziel" + std::to_string(nr++) + ".db"));
    if (!v) fehler(v.fehler().kette());
    sync::Gedaechtnis g;
    sync::Zustand z;
    spitze_zuruecksetzen();
    state.ResumeTiming();
    auto r = sync::durchlauf_in(v.wert(), ort.ordner_finden(), ort, g, z);
    state.PauseTiming();
    spitze = std::max(spitze, spitze_mib());
    if (!r || r.wert() == 0) fehler("Abgleich: " + (r ? std::string("nichts übernommen") : r.fehler().text));
    fs::remove_all(q.ordner / z.geraet);
    state.ResumeTiming();
  }
  state.counters["spitze_MiB"] = spitze;
  fs::remove_all(ordner);
}
BENCHMARK(VollerAbgleich)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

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
  spitze_zuruecksetzen();
  for (auto _ : state) {
    auto r = sync::durchlauf_in(v.wert(), ort.ordner_finden(), ort, g, z);
    if (!r || r.wert() != 0) fehler("unveränderter Lauf");
  }
  state.counters["spitze_MiB"] = spitze_mib();
  if (fs::last_write_time(q.ordner / z.geraet / "stand.json") != vorher) fehler("Stand neu geschrieben");
  fs::remove_all(q.ordner / z.geraet);
  fs::remove_all(ordner);
}
BENCHMARK(UnveraenderterLauf)->Arg(10000)->Unit(benchmark::kMicrosecond);

void Boden_DateiParsen(benchmark::State& state) {
  const Quelle& q = quelle(static_cast<int>(state.range(0)));
  std::ifstream f(q.datei, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(f)), {});
  for (auto _ : state) {
    auto s = sync::stand_aus_text(text);
    if (!s) fehler("unlesbar");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(Boden_DateiParsen)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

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
