#include "engine/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/calc_thread.h"
#include "engine/sum_kernels.h"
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

// The sounding slots of each range, in order; a range fills only the entries
// from its own first slot on, so the ranges share nothing.
TSlotJob SlotJobs[SlotCount];

inline TSlotBank Bank() { return {SineTable, TableGroups, SlotReadGroup, SlotLastGroup}; }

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
  const int first = B.FirstSlot, last = B.LastSlot;
  TSlotJob* jobs = SlotJobs + first;
  int count = 0;
  for (int s = first; s <= last; ++s) {
    const float a = SpectrumValue(s);
    if (!IsPositiveZero(a)) jobs[count++] = {s, a, 0.0f};
  }
  ActiveSumKernels().StaticSlots(B.Samples, BlockGroups, Bank(), jobs, count);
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
  TSlotJob* jobs = SlotJobs + first;
  int count = 0;
  for (int s = first; s <= last; ++s) {
    const float a = RampAmplitude[s].Lane[0];
    const float t = RampStep[s].Lane[0];
    if (!(a == 0.0f && t == 0.0f)) jobs[count++] = {s, a, t};
  }
  ActiveSumKernels().RampSlots(B.Samples, BlockGroups, Bank(), jobs, count);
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
