#include "engine/calc_thread.h"

#include <algorithm>

#include "engine/render.h"
#include "platform/thread.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace waves {

std::atomic<int32_t> ThreadCount{1};

namespace {

// One record per range thread and one for the block thread: nothing is
// allocated per block. A record is reused only after its previous thread has
// published its work (Done, RenderBusy), and the thread copies it on entry.
TCalcThread gRecords[MaxThreads + 1];

void* ThreadMain(void* arg) {
  TCalcThread self = *static_cast<TCalcThread*>(arg);
  self.Execute();
  return nullptr;
}

inline void SpinPause() {
#if defined(__SSE2__) || defined(_M_X64)
  _mm_pause();
#endif
}

void RunRange(int32_t mode, TPartialBlock& block) {
  if (mode == cmStaticRange)
    RenderStaticRange(block);
  else
    RenderVoiceRange(block);
}

}  // namespace

bool TCalcThread::Create(int32_t Index, int32_t Mode, int32_t FirstSlot, int32_t LastSlot) {
  const bool range = Mode == cmStaticRange || Mode == cmVoiceRange;
  TCalcThread& rec = gRecords[range ? std::clamp(Index, 0, MaxThreads - 1) : MaxThreads];
  rec.FIndex = Index;
  rec.FMode = Mode;
  rec.FFirstSlot = FirstSlot;
  rec.FLastSlot = LastSlot;
  return platform::StartDetachedThread(ThreadMain, &rec, CalcThreadStackSize);
}

void TCalcThread::Execute() {
  switch (FMode) {
    case cmStaticBlock:
      RenderStaticBlock();
      break;
    case cmVoiceBlock:
      RenderVoiceBlock();
      break;
    case cmStaticRange:
    case cmVoiceRange: {
      if (FIndex < 0 || FIndex >= MaxThreads) break;
      TPartialBlock& b = PartialBlocks[FIndex];
      b.Done.store(0, std::memory_order_relaxed);
      b.FirstSlot = FFirstSlot;
      b.LastSlot = FLastSlot;
      RunRange(FMode, b);
      break;
    }
    default:
      break;
  }
}

int ThreadCountFrom(int affinityCount, int processorCount) {
  int n = affinityCount;
  if (n < processorCount) n = processorCount;
  return std::clamp(n, 1, MaxThreads);
}

int GetThreadCount() { return ThreadCountFrom(platform::ProcessAffinityCount(), platform::ProcessorCount()); }

void RangeOf(int k, int n, int32_t& first, int32_t& last) {
  const int chunk = (SlotCount / n) & ~3;
  first = k * chunk;
  last = k == n - 1 ? SlotCount - 1 : first + chunk - 1;
}

void DispatchRanges(int32_t rangeMode) {
  const int n = std::clamp<int>(ThreadCount.load(std::memory_order_relaxed), 1, MaxThreads);
  for (int t = 0; t < n - 1; ++t) {
    TPartialBlock& b = PartialBlocks[t];
    RangeOf(t, n, b.FirstSlot, b.LastSlot);
    b.Done.store(0, std::memory_order_seq_cst);
    // Without a thread the range is summed here, late rather than never:
    // a block that never finishes would leave RenderBusy set for good and
    // silence the program.
    if (!TCalcThread::Create(t, rangeMode, b.FirstSlot, b.LastSlot)) RunRange(rangeMode, b);
  }
  TPartialBlock& own = PartialBlocks[n - 1];
  own.Done.store(0, std::memory_order_relaxed);
  RangeOf(n - 1, n, own.FirstSlot, own.LastSlot);
  RunRange(rangeMode, own);
  for (int t = 0; t < n - 1; ++t)
    while (PartialBlocks[t].Done.load(std::memory_order_acquire) == 0) SpinPause();
}

}  // namespace waves
