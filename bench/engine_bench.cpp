#include <benchmark/benchmark.h>

#include "bench_common.h"
#include <memory>

#include "engine/engine.h"
#include "engine/tables.h"
#include "engine/voices.h"
#include "settings/settings_store.h"

using namespace waves;

namespace {

constexpr double kBlockSeconds = 1024.0 / 48000.0;
constexpr double kTableBytesPerBlock = 4096.0 * 256 * 16;  // every slot, 256 groups of 16 bytes

void Figures(benchmark::State& state) {
  const double n = static_cast<double>(state.iterations());
  state.counters["realtime_factor"] = benchmark::Counter(n * kBlockSeconds, benchmark::Counter::kIsRate);
  state.counters["bandwidth_share"] =
      benchmark::Counter(n * kTableBytesPerBlock / ReferenceBytesPerSecond(), benchmark::Counter::kIsRate);
}

std::unique_ptr<TEngine> E;

// A fresh engine, with its render workers kept from block to block as in
// the program.
void Fresh(int threads) {
  settings::ResetDefaults();
  E = std::make_unique<TEngine>();
  E->SetThreadCount(threads);
}

// All 4096 slots sounding.
void BM_StaticBlock(benchmark::State& state) {
  Fresh(static_cast<int>(state.range(0)));
  for (int s = 0; s < SlotCount; ++s) E->SetSpectrum(s, 0.0005f);
  for (auto _ : state) {
    E->RenderStaticBlock();
  }
  Figures(state);
}

// Ten voices that keep ramping, each covering the whole bank.
void BM_VoiceBlock(benchmark::State& state) {
  Fresh(static_cast<int>(state.range(0)));
  for (int s = 0; s < SlotCount; ++s) E->SetSpectrum(s, 0.0005f);
  settings::SetPosition(settings::TrackBarAttackTime, 25);
  for (int v = 0; v < VoiceCount; ++v) E->NoteOn(v, SlotFrequency[DefaultMainSlot], 0.05f + 0.01f * v);
  float volume = 0.1f;
  for (auto _ : state) {
    E->ApplyPendingNotes();
    if (E->Voices()[0].State == vsHold) {
      state.PauseTiming();
      volume = volume > 0.5f ? 0.1f : volume + 0.05f;
      for (int v = 0; v < VoiceCount; ++v) E->NoteMove(v, SlotFrequency[DefaultMainSlot], volume);
      E->ApplyPendingNotes();
      state.ResumeTiming();
    }
    E->RenderVoiceBlock();
  }
  Figures(state);
}

void BM_InitTables(benchmark::State& state) {
  for (auto _ : state) InitTables(SlotCount);
}

}  // namespace

BENCHMARK(BM_StaticBlock)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(0.3);
BENCHMARK(BM_VoiceBlock)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(0.3);
BENCHMARK(BM_InitTables)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
