#pragma once
// Render workers kept for the engine's life: each sums one slot range of a
// block (or of a piece of one) when woken and parks between blocks; between
// two pieces of a block it looks for the next a few microseconds first.
#include <atomic>
#include <cstdint>
#include <thread>

namespace waves {

constexpr int MaxThreads = 8;

class TRenderPool {
 public:
  using TRangeFn = void (*)(void* Context, int Index) noexcept;

  TRenderPool() = default;
  ~TRenderPool();  // wakes, ends and joins every worker
  TRenderPool(const TRenderPool&) = delete;
  TRenderPool& operator=(const TRenderPool&) = delete;

  // Any thread but the rendering one; may run while Run runs (a worker it
  // starts takes part from the next Run on). Makes sure workers exist for
  // ranges 0..Count-2. A worker the system will not start leaves its range
  // to the rendering thread.
  void Reserve(int Count);
  // The rendering thread: runs Fn(Context, k) for k = 0..Count-1, each range
  // exactly once, and returns once all are done. The last range runs on the
  // caller, the others on their workers; a range whose worker has not woken
  // by the time the caller is free is run by the caller instead, so a worker
  // that the system wakes late costs its range, never more. More: another
  // Run follows at once (the next piece of the same block), so the workers
  // look for it a few microseconds before they park, and the caller looks
  // for a worker's end as long before it sleeps: a piece a voice's step cut
  // short costs no wake-up.
  void Run(int Count, TRangeFn Fn, void* Context, bool More = false) noexcept;
  int Workers() const;

 private:
  struct alignas(64) TWorker {
    std::atomic<uint32_t> Generation{0};  // bumped for every block handed out
    // The last generation whose range was taken (by the worker or by the
    // caller), and the last the worker finished.
    std::atomic<uint32_t> Claimed{0};
    std::atomic<uint32_t> Done{0};
    std::thread Thread;
    std::atomic<bool> Started{false};  // set once, by Reserve
  };
  void WorkerLoop(int Index);

  TWorker FWorkers[MaxThreads - 1];
  TRangeFn FFn = nullptr;
  void* FContext = nullptr;
  std::atomic<bool> FQuit{false};
  std::atomic<bool> FMore{false};
};

// The rule for the number of ranges: the larger of the affinity count and
// the processor count, at most 8 (and at least 1).
int ThreadCountFrom(int affinityCount, int processorCount);

// Range k of n: its first and last slot.
void RangeOf(int k, int n, int32_t& first, int32_t& last);

}  // namespace waves
