// Opening the database file: a new file (created and migrated through all eight steps) and a
// file already at the current schema.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "db/oeffnen.h"

namespace {

namespace fs = std::filesystem;

// mkdtemp fills in the trailing XXXXXX of the buffer in place and creates the folder, so the path
// is built from that changed string.
fs::path temp_ordner() {
  std::string muster = (fs::temp_directory_path() / "merivo-bench-XXXXXX").string();
  return fs::path(::mkdtemp(muster.data()));
}

void NeueDateiAnlegenUndMigrieren(benchmark::State& state) {
  fs::path ordner = temp_ordner();
  int n = 0;
  for (auto _ : state) {
    // A new name on every iteration, such as neu0.db, then neu1.db, so each call to oeffnen
    // creates and migrates a file instead of reopening one.
    fs::path pfad = ordner / ("neu" + std::to_string(n++) + ".db");
    auto v = kh_server::db::oeffnen(pfad);
    if (!v) state.SkipWithError(v.fehler().kette().c_str());
    benchmark::DoNotOptimize(v);
  }
  fs::remove_all(ordner);
}
BENCHMARK(NeueDateiAnlegenUndMigrieren)->Unit(benchmark::kMillisecond);

void AktuelleDateiOeffnen(benchmark::State& state) {
  fs::path ordner = temp_ordner();
  fs::path pfad = ordner / "merivo.db";
  { auto v = kh_server::db::oeffnen(pfad); }
  for (auto _ : state) {
    auto v = kh_server::db::oeffnen(pfad);
    if (!v) state.SkipWithError(v.fehler().kette().c_str());
    benchmark::DoNotOptimize(v);
  }
  // Removes the folder and every file the loop created.
  fs::remove_all(ordner);
}
BENCHMARK(AktuelleDateiOeffnen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
