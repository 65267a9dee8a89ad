// The list query is called by the page after every change: the open view and the counters on
// databases of 5,000, 10,000 and 20,000 entries (cost should grow linearly).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <unistd.h>

#include "db/oeffnen.h"
#include "hilfe/benchdb.h"
#include "store/lesen.h"
#include "store/liste.h"
#include "store/zaehler.h"

namespace {

// One filled database per size, built on first use and removed at exit.
class Datenbanken {
 public:
  // Both maps are emptied before the folder is removed, so every connection to the database files
  // is closed before they are deleted.
  ~Datenbanken() {
    gross_.clear();
    verbindungen_.clear();
    std::error_code ec;
    if (!ordner_.empty()) std::filesystem::remove_all(ordner_, ec);
  }
  // A second connection to the same file with a 32 MB page cache instead of the 16 MiB that
  // db::oeffnen sets, to show whether the list still re-reads pages from the operating system.
  kh_server::db::Verbindung& mit_grossem_cache(int eintraege) {
    // Calling fuer first ensures that the temporary folder exists and the database of this size is
    // built and filled before a second connection opens the same file.
    fuer(eintraege);
    auto it = gross_.find(eintraege);
    if (it != gross_.end()) return *it->second;
    auto v = kh_server::db::oeffnen(pfad(eintraege));
    // In SQLite a negative cache_size is in KiB, so -32000 means 32,000 KiB. Any failure aborts
    // the run, because the cache comparison would be meaningless without it.
    if (!v || !v->ausfuehren("PRAGMA cache_size = -32000").ok()) std::abort();
    auto z = std::make_unique<kh_server::db::Verbindung>(std::move(v).wert());
    return *gross_.emplace(eintraege, std::move(z)).first->second;
  }

  // Each size is built once and then shared by every benchmark that asks for it. The temporary
  // folder is created on the first call only.
  kh_server::db::Verbindung& fuer(int eintraege) {
    auto it = verbindungen_.find(eintraege);
    if (it != verbindungen_.end()) return *it->second;
    if (ordner_.empty()) {
      std::string muster =
          (std::filesystem::temp_directory_path() / "merivo-bench-XXXXXX").string();
      // mkdtemp replaces the XXXXXX in the buffer in place, which is why muster then holds the
      // real folder name.
      if (!::mkdtemp(muster.data())) std::abort();
      ordner_ = muster;
    }
    auto v =
        std::make_unique<kh_server::db::Verbindung>(bench_db_anlegen(pfad(eintraege), eintraege));
    return *verbindungen_.emplace(eintraege, std::move(v)).first->second;
  }

 private:
  std::filesystem::path pfad(int eintraege) const {
    return ordner_ / ("liste-" + std::to_string(eintraege) + ".db");
  }

  std::filesystem::path ordner_;
  std::map<int, std::unique_ptr<kh_server::db::Verbindung>> verbindungen_;
  std::map<int, std::unique_ptr<kh_server::db::Verbindung>> gross_;
};

Datenbanken& datenbanken() {
  // As a function-local static, the object is built on first use and destroyed at program exit,
  // after all benchmarks have run, which removes the files.
  static Datenbanken d;
  return d;
}

void BM_liste_offen(benchmark::State& state) {
  auto& v = datenbanken().fuer(static_cast<int>(state.range(0)));
  std::size_t zahl = 0;
  for (auto _ : state) {
    auto l = kh_server::store::liste(v, kh_server::store::Filter{}, bench_heute());
    if (!l) {
      state.SkipWithError(l.fehler().text().c_str());
      break;
    }
    zahl = l->size();
    benchmark::DoNotOptimize(l);
  }
  // zahl holds the list size from the last iteration, reported so that runs at different sizes can
  // be compared by entry count.
  state.counters["eintraege"] = static_cast<double>(zahl);
}
BENCHMARK(BM_liste_offen)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_liste_offen_cache32mb(benchmark::State& state) {
  auto& v = datenbanken().mit_grossem_cache(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto l = kh_server::store::liste(v, kh_server::store::Filter{}, bench_heute());
    if (!l) {
      state.SkipWithError(l.fehler().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(l);
  }
}
BENCHMARK(BM_liste_offen_cache32mb)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The floor under the open view: only stepping through the rows of its statement, without
// reading them into entries, the daily limit, or the sort.
void BM_offen_nur_sql(benchmark::State& state) {
  auto& v = datenbanken().fuer(static_cast<int>(state.range(0)));
  // ?1 and ?2 are never bound, so SQLite treats both as NULL and neither the category nor the
  // person condition filters any rows.
  const std::string sql = "SELECT " + std::string(kh_server::store::EINTRAG_SPALTEN) + " WHERE " +
                          std::string(kh_server::store::OFFEN_BEDINGUNG) +
                          " AND (?1 IS NULL OR e.kategorie_id = ?1) AND (?2 IS NULL OR "
                          "e.person_id = ?2) ORDER BY e.id";
  for (auto _ : state) {
    // The statement is prepared inside the loop, so preparation is part of each measured
    // iteration.
    auto a = v.anweisung(sql);
    if (!a) {
      state.SkipWithError(a.fehler().text.c_str());
      break;
    }
    int64_t zeilen = 0;
    while (a->schritt().wert()) ++zeilen;
    benchmark::DoNotOptimize(zeilen);
  }
}
BENCHMARK(BM_offen_nur_sql)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_liste_suche(benchmark::State& state) {
  auto& v = datenbanken().fuer(static_cast<int>(state.range(0)));
  kh_server::store::Filter f;
  // The search term has two words and a non-ASCII character. This case runs only on the
  // 10,000-entry database.
  f.suche = "öl filter";
  for (auto _ : state) {
    auto l = kh_server::store::liste(v, f, bench_heute());
    if (!l) {
      state.SkipWithError(l.fehler().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(l);
  }
}
BENCHMARK(BM_liste_suche)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_zaehler(benchmark::State& state) {
  auto& v = datenbanken().fuer(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto z = kh_server::store::zaehler(v, bench_heute());
    if (!z) {
      state.SkipWithError(z.fehler().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(z);
  }
}
BENCHMARK(BM_zaehler)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_bench_db_fuellen(benchmark::State& state) {
  for (auto _ : state) {
    // Creating and removing the folder are excluded from the timing. The inner block ends before
    // timing pauses, so closing the returned connection is still measured.
    state.PauseTiming();
    std::string muster = (std::filesystem::temp_directory_path() / "merivo-fuellen-XXXXXX").string();
    if (!::mkdtemp(muster.data())) std::abort();
    std::filesystem::path ordner = muster;
    state.ResumeTiming();
    {
      auto v = bench_db_anlegen(ordner / "f.db", static_cast<int>(state.range(0)));
      benchmark::DoNotOptimize(v);
    }
    state.PauseTiming();
    std::filesystem::remove_all(ordner);
    state.ResumeTiming();
  }
}
// The iterations are fixed at three because each one builds and fills a 10,000-entry database from
// scratch.
BENCHMARK(BM_bench_db_fuellen)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// BENCHMARK_MAIN supplies main, which parses the Google Benchmark flags and runs every registered
// benchmark.
BENCHMARK_MAIN();
