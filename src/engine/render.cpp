// The block renders: 1024 samples summed over the slot ranges on the render
// workers, mixed and clipped into the output block.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/engine.h"

namespace waves {

namespace {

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
inline PrefetchCursor NextSlotCursor(const int32_t* readGroup, int s, int last) {
  const int n = s <= last ? s : last;
  const TFloat4* table = SineTable + static_cast<std::size_t>(n) * TableGroups;
  return {table + readGroup[n], table, table + SlotLastGroup[n]};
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

// A mix sample as the device takes it. NaN and infinities (a damaged
// instrument) play as silence rather than whatever the conversion gives.
inline int16_t ToSample(float v) { return std::isfinite(v) ? static_cast<int16_t>(std::lrintf(v)) : int16_t{0}; }

}  // namespace

void TEngine::CopyOutputBlock(int16_t* Dest) const { std::memcpy(Dest, FOutput, sizeof FOutput); }

void TEngine::RenderStaticRange(TPartialBlock& B) noexcept {
  TFloat4* acc = B.Samples;
  ClearFloat4s(acc, BlockGroups);
  // Slot by slot into a block-sized accumulator that stays in cache; every
  // sample still adds its slots in ascending order.
  const int last = B.LastSlot;
  for (int s = B.FirstSlot; s <= last; ++s) {
    const float a = SpectrumValue(s);
    if (IsPositiveZero(a)) continue;
    PrefetchCursor next = NextSlotCursor(FReadGroup, s + 1, last);
    const F4 amp = Splat(a);
    const TFloat4* table = SineTable + static_cast<std::size_t>(s) * TableGroups;
    FReadGroup[s] = SumSlot(acc, table, FReadGroup[s], SlotLastGroup[s], [amp] { return amp; }, next);
  }
}

void TEngine::RenderVoiceRange(TPartialBlock& B) noexcept {
  const int first = B.FirstSlot, last = B.LastSlot;
  for (int s = first; s <= last; ++s) {
    Store(FRampAmplitude[s], Zero4());
    Store(FRampStep[s], Zero4());
  }
  for (const TVoice& v : FVoices) {
    if (v.State == vsFree) continue;
    for (int s = first; s <= last; ++s) {
      const float diff = v.Next[s] - v.Current[s];
      FRampStep[s].Lane[0] = static_cast<float>(FRampStep[s].Lane[0] + static_cast<double>(diff) * (1.0 / 1024));
      FRampAmplitude[s].Lane[0] = FRampAmplitude[s].Lane[0] + v.Current[s];
    }
  }
  TFloat4* acc = B.Samples;
  ClearFloat4s(acc, BlockGroups);
  for (int s = first; s <= last; ++s) {
    const float a = FRampAmplitude[s].Lane[0];
    const float t = FRampStep[s].Lane[0];
    if (a == 0.0f && t == 0.0f) continue;
    PrefetchCursor next = NextSlotCursor(FReadGroup, s + 1, last);
    // The amplitude of sample n is a + (n + 1) t, each lane built from the one before.
    const float a1 = a + t, a2 = a1 + t, a3 = a2 + t, a4 = a3 + t;
    F4 ramp = Set4(a1, a2, a3, a4);
    const float t4 = 4 * t;
    const F4 step = Splat(t4);
    const TFloat4* table = SineTable + static_cast<std::size_t>(s) * TableGroups;
    FReadGroup[s] = SumSlot(acc, table, FReadGroup[s], SlotLastGroup[s], [&ramp, step] {
      const F4 r = ramp;
      ramp = ramp + step;
      return r;
    }, next);
  }
}

void TEngine::MixBlock(bool StaticBlock) noexcept {
  const int n = FBlockThreads;
  const float gain = MasterGain();
  const F4 gain4 = Splat(gain);
  for (int g = 0; g < BlockGroups; ++g) {
    F4 sum = Load(FPartial[0].Samples[g]);
    for (int k = 1; k < n; ++k) sum = sum + Load(FPartial[k].Samples[g]);
    if (StaticBlock) sum = sum * gain4;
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
        FOutput[i] = StaticBlock ? FOutput[std::abs(i - 1)] : int16_t{32767};
        q = gain * 32767.0f / v;
      } else if (v < -32767.0f) {
        FOutput[i] = StaticBlock ? FOutput[std::abs(i - 1)] : int16_t{-32767};
        q = gain * -32767.0f / v;
      } else {
        FOutput[i] = ToSample(v);
        continue;
      }
      if (!clipped || q < lowest) lowest = q;
      clipped = true;
    }
    if (clipped && lowest < ClipGain()) SetClipGain(lowest);
  }
}

void TEngine::RunRange(void* Self, int Index) noexcept {
  auto* e = static_cast<TEngine*>(Self);
  TPartialBlock& b = e->FPartial[Index];
  if (e->FStaticRanges)
    e->RenderStaticRange(b);
  else
    e->RenderVoiceRange(b);
}

void TEngine::DispatchRanges(bool StaticRanges) noexcept {
  const int n = std::clamp(ThreadCount(), 1, MaxThreads);
  FBlockThreads = n;
  FStaticRanges = StaticRanges;
  for (int k = 0; k < n; ++k) RangeOf(k, n, FPartial[k].FirstSlot, FPartial[k].LastSlot);
  FPool.Run(n, &TEngine::RunRange, this);
}

void TEngine::RenderStaticBlock() noexcept {
  if (FRendering.exchange(true, std::memory_order_acquire)) FOverlaps.fetch_add(1, std::memory_order_relaxed);
  // The voices follow the notes in static mode too, so that Play finds them
  // where the player left them.
  DrainNotes();
  DispatchRanges(true);
  MixBlock(true);
  FRendered.fetch_add(1, std::memory_order_relaxed);
  FRendering.store(false, std::memory_order_release);
}

void TEngine::RenderVoiceBlock() noexcept {
  if (FRendering.exchange(true, std::memory_order_acquire)) FOverlaps.fetch_add(1, std::memory_order_relaxed);
  DrainNotes();
  if (!PrepareVoices()) {
    // Nothing sounds: silence without summing, so no oscillator moves.
    std::memset(FOutput, 0, sizeof FOutput);
  } else {
    DispatchRanges(false);
    MixBlock(false);
    FinishVoices();
  }
  FRendered.fetch_add(1, std::memory_order_relaxed);
  FRendering.store(false, std::memory_order_release);
}

}  // namespace waves
