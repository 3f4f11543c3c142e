// The block renders: 1024 samples (256 or 128 at the low latencies) summed
// over the slot ranges on the render workers, mixed and clipped into the
// output block.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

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


inline TSlotBank SlotBank(const TRateBank& b, int32_t* readGroup) { return {b.Tables, b.Stride, readGroup, b.LastGroup}; }

// A mix sample as the device takes it. NaN and infinities (a damaged
// instrument) play as silence rather than whatever the conversion gives.
inline int16_t ToSample(float v) { return std::isfinite(v) ? static_cast<int16_t>(std::lrintf(v)) : int16_t{0}; }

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
  FKernels->StaticSlots(B.Samples, FPieceFrames / 4, SlotBank(*FBank, FReadGroup), jobs, count);
}

void TEngine::RenderVoiceRange(TPartialBlock& B) noexcept {
  // Only the slots some voice may sound in: the other slots' scratch is never read.
  const int first = B.FirstSlot, last = B.LastSlot;
  float* amp = FRampAmplitude;
  float* step = FRampStep;
  const bool steps = FStepsStale;
  ForRuns(FSounding, first, last, [&](int a, int b) {
    std::fill(amp + a, amp + b + 1, 0.0f);
    if (steps) std::fill(step + a, step + b + 1, 0.0f);
  });
  for (TVoice& v : FVoices) {
    if (v.State == vsFree) continue;
    // Each range works out its own slots of the voice's next amplitudes, so
    // the whole preparation is shared among the render threads; a voice
    // works them out once a step, with the step's first piece.
    if (v.Fresh) NextAmplitudesInRuns(v, first, last);
    // A voice ramps from Current where its step began to Next where it
    // ends, over however many pieces and blocks: a change per sample that
    // is the same for every piece of the step, and its level where the
    // piece begins.
    const double perSample = 1.0 / v.StepFrames;
    const double part = static_cast<double>(v.StepDone) * perSample;
    const bool atOrigin = v.StepDone == 0;
    ForRuns(v.RampRuns, first, last, [&](int a, int b) {
      if (steps && atOrigin) {
        FKernels->AddStart(amp, step, v.Current, v.Next, a, b, perSample);
        return;
      }
      if (steps) FKernels->AddSteps(step, v.Current, v.Next, a, b, perSample);
      if (atOrigin)
        FKernels->AddCurrent(amp, v.Current, a, b);
      else
        FKernels->AddLevels(amp, v.Current, v.Next, a, b, part);
    });
  }
  TSlotJob* jobs = FSlotJobs + first;
  int count = 0;
  ForRuns(FSounding, first, last, [&](int a, int b) { count += FKernels->ListRampJobs(amp, step, a, b, jobs + count); });
  FKernels->RampSlots(B.Samples, FPieceFrames / 4, SlotBank(*FBank, FReadGroup), jobs, count);
}

void TEngine::MixBlock(bool StaticBlock) noexcept { MixGroups(0, FBlockFrames / 4, StaticBlock); }

