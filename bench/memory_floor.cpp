// The machine's memory floor: how fast one and two threads can stream-read
// memory with the widest vector loads there are. The block benchmarks report
// their table reads as a share of it.
//
// Two buffers: 256 MiB, far more than the caches hold, and 64 MiB, the sine
// tables' size. The renders go round the tables block after block, and the
// last-level cache (32 MiB on a large machine) keeps part of them from one
// round to the next, as it keeps part of a 64 MiB buffer read round and
// round; so the 64 MiB read can be the faster, and a floor without it would
// let a render look faster than the memory. Each read goes with and without
// a software prefetch 2 KiB ahead, as the renders prefetch; the fastest of all
// is the floor.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <immintrin.h>
#include <sys/mman.h>

#include "bench_common.h"

namespace {

constexpr size_t kLargeBytes = size_t(256) << 20;
constexpr size_t kTableBytes = size_t(64) << 20;
constexpr int kRounds = 7;
constexpr int kAhead = 2048 / sizeof(float);  // floats

using ReadFn = float (*)(const float*, size_t);

// Eight independent sums per loop, so only the loads can bind it; the
// prefetching forms ask for the eight lines 2 KiB on as they read eight.
template <bool Prefetch>
float ReadSse2(const float* p, size_t n) {
  __m128 a[8];
  for (auto& x : a) x = _mm_setzero_ps();
  for (size_t i = 0; i < n; i += 32) {
    if (Prefetch && (i & 127) == 0)
      for (int k = 0; k < 8; ++k) _mm_prefetch(reinterpret_cast<const char*>(p + i + kAhead + 16 * k), _MM_HINT_T0);
    for (int k = 0; k < 8; ++k) a[k] = _mm_add_ps(a[k], _mm_load_ps(p + i + 4 * k));
  }
  for (int k = 1; k < 8; ++k) a[0] = _mm_add_ps(a[0], a[k]);
  return _mm_cvtss_f32(a[0]);
}

template <bool Prefetch>
__attribute__((target("avx2"))) float ReadAvx2(const float* p, size_t n) {
  __m256 a[8];
  for (auto& x : a) x = _mm256_setzero_ps();
  for (size_t i = 0; i < n; i += 64) {
    if (Prefetch && (i & 127) == 0)
      for (int k = 0; k < 8; ++k) _mm_prefetch(reinterpret_cast<const char*>(p + i + kAhead + 16 * k), _MM_HINT_T0);
    for (int k = 0; k < 8; ++k) a[k] = _mm256_add_ps(a[k], _mm256_load_ps(p + i + 8 * k));
  }
  for (int k = 1; k < 8; ++k) a[0] = _mm256_add_ps(a[0], a[k]);
  return _mm_cvtss_f32(_mm256_castps256_ps128(a[0]));
}

template <bool Prefetch>
__attribute__((target("avx512f"))) float ReadAvx512(const float* p, size_t n) {
  __m512 a[8];
  for (auto& x : a) x = _mm512_setzero_ps();
  for (size_t i = 0; i < n; i += 128) {
    if (Prefetch)
      for (int k = 0; k < 8; ++k) _mm_prefetch(reinterpret_cast<const char*>(p + i + kAhead + 16 * k), _MM_HINT_T0);
    for (int k = 0; k < 8; ++k) a[k] = _mm512_add_ps(a[k], _mm512_load_ps(p + i + 16 * k));
  }
  for (int k = 1; k < 8; ++k) a[0] = _mm512_add_ps(a[0], a[k]);
  alignas(64) float lanes[16];
  _mm512_store_ps(lanes, a[0]);
  return lanes[0];
}

std::atomic<float> gSink{0};

// Best time over kRounds for `threads` threads each reading its share of
// Bytes at the same moment; the threads are started before the first round.
double BestSeconds(const float* buffer, size_t bytes, int threads, ReadFn read) {
  const size_t share = bytes / sizeof(float) / threads;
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
  // The prefetches reach 2 KiB past a thread's share: the buffer has that much more.
  const size_t allocated = kLargeBytes + (size_t(2) << 20);
  auto* buffer = static_cast<float*>(std::aligned_alloc(size_t(2) << 20, allocated));
  madvise(buffer, allocated, MADV_HUGEPAGE);  // as the sine tables get
  std::memset(buffer, 1, allocated);
  struct Kind {
    const char* name;
    ReadFn read;
    bool runs;
  };
  const bool avx2 = __builtin_cpu_supports("avx2") != 0, avx512 = __builtin_cpu_supports("avx512f") != 0;
  const Kind kinds[] = {{"sse2", ReadSse2<false>, true},
                        {"sse2 prefetching", ReadSse2<true>, true},
                        {"avx2", ReadAvx2<false>, avx2},
                        {"avx2 prefetching", ReadAvx2<true>, avx2},
                        {"avx512", ReadAvx512<false>, avx512},
                        {"avx512 prefetching", ReadAvx512<true>, avx512}};
  MemoryFloor f;
  for (int threads = 1; threads <= 2; ++threads)
    for (size_t bytes : {kLargeBytes, kTableBytes})
      for (const Kind& k : kinds) {
        if (!k.runs) continue;
        const double rate = bytes / BestSeconds(buffer, bytes, threads, k.read);
        if (rate > f.bytesPerSecond[threads]) {
          f.bytesPerSecond[threads] = rate;
          f.loads[threads] = k.name;
          f.mebibytes[threads] = static_cast<int>(bytes >> 20);
        }
      }
  std::free(buffer);
  gFloor = f;
  return f;
}

double FloorBytesPerSecond(int threads) { return gFloor.bytesPerSecond[std::clamp(threads, 1, 2)]; }
