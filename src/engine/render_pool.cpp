#include "engine/render_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "engine/tables.h"

namespace waves {

namespace {

// How long a worker (or the caller) looks for what comes next before it
// parks: far longer than the caller takes between two pieces of a block,
// far shorter than a block.
constexpr auto kLook = std::chrono::microseconds(30);

inline void Pause() {
#if defined(__SSE2__) || defined(_M_X64)
  _mm_pause();
#endif
}

// Whether Value comes to satisfy Is within kLook.
template <class T, class F>
bool Within(const std::atomic<T>& Value, F&& Is) {
  const auto until = std::chrono::steady_clock::now() + kLook;
  for (int k = 0;; ++k) {
    if (Is(Value.load(std::memory_order_acquire))) return true;
    Pause();
    if ((k & 63) == 63 && std::chrono::steady_clock::now() > until) return false;
  }
}

}  // namespace

TRenderPool::~TRenderPool() {
  FQuit.store(true, std::memory_order_release);
  for (TWorker& w : FWorkers) {
    if (!w.Started.load(std::memory_order_relaxed)) continue;
    w.Generation.fetch_add(1, std::memory_order_release);
    w.Generation.notify_one();
    w.Thread.join();
  }
}

void TRenderPool::Reserve(int Count) {
  const int want = std::clamp(Count, 1, MaxThreads) - 1;
  for (int k = 0; k < want; ++k) {
    TWorker& w = FWorkers[k];
    if (w.Started.load(std::memory_order_relaxed)) continue;
    try {
      w.Thread = std::thread(&TRenderPool::WorkerLoop, this, k);
      w.Started.store(true, std::memory_order_release);
    } catch (const std::system_error&) {
      // Summed by the rendering thread instead: late rather than never.
    }
  }
}

int TRenderPool::Workers() const {
  int n = 0;
  for (const TWorker& w : FWorkers) n += w.Started.load(std::memory_order_relaxed);
  return n;
}

void TRenderPool::WorkerLoop(int Index) {
  TWorker& self = FWorkers[Index];
  uint32_t seen = 0;
  for (;;) {
    // Parks in the kernel until the next block (or the end) bumps the count;
    // the next piece of a block is looked for a moment first.
    if (!FMore.load(std::memory_order_acquire) || !Within(self.Generation, [&](uint32_t g) { return g != seen; }))
      self.Generation.wait(seen, std::memory_order_acquire);
    seen = self.Generation.load(std::memory_order_acquire);
    if (FQuit.load(std::memory_order_acquire)) return;
    // Woken too late, the caller has taken this block's range already.
    uint32_t expected = seen - 1;
    if (!self.Claimed.compare_exchange_strong(expected, seen, std::memory_order_acq_rel)) continue;
    FFn(FContext, Index);
    // Sequentially consistent, not just a release: the notify that follows
    // looks whether anyone waits, and a release store may still sit in this
    // processor's store buffer when it looks. The caller would then sleep on
    // the old value, counted by nobody, and never wake.
    self.Done.store(seen, std::memory_order_seq_cst);
    self.Done.notify_one();
  }
}

void TRenderPool::Run(int Count, TRangeFn Fn, void* Context, bool More) noexcept {
  const int n = std::clamp(Count, 1, MaxThreads);
  FFn = Fn;
  FContext = Context;
  FMore.store(More, std::memory_order_release);
  // Reserve may start a worker meanwhile: decide once which ranges go out.
  bool out[MaxThreads] = {};
  uint32_t generation[MaxThreads] = {};
  for (int k = 0; k < n - 1; ++k) {
    TWorker& w = FWorkers[k];
    if (!(out[k] = w.Started.load(std::memory_order_acquire))) continue;
    // The release publishes Fn, Context and everything the ranges read.
    generation[k] = w.Generation.fetch_add(1, std::memory_order_release) + 1;
    w.Generation.notify_one();
  }
  for (int k = 0; k < n - 1; ++k)
    if (!out[k]) Fn(Context, k);
  Fn(Context, n - 1);
  for (int k = 0; k < n - 1; ++k) {
    if (!out[k]) continue;
    const uint32_t g = generation[k];
    TWorker& w = FWorkers[k];
    uint32_t expected = g - 1;
    if (w.Claimed.compare_exchange_strong(expected, g, std::memory_order_acq_rel)) {
      Fn(Context, k);
      continue;
    }
    if (More && Within(w.Done, [&](uint32_t d) { return d == g; })) continue;
    for (uint32_t done; (done = w.Done.load(std::memory_order_acquire)) != g;) w.Done.wait(done, std::memory_order_acquire);
  }
}

int ThreadCountFrom(int affinityCount, int processorCount) {
  int n = affinityCount;
  if (n < processorCount) n = processorCount;
  return std::clamp(n, 1, MaxThreads);
}

void RangeOf(int k, int n, int32_t& first, int32_t& last) {
  const int chunk = (SlotCount / n) & ~3;
  first = k * chunk;
  last = k == n - 1 ? SlotCount - 1 : first + chunk - 1;
}

}  // namespace waves
