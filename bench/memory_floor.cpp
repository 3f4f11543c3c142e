// The machine's memory floor: how fast one and two threads can stream-read a
// buffer far larger than the caches with the widest vector loads there are.
// The block benchmarks report their table reads as a share of it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <immintrin.h>
#include <sys/mman.h>

#include "bench_common.h"

namespace {

constexpr size_t kBytes = size_t(256) << 20;
constexpr int kRounds = 7;

using ReadFn = float (*)(const float*, size_t);

// Eight independent sums per loop, so only the loads can bind it.
float ReadSse2(const float* p, size_t n) {
  __m128 a[8];
  for (auto& x : a) x = _mm_setzero_ps();
  for (size_t i = 0; i < n; i += 32)
    for (int k = 0; k < 8; ++k) a[k] = _mm_add_ps(a[k], _mm_load_ps(p + i + 4 * k));
  for (int k = 1; k < 8; ++k) a[0] = _mm_add_ps(a[0], a[k]);
  return _mm_cvtss_f32(a[0]);
}

__attribute__((target("avx2"))) float ReadAvx2(const float* p, size_t n) {
  __m256 a[8];
  for (auto& x : a) x = _mm256_setzero_ps();
  for (size_t i = 0; i < n; i += 64)
    for (int k = 0; k < 8; ++k) a[k] = _mm256_add_ps(a[k], _mm256_load_ps(p + i + 8 * k));
  for (int k = 1; k < 8; ++k) a[0] = _mm256_add_ps(a[0], a[k]);
  return _mm_cvtss_f32(_mm256_castps256_ps128(a[0]));
}

__attribute__((target("avx512f"))) float ReadAvx512(const float* p, size_t n) {
  __m512 a[8];
  for (auto& x : a) x = _mm512_setzero_ps();
  for (size_t i = 0; i < n; i += 128)
    for (int k = 0; k < 8; ++k) a[k] = _mm512_add_ps(a[k], _mm512_load_ps(p + i + 16 * k));
  for (int k = 1; k < 8; ++k) a[0] = _mm512_add_ps(a[0], a[k]);
  alignas(64) float lanes[16];
  _mm512_store_ps(lanes, a[0]);
  return lanes[0];
}

std::atomic<float> gSink{0};

// Best time over kRounds for `threads` threads each reading its share at the
// same moment; the threads are started before the first round.
double BestSeconds(const float* buffer, int threads, ReadFn read) {
  const size_t share = kBytes / sizeof(float) / threads;
  std::atomic<int> round{-1}, done{0};
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads; ++t)
    helpers.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        while (round.load(std::memory_order_acquire) < r) {
        }
        gSink.store(read(buffer + t * share, share), std::memory_order_relaxed);
        done.fetch_add(1, std::memory_order_acq_rel);
      }
    });
  double best = 1e30;
  for (int r = 0; r < kRounds; ++r) {
    done.store(0);
    const auto t0 = std::chrono::steady_clock::now();
    round.store(r, std::memory_order_release);
    gSink.store(read(buffer, share), std::memory_order_relaxed);
    while (done.load(std::memory_order_acquire) < threads - 1) {
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  for (auto& h : helpers) h.join();
  return best;
}

MemoryFloor gFloor;

}  // namespace

MemoryFloor MeasureMemoryFloor() {
  auto* buffer = static_cast<float*>(std::aligned_alloc(size_t(2) << 20, kBytes));
  madvise(buffer, kBytes, MADV_HUGEPAGE);  // as the sine tables get
  std::memset(buffer, 1, kBytes);
  struct Kind {
    const char* name;
    ReadFn read;
    bool runs;
  };
  const Kind kinds[] = {{"sse2", ReadSse2, true},
                        {"avx2", ReadAvx2, __builtin_cpu_supports("avx2") != 0},
                        {"avx512", ReadAvx512, __builtin_cpu_supports("avx512f") != 0}};
  MemoryFloor f;
  for (int threads = 1; threads <= 2; ++threads)
    for (const Kind& k : kinds) {
      if (!k.runs) continue;
      const double rate = kBytes / BestSeconds(buffer, threads, k.read);
      if (rate > f.bytesPerSecond[threads]) {
        f.bytesPerSecond[threads] = rate;
        f.loads[threads] = k.name;
      }
    }
  std::free(buffer);
  gFloor = f;
  return f;
}

double FloorBytesPerSecond(int threads) { return gFloor.bytesPerSecond[std::clamp(threads, 1, 2)]; }
