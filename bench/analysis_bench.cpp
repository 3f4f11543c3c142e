// Spectrum analysis of the longest sample an import keeps (655360 frames, 20
// whole blocks), against one bare transform measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "engine/analysis.h"
#include "engine/tables.h"

using namespace waves;

namespace {

constexpr int kFrames = MaxSampleFrames;

const std::vector<float>& Recording() {
  // A tone with a few partials and some noise, like an instrument recording.
  static const std::vector<float> samples = [] {
    std::vector<float> s(kFrames);
    uint32_t noise = 12345;
    for (int i = 0; i < kFrames; ++i) {
      noise = noise * 1664525u + 1013904223u;
      double v = 0;
      for (int h = 1; h <= 8; ++h) v += std::sin(2 * 3.14159265358979 * 220.0 * h * i / 48000.0) / h;
      s[i] = static_cast<float>(8000 * v + static_cast<double>(noise >> 20) - 2048);
    }
    return s;
  }();
  return samples;
}

// The first block of the recording, as the analysis feeds it to the transform.
void FillBlock(std::vector<TComplex>& x) {
  x.resize(TransformSize);
  for (int n = 0; n < TransformSize; ++n) x[n] = {Recording()[n] * (1.0 / 32768), 0.0};
}

// Seconds of one 32768-point transform, best of several.
double TransformSeconds() {
  static const double seconds = [] {
    std::vector<TComplex> x;
    double best = 1e30;
    for (int r = 0; r < 7; ++r) {
      FillBlock(x);
      const auto t0 = std::chrono::steady_clock::now();
      Fft(x.data(), TransformLog2);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      benchmark::DoNotOptimize(x[1].Re);
    }
    return best;
  }();
  return seconds;
}

void BM_TransformBlock(benchmark::State& state) {
  std::vector<TComplex> x;
  FillBlock(x);
  for (auto _ : state) {
    Fft(x.data(), TransformLog2);
    benchmark::DoNotOptimize(x[1].Re);
  }
}

void BM_AnalyseSample(benchmark::State& state) {
  const double reference = TransformSeconds();
  TSampleAnalysis analysis;
  static float spectrum[SlotCount];
  int32_t mainSlot = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    analysis.SetSample(Recording().data(), kFrames, 1.0f);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    analysis.AnalyseSample(0.002f, spectrum, mainSlot);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double n = static_cast<double>(state.iterations());
  // One analysis in bare transforms (its 20 blocks need at least 20), and
  // seconds of recording analysed per second.
  state.counters["transforms"] = seconds / n / reference;
  state.counters["realtime_factor"] = n * kFrames / 48000.0 / seconds;
}

}  // namespace

BENCHMARK(BM_TransformBlock)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyseSample)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
