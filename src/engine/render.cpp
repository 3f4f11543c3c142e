#include "engine/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/calc_thread.h"
#include "engine/voices.h"
#include "platform/thread.h"

namespace waves {

alignas(16) int16_t OutputBlock[BlockSamples];
TPartialBlock PartialBlocks[MaxThreads];
std::atomic<int32_t> RenderBusy{0};

namespace {

// Per-slot scratch of the voice render; each range touches only its own slots.
TFloat4 RampAmplitude[SlotCount];
TFloat4 RampStep[SlotCount];

bool IsPositiveZero(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits == 0;
}

// Walks the next slot's table the way it will be played, one cache line
// (four groups) at a time, so its 4 KiB are loading while this slot is summed.
// The hardware prefetchers stop at page edges, and every slot starts a new
// stream, so without this each slot would begin with a stall.
struct PrefetchCursor {
  const TFloat4* p;
  const TFloat4* base;
  const TFloat4* top;
  inline void Step() {
    Prefetch(p);
    p -= 4;
    if (p < base) p = top;
  }
};

// Only slots of the caller's own range: another range's phases belong to
// another thread. Past the range end it walks this range's last slot again.
inline PrefetchCursor NextSlotCursor(int s, int last) {
  const int n = s <= last ? s : last;
  const TFloat4* table = SineTable + static_cast<std::size_t>(n) * TableGroups;
  return {table + SlotReadGroup[n], table, table + SlotLastGroup[n]};
}

// Adds one block (256 groups) of a slot's table, read downwards from `read`,
// to acc and returns the new read group. The wrap from group 0 to the top is
// taken out of the loop: a table is at least 683 groups long, so a block
// wraps at most once.
template <typename Scale>
inline int32_t SumSlot(TFloat4* acc, const TFloat4* table, int32_t read, int32_t last, Scale&& scale,
                       PrefetchCursor& next) {
  const int first = std::min(BlockGroups, read + 1);
  const TFloat4* p = table + read;
  int g = 0;
  for (; g < first; ++g, --p) {
    if ((g & 3) == 0) next.Step();
    Store(acc[g], Load(acc[g]) + scale() * Load(*p));
  }
  if (first == BlockGroups && read >= BlockGroups) return read - BlockGroups;
  p = table + last;
  for (; g < BlockGroups; ++g, --p) {
    if ((g & 3) == 0) next.Step();
    Store(acc[g], Load(acc[g]) + scale() * Load(*p));
  }
  return last - (BlockGroups - first);
}

}  // namespace

int16_t OutputSample(int i) { return std::atomic_ref<int16_t>(OutputBlock[i]).load(std::memory_order_relaxed); }

void SetOutputSample(int i, int16_t v) {
  std::atomic_ref<int16_t>(OutputBlock[i]).store(v, std::memory_order_relaxed);
}

void CopyOutputBlock(int16_t* dest) {
  for (int i = 0; i < BlockSamples; ++i) dest[i] = OutputSample(i);
}

void RenderStaticRange(TPartialBlock& B) {
  B.Done.store(0, std::memory_order_relaxed);
  TFloat4* acc = B.Samples;
  ClearFloat4s(acc, BlockGroups);
  // Slot by slot into a block-sized accumulator that stays in cache; every
  // sample still adds its slots in ascending order.
  const int last = B.LastSlot;
  for (int s = B.FirstSlot; s <= last; ++s) {
    const float a = SpectrumValue(s);
    if (IsPositiveZero(a)) continue;
    PrefetchCursor next = NextSlotCursor(s + 1, last);
    const F4 amp = Splat(a);
    const TFloat4* table = SineTable + static_cast<std::size_t>(s) * TableGroups;
    SlotReadGroup[s] = SumSlot(acc, table, SlotReadGroup[s], SlotLastGroup[s], [amp] { return amp; }, next);
  }
  B.Done.store(-1, std::memory_order_seq_cst);
}

void RenderVoiceRange(TPartialBlock& B) {
  B.Done.store(0, std::memory_order_relaxed);
  const int first = B.FirstSlot, last = B.LastSlot;
  for (int s = first; s <= last; ++s) {
    Store(RampAmplitude[s], Zero4());
    Store(RampStep[s], Zero4());
  }
  for (const TVoice& v : Voices) {
    if (v.State == vsFree) continue;
    for (int s = first; s <= last; ++s) {
      const float diff = v.Next[s] - v.Current[s];
      RampStep[s].Lane[0] = static_cast<float>(RampStep[s].Lane[0] + static_cast<double>(diff) * (1.0 / 1024));
      RampAmplitude[s].Lane[0] = RampAmplitude[s].Lane[0] + v.Current[s];
    }
  }
  TFloat4* acc = B.Samples;
  ClearFloat4s(acc, BlockGroups);
  for (int s = first; s <= last; ++s) {
    const float a = RampAmplitude[s].Lane[0];
    const float t = RampStep[s].Lane[0];
    if (a == 0.0f && t == 0.0f) continue;
    PrefetchCursor next = NextSlotCursor(s + 1, last);
    // The amplitude of sample n is a + (n + 1) t, each lane built from the one before.
    const float a1 = a + t, a2 = a1 + t, a3 = a2 + t, a4 = a3 + t;
    F4 ramp = Set4(a1, a2, a3, a4);
    const float t4 = 4 * t;
    const F4 step = Splat(t4);
    const TFloat4* table = SineTable + static_cast<std::size_t>(s) * TableGroups;
    SlotReadGroup[s] = SumSlot(acc, table, SlotReadGroup[s], SlotLastGroup[s], [&ramp, step] {
      const F4 r = ramp;
      ramp = ramp + step;
      return r;
    }, next);
  }
  B.Done.store(-1, std::memory_order_seq_cst);
}

void MixBlock(bool staticBlock) {
  const int n = ThreadCount.load(std::memory_order_relaxed);
  const float gain = MasterGain.load(std::memory_order_relaxed);
  const F4 gain4 = Splat(gain);
  for (int g = 0; g < BlockGroups; ++g) {
    F4 sum = Load(PartialBlocks[0].Samples[g]);
    for (int k = 1; k < n; ++k) sum = sum + Load(PartialBlocks[k].Samples[g]);
    if (staticBlock) sum = sum * gain4;
    TFloat4 x;
    Store(x, sum);
    bool clipped = false;
    float lowest = 0.0f;
    for (int j = 0; j < 4; ++j) {
      const int i = 4 * g + j;
      const float v = x.Lane[j];
      float q;
      if (v > 32767.0f) {
        // A static block holds the previous sample (for sample 0 that is
        // still the previous block's second sample).
        SetOutputSample(i, staticBlock ? OutputSample(std::abs(i - 1)) : int16_t{32767});
        q = gain * 32767.0f / v;
      } else if (v < -32767.0f) {
        SetOutputSample(i, staticBlock ? OutputSample(std::abs(i - 1)) : int16_t{-32767});
        q = gain * -32767.0f / v;
      } else {
        SetOutputSample(i, static_cast<int16_t>(std::lrintf(v)));
        continue;
      }
      if (!clipped || q < lowest) lowest = q;
      clipped = true;
    }
    if (clipped && lowest < ClipGain.load(std::memory_order_relaxed))
      ClipGain.store(lowest, std::memory_order_relaxed);
  }
}

void RenderStaticBlock() {
  RenderBusy.store(-1, std::memory_order_seq_cst);
  DispatchRanges(cmStaticRange);
  MixBlock(true);
  RenderBusy.store(0, std::memory_order_seq_cst);
}

void RenderVoiceBlock() {
  RenderBusy.store(-1, std::memory_order_seq_cst);
  if (!PrepareVoices()) {
    // Nothing sounds: silence without summing, so no oscillator moves.
    for (int i = 0; i < BlockSamples; ++i) SetOutputSample(i, 0);
    RenderBusy.store(0, std::memory_order_seq_cst);
    return;
  }
  DispatchRanges(cmVoiceRange);
  MixBlock(false);
  FinishVoices();
  RenderBusy.store(0, std::memory_order_seq_cst);
}

bool TryClaimRender() {
  int32_t idle = 0;
  return RenderBusy.compare_exchange_strong(idle, -1, std::memory_order_acq_rel);
}

void BeginNoteOperation() {
  for (;;) {
    int32_t idle = 0;
    if (RenderBusy.compare_exchange_weak(idle, NoteOpBusy, std::memory_order_acq_rel)) return;
    platform::SleepMilliseconds(1);
  }
}

void EndNoteOperation() { RenderBusy.store(0, std::memory_order_seq_cst); }

}  // namespace waves
