// The machine's memory floor: how fast one and two threads can read memory
// with the widest vector loads there are. The block benchmarks report their
// table reads as a share of it; the floor is the fastest of these reads:
//
// - streams over 256 MiB, far more than the caches hold, and over 64 MiB,
//   the sine tables' size, round and round: the renders go round the tables
//   block after block and the last-level cache (32 MiB on a large machine)
//   keeps part of them from one round to the next, as it keeps part of a
//   64 MiB buffer;
// - the sine tables themselves read as a block render reads them (each
//   slot's 256 groups down from where it plays, slot after slot, the tables of
//   slots a few on prefetched), without its arithmetic;
//
// each without a software prefetch and with one 2, 8 and 16 KiB ahead. A
// floor that a render could beat would make the render look faster than
// the memory.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <immintrin.h>
#include <sys/mman.h>

#include "bench_common.h"
#include "engine/tables.h"

namespace {

constexpr size_t kLargeBytes = size_t(256) << 20;
constexpr size_t kTableBytes = size_t(64) << 20;
constexpr int kRounds = 7;

// Eight independent sums per loop, so only the loads can bind it; with a
// prefetch distance (in floats), the eight lines that far on are asked for
// as eight are read.
#define HARMOVEN_STREAM_READ(NAME, TARGET, VEC, ZERO, LOAD, ADD, FLOATS, FIRST) \
  TARGET float NAME(const float* p, size_t n, size_t ahead) {                   \
    VEC a[8];                                                                   \
    for (auto& x : a) x = ZERO();                                               \
    for (size_t i = 0; i < n; i += 8 * FLOATS) {                                \
      if (ahead && (i & 127) == 0)                                              \
        for (int k = 0; k < 8; ++k)                                             \
          _mm_prefetch(reinterpret_cast<const char*>(p + i + ahead + 16 * k), _MM_HINT_T0); \
      for (int k = 0; k < 8; ++k) a[k] = ADD(a[k], LOAD(p + i + FLOATS * k));  \
    }                                                                           \
    for (int k = 1; k < 8; ++k) a[0] = ADD(a[0], a[k]);                         \
    return FIRST(a[0]);                                                         \
  }

float First128(__m128 a) { return _mm_cvtss_f32(a); }
__attribute__((target("avx2"))) float First256(__m256 a) { return _mm_cvtss_f32(_mm256_castps256_ps128(a)); }
__attribute__((target("avx512f"))) float First512(__m512 a) {
  alignas(64) float lanes[16];
  _mm512_store_ps(lanes, a);
  return lanes[0];
}

HARMOVEN_STREAM_READ(StreamSse2, , __m128, _mm_setzero_ps, _mm_load_ps, _mm_add_ps, 4, First128)
HARMOVEN_STREAM_READ(StreamAvx2, __attribute__((target("avx2"))), __m256, _mm256_setzero_ps, _mm256_load_ps,
                     _mm256_add_ps, 8, First256)
HARMOVEN_STREAM_READ(StreamAvx512, __attribute__((target("avx512f"))), __m512, _mm512_setzero_ps, _mm512_load_ps,
                     _mm512_add_ps, 16, First512)

// One block of the slots First..Last as a render reads their tables: 256
// groups of each, down from its read group and on from the top after the
// wrap, the table of the slot Ahead on asked for a line at a time as it will
// be read; the read groups advance.
#define HARMOVEN_TABLE_READ(NAME, TARGET, VEC, ZERO, LOADU, ADD, FIRST)                          \
  TARGET float NAME(int first, int last, int32_t* read, int ahead) {                            \
    VEC a[4];                                                                                   \
    for (auto& x : a) x = ZERO();                                                               \
    constexpr int kVecGroups = sizeof(VEC) / 16;                                                \
    for (int s = first; s <= last; ++s) {                                                       \
      const int p = s + ahead <= last ? s + ahead : s;                                          \
      const waves::TFloat4* next = waves::SineTable + static_cast<size_t>(p) * waves::TableGroups; \
      const int32_t nextLength = waves::SlotLastGroup[p] + 1;                                   \
      const waves::TFloat4* table = waves::SineTable + static_cast<size_t>(s) * waves::TableGroups; \
      const int32_t length = waves::SlotLastGroup[s] + 1;                                       \
      int32_t g = read[s], q = read[p];                                                         \
      for (int k = 0; k < waves::BlockGroups; k += 4) {                                         \
        _mm_prefetch(reinterpret_cast<const char*>(next + q), _MM_HINT_T0);                     \
        q = q >= 4 ? q - 4 : q - 4 + nextLength;                                                \
        const int32_t low = g >= 3 ? g - 3 : 0;                                                 \
        for (int v = 0; v < 4 / kVecGroups; ++v)                                                \
          a[v] = ADD(a[v], LOADU(reinterpret_cast<const float*>(table + low + v * kVecGroups))); \
        g = g >= 4 ? g - 4 : g - 4 + length;                                                    \
      }                                                                                         \
      read[s] = g;                                                                              \
    }                                                                                           \
    for (int v = 1; v < 4; ++v) a[0] = ADD(a[0], a[v]);                                         \
    return FIRST(a[0]);                                                                         \
  }

HARMOVEN_TABLE_READ(TablesSse2, , __m128, _mm_setzero_ps, _mm_loadu_ps, _mm_add_ps, First128)
HARMOVEN_TABLE_READ(TablesAvx2, __attribute__((target("avx2"))), __m256, _mm256_setzero_ps, _mm256_loadu_ps,
                    _mm256_add_ps, First256)
HARMOVEN_TABLE_READ(TablesAvx512, __attribute__((target("avx512f"))), __m512, _mm512_setzero_ps, _mm512_loadu_ps,
                    _mm512_add_ps, First512)

std::atomic<float> gSink{0};

// Best time over kRounds of `threads` threads each doing Work(thread) at the
// same moment; the threads are started before the first round.
double BestSeconds(int threads, const std::function<float(int)>& Work) {
  std::atomic<int> round{-1}, done{0};
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads; ++t)
    helpers.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        while (round.load(std::memory_order_acquire) < r) {
        }
        gSink.store(Work(t), std::memory_order_relaxed);
        done.fetch_add(1, std::memory_order_acq_rel);
      }
    });
  double best = 1e30;
  for (int r = 0; r < kRounds; ++r) {
    done.store(0);
    const auto t0 = std::chrono::steady_clock::now();
    round.store(r, std::memory_order_release);
    gSink.store(Work(0), std::memory_order_relaxed);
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
  // The prefetches reach up to 16 KiB past a thread's share: the buffer has more.
  const size_t allocated = kLargeBytes + (size_t(2) << 20);
  auto* buffer = static_cast<float*>(std::aligned_alloc(size_t(2) << 20, allocated));
  madvise(buffer, allocated, MADV_HUGEPAGE);  // as the sine tables get
  std::memset(buffer, 1, allocated);
  struct Kind {
    const char* name;
    float (*stream)(const float*, size_t, size_t);
    float (*tables)(int, int, int32_t*, int);
    bool runs;
  };
  const Kind kinds[] = {{"sse2", StreamSse2, TablesSse2, true},
                        {"avx2", StreamAvx2, TablesAvx2, __builtin_cpu_supports("avx2") != 0},
                        {"avx512", StreamAvx512, TablesAvx512, __builtin_cpu_supports("avx512f") != 0}};
  MemoryFloor f;
  auto keep = [&](int threads, double bytes, double seconds, const char* loads, const char* what) {
    const double rate = bytes / seconds;
    if (rate <= f.bytesPerSecond[threads]) return;
    f.bytesPerSecond[threads] = rate;
    std::snprintf(f.how[threads], sizeof f.how[threads], "%s loads, %s", loads, what);
  };
  std::vector<int32_t> read(waves::SlotCount);
  if (waves::TablesBuilt()) waves::SeedPhases(read.data());
  for (int threads = 1; threads <= 2; ++threads)
    for (const Kind& k : kinds) {
      if (!k.runs) continue;
      for (size_t bytes : {kLargeBytes, kTableBytes})
        for (size_t ahead : {0, 2048, 8192, 16384}) {
          const size_t share = bytes / sizeof(float) / threads;
          const double s = BestSeconds(threads, [&](int t) { return k.stream(buffer + t * share, share, ahead / 4); });
          char what[64];
          std::snprintf(what, sizeof what, "%zu MiB stream%s%s", bytes >> 20, ahead ? ", prefetching " : "",
                        ahead ? std::to_string(ahead / 1024).append(" KiB ahead").c_str() : "");
          keep(threads, static_cast<double>(bytes), s, k.name, what);
          if (bytes == kLargeBytes && ahead == 0)
            f.plainBytesPerSecond[threads] = std::max(f.plainBytesPerSecond[threads], static_cast<double>(bytes) / s);
        }
      if (!waves::TablesBuilt()) continue;
      // Eight blocks a round, each thread its share of the slots, as a
      // render's ranges have them.
      for (int ahead : {2, 4, 8}) {
        const int per = waves::SlotCount / threads;
        const double s = BestSeconds(threads, [&](int t) {
          float sum = 0;
          for (int b = 0; b < 8; ++b) sum += k.tables(t * per, t * per + per - 1, read.data(), ahead);
          return sum;
        });
        char what[64];
        std::snprintf(what, sizeof what, "the tables in a render's order, %d slots ahead", ahead);
        keep(threads, 8.0 * waves::SlotCount * waves::BlockGroups * sizeof(waves::TFloat4), s, k.name, what);
      }
    }
  std::free(buffer);
  gFloor = f;
  return f;
}

double FloorBytesPerSecond(int threads) { return gFloor.bytesPerSecond[std::clamp(threads, 1, 2)]; }