void TEngine::MixGroups(int FirstGroup, int Groups, bool StaticBlock) noexcept {
  const int n = FBlockThreads;
  const float gain = MasterGain();
  const F4 gain4 = Splat(gain);
  for (int p = 0; p < Groups; ++p) {
    const int g = FirstGroup + p;
    F4 sum = Load(FPartial[0].Samples[p]);
    for (int k = 1; k < n; ++k) sum = sum + Load(FPartial[k].Samples[p]);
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

void TEngine::DispatchRanges(bool StaticRanges, bool More) noexcept {
  const int n = FSingleRange ? 1 : std::clamp(ThreadCount(), 1, MaxThreads);
  FBlockThreads = n;
  FStaticRanges = StaticRanges;
  for (int k = 0; k < n; ++k) RangeOf(k, n, FPartial[k].FirstSlot, FPartial[k].LastSlot);
  FPool.Run(n, &TEngine::RunRange, this, More);
}

void TEngine::SaveState(TRenderState& Into, uint64_t Frame) const noexcept {
  Into.BlockFrames = FBlockFrames;
  Into.Frame = Frame;
  Into.MasterGain = MasterGain();
  Into.Ranges = FSingleRange ? 1 : std::clamp(ThreadCount(), 1, MaxThreads);
  std::memcpy(Into.Phases, FReadGroup, sizeof FReadGroup);
  for (int i = 0; i < VoiceCount; ++i) {
    const TVoice& v = FVoices[i];
    const bool next = v.State != vsFree && !v.Fresh;
    Into.Voices[i] = {v.Id, v.State, v.Slot, v.Amplitude, v.AttackLeft, v.ReleaseLeft, v.StepFrames, v.StepDone, next};
    std::memcpy(Into.Levels[i], v.Current, sizeof(float) * SlotCount);
    if (next) std::memcpy(Into.NextLevels[i], v.Next, sizeof(float) * SlotCount);
  }
  Into.Saved.store(true, std::memory_order_release);
}

void TEngine::RenderPiece(int End, TRenderMode Mode) noexcept {
  const int start = FFilled;
  const uint64_t at = FHanded.load(std::memory_order_relaxed);
  const int64_t blockStart = static_cast<int64_t>(at) - start;
  if (start == 0 && FSaveInto) SaveState(*std::exchange(FSaveInto, nullptr), at);
  if (start == 0 && FFollowSpectrum.exchange(false, std::memory_order_acquire)) FollowSpectrumHere();
  // The queued operations that are due, in order; the piece ends where the
  // next one is due (rounded down to a group of four frames).
  while (FPendingCount > 0) {
    const TPending& p = FPending[FPendingHead];
    if (p.Due < 0) {
      if (start != 0) break;  // waits for the next block
    } else if (p.Due > static_cast<int64_t>(at)) {
      const int64_t due = (p.Due - blockStart) & ~int64_t{3};
      if (due > start) {
        End = static_cast<int>(std::min<int64_t>(End, due));
        break;
      }
    }
    ApplyNote(p.Event);
    if (FObserver) FObserver(FObserverUser, p.Event, at);
    FPendingHead = (FPendingHead + 1) % NoteQueueCapacity;
    --FPendingCount;
  }
  // Voices step on their own clocks: the piece ends where a step does.
  if (Mode == TRenderMode::Voices) End = StepEnd(start, End);
  FPieceStart = start;
  FPieceFrames = End - start;
  if (Mode == TRenderMode::Static) {
    DispatchRanges(true);
    MixGroups(start / 4, FPieceFrames / 4, true);
    // A block a host goes on with in voices works its ramps out afresh.
    FStepsStale = true;
  } else {
    bool any = false;
    for (const TVoice& v : FVoices) any |= v.State != vsFree;
    if (!any) {
      // Nothing sounds: silence without summing, so no oscillator moves.
      std::memset(FOutput + start, 0, sizeof(int16_t) * FPieceFrames);
    } else {
      PlanPiece();
      // A piece a voice's step cut short: the block's next follows at once.
      DispatchRanges(false, FRenderAhead && End < FBlockFrames);
      MixGroups(start / 4, FPieceFrames / 4, false);
      KeepNextRuns();
      FStepsStale = false;
      AdvanceVoices(FPieceFrames);
    }
  }
  FFilled = End;
  FLastSummed += FPieceFrames;
  if (End == FBlockFrames) FRendered.fetch_add(1, std::memory_order_relaxed);
}

void TEngine::Render(int16_t* Out, int Frames, TRenderMode Mode) noexcept {
  if (FRendering.exchange(true, std::memory_order_acquire)) FOverlaps.fetch_add(1, std::memory_order_relaxed);
  TakeNotes();
  FLastSummed = 0;
  int done = 0;
  while (done < Frames) {
    if (FRead < FFilled) {
      const int n = std::min(FFilled - FRead, Frames - done);
      std::memcpy(Out + done, FOutput + FRead, sizeof(int16_t) * n);
      FRead += n;
      done += n;
      FHanded.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
      continue;
    }
    if (FFilled == FBlockFrames) FFilled = FRead = 0;
    int end = FBlockFrames;
    if (!FRenderAhead) end = std::min(end, FFilled + ((Frames - done + 3) & ~3));
    RenderPiece(end, Mode);
  }
  FRendering.store(false, std::memory_order_release);
}

void TEngine::Restart() noexcept {
  // A block begun in pieces is not continued; the voices go on from where
  // their steps stand.
  FFilled = FRead = 0;
  std::memset(FOutput, 0, sizeof FOutput);
}

void TEngine::WholeBlock(TRenderMode Mode) noexcept {
  if (FRendering.exchange(true, std::memory_order_acquire)) FOverlaps.fetch_add(1, std::memory_order_relaxed);
  TakeNotes();
  FFilled = FRead = 0;
  FLastSummed = 0;
  while (FFilled < FBlockFrames) RenderPiece(FBlockFrames, Mode);
  FRead = FFilled;
  FHanded.fetch_add(static_cast<uint64_t>(FFilled), std::memory_order_relaxed);
  FRendering.store(false, std::memory_order_release);
}

// The voices follow the notes in static mode too, so that Play finds them
// where the player left them.
void TEngine::RenderStaticBlock() noexcept { WholeBlock(TRenderMode::Static); }

void TEngine::RenderVoiceBlock() noexcept { WholeBlock(TRenderMode::Voices); }

}  // namespace waves
