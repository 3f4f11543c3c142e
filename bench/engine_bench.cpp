#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_common.h"
#include "engine/engine.h"
#include "engine/sum_kernels.h"
#include "engine/tables.h"
#include "engine/voices.h"

using namespace waves;

namespace {

constexpr double kBlockSeconds = 1024.0 / 48000.0;
constexpr double kTableBytesPerGroup = 4096.0 * 16;  // every slot sounding, 16 bytes a group

// Table bytes read per second as a share of the memory floor for as many
// threads; the real-time factor for full blocks.
void Figures(benchmark::State& state, int threads, int groups = BlockGroups) {
  const double n = static_cast<double>(state.iterations());
  if (groups == BlockGroups)
    state.counters["realtime_factor"] = benchmark::Counter(n * kBlockSeconds, benchmark::Counter::kIsRate);
  state.counters["bandwidth_share"] = benchmark::Counter(
      n * kTableBytesPerGroup * groups / FloorBytesPerSecond(threads), benchmark::Counter::kIsRate);
  // The rate itself, for bench/summary.py to set against the floor measured
  // again after the benchmarks (the load of a shared machine changes).
  state.counters["table_GBps"] = benchmark::Counter(n * kTableBytesPerGroup * groups / 1e9, benchmark::Counter::kIsRate);
  state.counters["floor_threads"] = threads;
}

std::unique_ptr<TEngine> E;

// A fresh engine, its render workers kept from block to block as in the
// program.
void Fresh(int threads) {
  E = std::make_unique<TEngine>();
  E->SetSimdWidth(WidestSimdWidth());
  E->SetThreadCount(threads);
  for (int s = 0; s < SlotCount; ++s) E->SetSpectrum(s, 0.0005f);
}

// Ten voices that keep ramping, each covering the whole bank.
struct RampingVoices {
  float volume = 0.1f;
  RampingVoices() {
    E->SetAttackBlocks(25);
    for (int v = 0; v < VoiceCount; ++v) E->NoteOn(v, SlotFrequency[DefaultMainSlot], 0.05f + 0.01f * v);
    E->ApplyPendingNotes();
  }
  void KeepRamping(benchmark::State& state) {
    if (E->Voices()[0].State != vsHold) return;
    state.PauseTiming();
    volume = volume > 0.5f ? 0.1f : volume + 0.05f;
    for (int v = 0; v < VoiceCount; ++v) E->NoteMove(v, SlotFrequency[DefaultMainSlot], volume);
    E->ApplyPendingNotes();
    state.ResumeTiming();
  }
};

// All 4096 slots sounding.
void BM_StaticBlock(benchmark::State& state) {
  Fresh(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    E->RenderStaticBlock();
  }
  Figures(state, static_cast<int>(state.range(0)));
}

void BM_VoiceBlock(benchmark::State& state) {
  Fresh(static_cast<int>(state.range(0)));
  RampingVoices voices;
  for (auto _ : state) {
    voices.KeepRamping(state);
    E->RenderVoiceBlock();
  }
  Figures(state, static_cast<int>(state.range(0)));
}

// The same ten voices, each begun 100 frames after the one before, as notes
// a host places on their frames: each steps on its own clock, so a block is
// summed in eleven pieces, not one.
void BM_VoiceBlockStaggered(benchmark::State& state) {
  Fresh(static_cast<int>(state.range(0)));
  E->SetAttackBlocks(25);
  std::vector<int16_t> out(BlockSamples);
  for (int v = 0; v < VoiceCount; ++v) E->NoteOn(v, SlotFrequency[DefaultMainSlot], 0.05f + 0.01f * v, 100 * v);
  E->Render(out.data(), BlockSamples);
  float volume = 0.1f;
  for (auto _ : state) {
    if (E->Voices()[VoiceCount - 1].State == vsHold) {
      state.PauseTiming();
      volume = volume > 0.5f ? 0.1f : volume + 0.05f;
      for (int v = 0; v < VoiceCount; ++v) E->NoteMove(v, SlotFrequency[DefaultMainSlot], volume, 100 * v);
      state.ResumeTiming();
    }
    E->Render(out.data(), BlockSamples);
  }
  Figures(state, static_cast<int>(state.range(0)));
}

// The kernels alone on one thread, all 4096 slots, per width and block length
// (groups of 4 samples: 256, 64, 32, and 16 as a plugin host's 64-frame calls sum them);
// a ramp when the third argument is 1.
void BM_SumKernels(benchmark::State& state) {
  const auto width = static_cast<SimdWidth>(state.range(0));
  const int groups = static_cast<int>(state.range(1));
  const bool ramp = state.range(2) != 0;
  const TSumKernels* k = SumKernelsFor(width);
  if (!k) {
    state.SkipWithError("this width does not run here");
    return;
  }
  state.SetLabel(std::string(SimdWidthName(width)) + (ramp ? " ramp" : " static"));
  Fresh(1);
  std::vector<TSlotJob> jobs(SlotCount);
  for (int s = 0; s < SlotCount; ++s) jobs[s] = {s, 0.0005f, ramp ? 1e-7f : 0.0f};
  std::vector<TFloat4> out(groups);
  const TSlotBank bank{SineTable, TableGroups, E->SlotReadGroup(), SlotLastGroup};
  for (auto _ : state) {
    (ramp ? k->RampSlots : k->StaticSlots)(out.data(), groups, bank, jobs.data(), SlotCount);
    benchmark::DoNotOptimize(out.data());
  }
  Figures(state, 1, groups);
  state.counters["ns_per_slot"] = benchmark::Counter(static_cast<double>(SlotCount) * state.iterations() / 1e9,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_InitTables(benchmark::State& state) {
  for (auto _ : state) InitTables(SlotCount);
}

void KernelArgs(benchmark::internal::Benchmark* b) {
  for (int w : {4, 8, 16})
    for (int groups : {256, 64, 32, 16})
      for (int ramp : {0, 1}) b->Args({w, groups, ramp});
}

}  // namespace

BENCHMARK(BM_StaticBlock)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->DisplayAggregatesOnly(true)->MinTime(0.3);
BENCHMARK(BM_VoiceBlock)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->DisplayAggregatesOnly(true)->MinTime(0.3);
BENCHMARK(BM_VoiceBlockStaggered)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->DisplayAggregatesOnly(true)->MinTime(0.3);
BENCHMARK(BM_SumKernels)->Apply(KernelArgs)->UseRealTime()->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)->DisplayAggregatesOnly(true)->MinTime(0.2);
BENCHMARK(BM_InitTables)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
