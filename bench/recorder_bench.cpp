#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/recorder.h"

namespace {

// Nanoseconds for a plain 2048-byte copy into a 1 MiB buffer, measured in the
// same run: the least an append can cost.
double CopyNanoseconds() {
  std::vector<unsigned char> ring(1 << 20);
  std::vector<int16_t> block(1024, 7);
  constexpr int n = 200000;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    std::memcpy(ring.data() + (static_cast<std::size_t>(i) * 2048 & (ring.size() - 1)), block.data(), 2048);
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
}

// One block appended on the sound side while the writer drains into a file;
// the ring is emptied (untimed) before it could fill, so every append copies.
void BM_RecorderAppend(benchmark::State& state) {
  const double copy = CopyNanoseconds();
  audio::TRecorder recorder;
  recorder.Start("/dev/null");
  std::vector<int16_t> block(1024, 7);
  int64_t n = 0;
  for (auto _ : state) {
    recorder.Append(block.data(), 1024);
    if (++n % 256 == 0) {
      state.PauseTiming();
      recorder.Drain();
      state.ResumeTiming();
    }
  }
  const uint64_t dropped = recorder.DroppedBlocks();
  recorder.Stop();
  // A plain copy's time over an append's: 1 when appending costs no more
  // than the copy it has to make.
  state.counters["copy_over_append"] = benchmark::Counter(static_cast<double>(n) * copy * 1e-9, benchmark::Counter::kIsRate);
  state.counters["copy_ns"] = copy;
  state.counters["dropped"] = static_cast<double>(dropped);
}

}  // namespace

BENCHMARK(BM_RecorderAppend)->UseRealTime()->Unit(benchmark::kNanosecond);
