// Creating and changing one entry on a database with 10,000 entries (target: well under 1 ms
// each). Both run through the full path: checks, the write, and the reload of the entry.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/verbindung.h"
#include "hilfe/benchdb.h"
#include "store/eingabe.h"
#include "store/eintrag_schreiben.h"
#include "store/lesen.h"

namespace {

using namespace kh_server;

// Keeps the temporary folder next to the connection so main can delete it once all benchmarks have
// run.
struct Datenbank {
  std::filesystem::path ordner;
  db::Verbindung verbindung;
};

Datenbank& datenbank() {
  // Built once, on the first call, and shared by every benchmark, so each one also sees the rows
  // that earlier benchmarks wrote; mkdtemp fills in the XXXXXX, and the run aborts if it cannot.
  static Datenbank d = [] {
    std::string muster = (std::filesystem::temp_directory_path() / "merivo-bench-XXXXXX").string();
    if (!::mkdtemp(muster.data())) std::abort();
    std::filesystem::path ordner = muster;
    auto v = bench_db_anlegen(ordner / "merivo.db", 10000);
    return Datenbank{ordner, std::move(v)};
  }();
  return d;
}

// Prepares `sql`, takes one step and returns column 0 as an integer; it aborts if preparing, the
// step or the read of that column yields nothing, so each query must return at least one row.
int64_t zahl(db::Verbindung& v, const char* sql) {
  auto a = v.anweisung(sql);
  if (!a || !a->schritt()) std::abort();
  auto r = a->spalte<int64_t>(0);
  if (!r) std::abort();
  return r.wert();
}

// A top-level open entry with open sub-items: changing it takes the longest path.
int64_t eltern_mit_unterpunkten(db::Verbindung& v) {
  // ORDER BY e.id LIMIT 1 returns the lowest matching id, so every change benchmark in a run works
  // on the same entry.
  return zahl(v,
              "SELECT e.id FROM eintraege e WHERE e.eltern_id IS NULL AND e.status = 'offen' "
              "AND e.faellig IS NOT NULL AND (SELECT count(*) FROM eintraege u WHERE u.eltern_id "
              "= e.id AND u.status = 'offen') >= 2 ORDER BY e.id LIMIT 1");
}

// A top-level open entry without sub-items, so the new entries do not pile up under the entry
// that the change benchmarks use.
int64_t eltern_ohne_unterpunkte(db::Verbindung& v) {
  // NOT EXISTS requires no sub-items at all, in any status.
  return zahl(v,
              "SELECT e.id FROM eintraege e WHERE e.eltern_id IS NULL AND e.status = 'offen' "
              "AND NOT EXISTS(SELECT 1 FROM eintraege u WHERE u.eltern_id = e.id) "
              "ORDER BY e.id LIMIT 1");
}

void eintrag_anlegen_bench(benchmark::State& state) {
  db::Verbindung& v = datenbank().verbindung;
  // The parent is looked up once, so every iteration adds one more sub-item under the same entry.
  int64_t eltern = eltern_ohne_unterpunkte(v);
  store::EintragEingabe e;
  e.titel = "  Reifen wechseln  ";
  e.beschreibung = "Winterreifen";
  e.eltern_id = std::optional<int64_t>(eltern);
  e.kategorie_id = std::optional<int64_t>(4);
  e.faellig = std::optional<kh_core::Datum>(bench_heute());
  // Every 6 months, fixed from the due date; the other three fields are passed as given.
  e.intervall = std::optional<store::IntervallDaten>(store::IntervallDaten{
      6, kh_core::intervall::Einheit::Monate, kh_core::intervall::Berechnung::FixAbFaelligkeit,
      std::nullopt, std::nullopt, false});
  for (auto _ : state) {
    auto r = store::eintrag_anlegen(v, e, bench_heute());
    // SkipWithError marks the benchmark as failed and ends its loop after the current iteration.
    if (!r) state.SkipWithError(r.fehler().text().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(eintrag_anlegen_bench)->Unit(benchmark::kMicrosecond);

void eintrag_aendern_bench(benchmark::State& state) {
  db::Verbindung& v = datenbank().verbindung;
  int64_t id = eltern_mit_unterpunkten(v);
  bool umschalten = false;
  for (auto _ : state) {
    // Alternating due date and priority: the re-dating and the push-down run every time.
    umschalten = !umschalten;
    store::EintragEingabe e;
    e.titel = umschalten ? "Heizung warten" : "Heizung warten lassen";
    e.faellig = std::optional<kh_core::Datum>(*bench_heute().plus_tage(umschalten ? 7 : 14));
    e.prioritaet = umschalten ? kh_core::prioritaet::Prioritaet::Hoch
                              : kh_core::prioritaet::Prioritaet::Normal;
    auto r = store::eintrag_aendern(v, id, e, bench_heute());
    if (!r) state.SkipWithError(r.fehler().text().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(eintrag_aendern_bench)->Unit(benchmark::kMicrosecond);

void eintrag_aendern_titel_bench(benchmark::State& state) {
  db::Verbindung& v = datenbank().verbindung;
  int64_t id = eltern_mit_unterpunkten(v);
  store::EintragEingabe e;
  // The title is the same on every iteration, so from the second one on the stored title already
  // matches.
  e.titel = "Nur der Titel";
  for (auto _ : state) {
    auto r = store::eintrag_aendern(v, id, e, bench_heute());
    if (!r) state.SkipWithError(r.fehler().text().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(eintrag_aendern_titel_bench)->Unit(benchmark::kMicrosecond);

// The reload that ends every change, for comparison.
void eintrag_lesen_bench(benchmark::State& state) {
  db::Verbindung& v = datenbank().verbindung;
  int64_t id = eltern_mit_unterpunkten(v);
  for (auto _ : state) {
    auto r = store::eintrag(v, id, bench_heute());
    if (!r) state.SkipWithError(r.fehler().text().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(eintrag_lesen_bench)->Unit(benchmark::kMicrosecond);

void vorbereiten_bench(benchmark::State& state) {
  db::Verbindung& v = datenbank().verbindung;
  // The statement is only prepared, never run; for it to be valid SQL, EINTRAG_SPALTEN must also
  // supply the FROM clause with the alias e.
  std::string sql = "SELECT " + std::string(store::EINTRAG_SPALTEN) + " WHERE e.id = ?1";
  for (auto _ : state) {
    auto a = v.anweisung(sql);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(vorbereiten_bench)->Unit(benchmark::kMicrosecond);

}  // namespace

// An own main instead of BENCHMARK_MAIN so the folder can be removed after all runs; calling
// datenbank() here builds the database even when no benchmark was selected.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload reports a failure in `ec` instead of throwing, so the exit code stays
  // 0.
  std::filesystem::remove_all(datenbank().ordner, ec);
  return 0;
}
