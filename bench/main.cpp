#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_common.h"
#include "engine/tables.h"

namespace {

constexpr size_t kRefBytes = size_t(256) << 20;
float* gRefBuffer = nullptr;
double gRefRate = 0;

float StreamSum(const float* p, size_t n) {
  // Four independent sums so the loop is bound by memory, not by add latency.
  float a = 0, b = 0, c = 0, d = 0;
  for (size_t i = 0; i < n; i += 4) {
    a += p[i];
    b += p[i + 1];
    c += p[i + 2];
    d += p[i + 3];
  }
  return a + b + c + d;
}

void MeasureReference() {
  gRefBuffer = static_cast<float*>(std::aligned_alloc(64, kRefBytes));
  std::memset(gRefBuffer, 1, kRefBytes);
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(StreamSum(gRefBuffer, kRefBytes / sizeof(float)));
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  gRefRate = kRefBytes / best;
}

void BM_MemoryReference(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(StreamSum(gRefBuffer, kRefBytes / sizeof(float)));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRefBytes));
}
BENCHMARK(BM_MemoryReference)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

double ReferenceBytesPerSecond() { return gRefRate; }

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
  MeasureReference();
  std::printf("memory reference: %.2f GB/s (streaming sum over 256 MiB, best of 5)\n", gRefRate / 1e9);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::free(gRefBuffer);
  return 0;
}
