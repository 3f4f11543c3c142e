#pragma once
// Render threads: a fresh thread for every block render and every range but
// the last; each runs one task and ends on its own.
#include <atomic>
#include <cstdint>

namespace waves {

enum : int32_t { cmStaticBlock = 1, cmVoiceBlock = 2, cmStaticRange = 3, cmVoiceRange = 4 };

constexpr int CalcThreadStackSize = 4194304;

class TCalcThread {
 public:
  // Starts the thread at once. False when the system could not create it.
  static bool Create(int32_t Index, int32_t Mode, int32_t FirstSlot, int32_t LastSlot);
  void Execute();

  int32_t FIndex = 0;
  int32_t FFirstSlot = 0;
  int32_t FLastSlot = 0;
  int32_t FMode = 0;
};

// Number of ranges per block, 1..8; set by EngineInit.
extern std::atomic<int32_t> ThreadCount;

int GetThreadCount();
// The rule behind GetThreadCount: the larger of the affinity count and the
// processor count, at most 8 (and at least 1).
int ThreadCountFrom(int affinityCount, int processorCount);

// Range k of n: its first and last slot.
void RangeOf(int k, int n, int32_t& first, int32_t& last);

// Sums all 4096 slots into PartialBlocks[0..ThreadCount-1] in the given range
// mode and returns when every range is done.
void DispatchRanges(int32_t rangeMode);

}  // namespace waves
