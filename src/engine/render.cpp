// The block renders: 1024 samples (256 or 128 at the low latencies) summed
// over the slot ranges on the render workers, mixed and clipped into the
// output block.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/engine.h"
#include "engine/sum_kernels.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace waves {

namespace {

bool IsPositiveZero(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits == 0;
}

inline TSlotBank Bank(int32_t* readGroup) { return {SineTable, TableGroups, readGroup, SlotLastGroup}; }

// A mix sample as the device takes it. NaN and infinities (a damaged
// instrument) play as silence rather than whatever the conversion gives.
inline int16_t ToSample(float v) { return std::isfinite(v) ? static_cast<int16_t>(std::lrintf(v)) : int16_t{0}; }

// Adds one voice's ramp to the slots First..Last: its level now to Amp, and
// its change per sample (worked out in double) to Step. Four slots at a
// time where the processor has SSE2; the same roundings either way.
void AddRamp(float* __restrict Amp, float* __restrict Step, const float* Cur, const float* Next, int First, int Last,
             double PerSample) {
  int s = First;
#if defined(__SSE2__) || defined(_M_X64)
  const __m128d k = _mm_set1_pd(PerSample);
  for (; s + 3 <= Last; s += 4) {
    const __m128 c = _mm_loadu_ps(Cur + s);
    const __m128 d = _mm_sub_ps(_mm_loadu_ps(Next + s), c);
    const __m128 t = _mm_loadu_ps(Step + s);
    const __m128d lo = _mm_add_pd(_mm_cvtps_pd(t), _mm_mul_pd(_mm_cvtps_pd(d), k));
    const __m128d hi = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(t, t)), _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(d, d)), k));
    _mm_storeu_ps(Step + s, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
    _mm_storeu_ps(Amp + s, _mm_add_ps(_mm_loadu_ps(Amp + s), c));
  }
#endif
  for (; s <= Last; ++s) {
    const float diff = Next[s] - Cur[s];
    Step[s] = static_cast<float>(Step[s] + static_cast<double>(diff) * PerSample);
    Amp[s] = Amp[s] + Cur[s];
  }
}

}  // namespace

void TEngine::CopyOutputBlock(int16_t* Dest) const { std::memcpy(Dest, FOutput, sizeof FOutput); }

void TEngine::RenderStaticRange(TPartialBlock& B) noexcept {
  // The sounding slots of the range, in order; a range fills only the job
  // entries from its own first slot on, so the ranges share nothing.
  const int first = B.FirstSlot, last = B.LastSlot;
  TSlotJob* jobs = FSlotJobs + first;
  int count = 0;
  for (int s = first; s <= last; ++s) {
    const float a = SpectrumValue(s);
    if (!IsPositiveZero(a)) jobs[count++] = {s, a, 0.0f};
  }
  ActiveSumKernels().StaticSlots(B.Samples, FBlockGroups, Bank(FReadGroup), jobs, count);
}

void TEngine::RenderVoiceRange(TPartialBlock& B) noexcept {
  const int first = B.FirstSlot, last = B.LastSlot;
  // A voice ramps from Current to Next over one block, whatever its length.
  const double perSample = 1.0 / FBlockFrames;
  float* amp = FRampAmplitude;
  float* step = FRampStep;
  std::fill(amp + first, amp + last + 1, 0.0f);
  std::fill(step + first, step + last + 1, 0.0f);
  for (TVoice& v : FVoices) {
    if (v.State == vsFree) continue;
    // Each range works out its own slots of the voice's next amplitudes, so
    // the whole preparation is shared among the render threads.
    NextAmplitudes(v, first, last);
    AddRamp(amp, step, v.Current, v.Next, first, last, perSample);
  }
  TSlotJob* jobs = FSlotJobs + first;
  int count = 0;
  for (int s = first; s <= last; ++s) {
    const float a = amp[s];
    const float t = step[s];
    if (!(a == 0.0f && t == 0.0f)) jobs[count++] = {s, a, t};
  }
  ActiveSumKernels().RampSlots(B.Samples, FBlockGroups, Bank(FReadGroup), jobs, count);
}

void TEngine::MixBlock(bool StaticBlock) noexcept {
  const int n = FBlockThreads;
  const float gain = MasterGain();
  const F4 gain4 = Splat(gain);
  for (int g = 0; g < FBlockGroups; ++g) {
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
  // Pulled by the device, a small block is summed by the device's thread
  // alone: waking a worker and waiting for it would put a second thread's
  // scheduling on the deadline, for a block that one thread sums in a
  // fraction of its period.
  const int n = FSingleRange ? 1 : std::clamp(ThreadCount(), 1, MaxThreads);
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
  if (!StartVoiceBlock()) {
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
