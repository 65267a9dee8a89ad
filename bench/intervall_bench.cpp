// Next due date of a daily fixed series whose anchor lies far back: the search must stay
// logarithmic in the number of steps between anchor and completion.
#include <benchmark/benchmark.h>

#include "intervall/intervall.h"

namespace {

using kh_core::Datum;
using kh_core::intervall::Berechnung;
using kh_core::intervall::Einheit;
using kh_core::intervall::Intervall;
using kh_core::intervall::Saisonpause;

Intervall taeglich(int jahre_zurueck, std::optional<Saisonpause> pause) {
  Intervall iv;
  iv.anzahl = 1;
  iv.einheit = Einheit::Tage;
  iv.berechnung = Berechnung::FixAbFaelligkeit;
  iv.anker = *Datum::aus(2025 - jahre_zurueck, 6, 1);
  iv.saisonpause = pause;
  return iv;
}

void BM_NaechsterTerminTaeglich(benchmark::State& state) {
  const Intervall iv = taeglich(static_cast<int>(state.range(0)), std::nullopt);
  const Datum erledigt = *Datum::aus(2025, 6, 1);
  for (auto _ : state) benchmark::DoNotOptimize(iv.naechster_termin(erledigt, erledigt));
}
BENCHMARK(BM_NaechsterTerminTaeglich)->Arg(1)->Arg(20)->Arg(200)->Arg(2000);

void BM_NaechsterTerminTaeglichMitPause(benchmark::State& state) {
  // Completed just before a pause of three months: about 90 paused candidates are passed.
  const Intervall iv = taeglich(static_cast<int>(state.range(0)), Saisonpause{6, 8});
  const Datum erledigt = *Datum::aus(2025, 5, 31);
  for (auto _ : state) benchmark::DoNotOptimize(iv.naechster_termin(erledigt, erledigt));
}
BENCHMARK(BM_NaechsterTerminTaeglichMitPause)->Arg(200);

void BM_TerminBeimFortsetzen(benchmark::State& state) {
  const Intervall iv = taeglich(200, std::nullopt);
  const Datum heute = *Datum::aus(2025, 6, 1);
  for (auto _ : state) benchmark::DoNotOptimize(iv.termin_beim_fortsetzen(std::nullopt, heute));
}
BENCHMARK(BM_TerminBeimFortsetzen);

}  // namespace

BENCHMARK_MAIN();
