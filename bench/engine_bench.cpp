#include <benchmark/benchmark.h>

#include "bench_common.h"
#include "engine/calc_thread.h"
#include "engine/render.h"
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

void Fresh(int threads) {
  ResetEngineState();
  ThreadCount.store(threads);
}

// All 4096 slots sounding, fresh threads per block as in the program.
void BM_StaticBlock(benchmark::State& state) {
  Fresh(static_cast<int>(state.range(0)));
  for (int s = 0; s < SlotCount; ++s) SetSpectrum(s, 0.0005f);
  for (auto _ : state) {
    TryClaimRender();
    RenderStaticBlock();
  }
  Figures(state);
}

// Ten voices that keep ramping, each covering the whole bank.
void BM_VoiceBlock(benchmark::State& state) {
  Fresh(static_cast<int>(state.range(0)));
  for (int s = 0; s < SlotCount; ++s) SetSpectrum(s, 0.0005f);
  settings::SetPosition(settings::TrackBarAttackTime, 25);
  for (int v = 0; v < VoiceCount; ++v) NoteOn(v, SlotFrequency[DefaultMainSlot], 0.05f + 0.01f * v);
  float volume = 0.1f;
  for (auto _ : state) {
    if (Voices[0].State == vsHold) {
      state.PauseTiming();
      volume = volume > 0.5f ? 0.1f : volume + 0.05f;
      for (int v = 0; v < VoiceCount; ++v) NoteMove(v, SlotFrequency[DefaultMainSlot], volume);
      state.ResumeTiming();
    }
    TryClaimRender();
    RenderVoiceBlock();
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
