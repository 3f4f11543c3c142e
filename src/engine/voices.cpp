/*
 * Turns note operations into per-slot levels for each voice, one step at a time, and tracks the
 * runs of slots that may hold anything but +0. Note operations set a voice's state, target and
 * step counters. Planning then works out which slots the step touches, the amplitude methods fill
 * Next from Current and the spectrum, and finishing a step swaps the two buffers. The order
 * matters: a plan needs the main slot and spectrum runs fixed for the step, and a buffer's
 * recorded runs may be replaced only after its old levels are cleared.
 */
#include "engine/voices.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/engine.h"

namespace waves {

TVoice* SoundingVoice(TVoice* Voices, int32_t Id) {
  for (int i = 0; i < VoiceCount; ++i) {
    TVoice& v = Voices[i];
    // A voice keeps its Id through release and after it falls free, so the state test is what
    // rejects a stale match.
    if (v.Id == Id && (v.State == vsRamp || v.State == vsHold)) return &v;
  }
  return nullptr;
}

namespace {

// Silent slots between two runs that are joined all the same: fewer runs
// than that cost more to walk than the slots between them.
constexpr int kJoinGap = 16;

// Runs added in ascending order of their first slot, joined where they touch,
// overlap or lie within kJoinGap; then cut down to MaxSlotRuns.
struct TRunBuilder {
  int Count = 0;
  TSlotRun Run[SlotCount / 2 + 1];
  void Add(int First, int Last) {
    // A run ending at 100 absorbs one that starts at 117 or lower (16 silent slots between); a
    // start at 118 opens a new run. The absorbed run may end earlier, so Last only ever grows.
    if (Count > 0 && First <= Run[Count - 1].Last + 1 + kJoinGap) {
      if (Last > Run[Count - 1].Last) Run[Count - 1].Last = static_cast<int16_t>(Last);
      return;
    }
    Run[Count++] = {static_cast<int16_t>(First), static_cast<int16_t>(Last)};
  }
  void Finish(TSlotRuns& Out) {
    // Too many runs: join every gap up to a width that doubles until they fit.
    for (int gap = 2 * kJoinGap; Count > MaxSlotRuns; gap *= 2) {
      int n = 0;
      for (int r = 0; r < Count; ++r) {
        // Add left the runs ascending and apart, so the later run's Last is always the greater.
        // Two passes suffice: gaps above 64 silent slots leave room for at most 63 runs in 4096
        // slots.
        if (n > 0 && Run[r].First <= Run[n - 1].Last + 1 + gap)
          Run[n - 1].Last = Run[r].Last;
        else
          Run[n++] = Run[r];
      }
      Count = n;
    }
    // Out is written only here, after all input has been read, so a caller may pass one of its
    // inputs as Out.
    Out.Count = Count;
    for (int r = 0; r < Count; ++r) Out.Run[r] = Run[r];
  }
};

// Compares bits because -0 equals +0 as a float; here -0 and NaN both count as sounding.
bool IsPositiveZero(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits == 0;
}

template <class Get>
void RunsOf(Get&& Value, TSlotRuns& Out) {
  TRunBuilder b;
  for (int s = 0; s < SlotCount;) {
    if (IsPositiveZero(Value(s))) {
      ++s;
      continue;
    }
    const int first = s;
    while (s + 1 < SlotCount && !IsPositiveZero(Value(s + 1))) ++s;
    b.Add(first, s);
    ++s;
  }
  b.Finish(Out);
}

}  // namespace

void VoiceStartChange(TVoice& v, int32_t Change) {
  v.State = vsRamp;
  // FinishStep brings a voice to hold with AttackLeft at 0 or below, which is how a steady voice
  // is told from one still ramping.
  if (v.AttackLeft <= 0) v.AttackLeft = Change;
}

void RunsOfLevels(const float* Levels, TSlotRuns& Out) {
  RunsOf([Levels](int s) { return Levels[s]; }, Out);
}

void RunsOfValues(float (*Value)(const void* User, int Slot), const void* User, TSlotRuns& Out) {
  RunsOf([Value, User](int s) { return Value(User, s); }, Out);
}

void UniteRuns(const TSlotRuns& A, const TSlotRuns& B, TSlotRuns& Out) {
  TRunBuilder b;
  int i = 0, j = 0;
  while (i < A.Count || j < B.Count) {
    // Takes the run that starts first from either list, since Add needs ascending starts.
    const bool fromA = j >= B.Count || (i < A.Count && A.Run[i].First <= B.Run[j].First);
    const TSlotRun& r = fromA ? A.Run[i++] : B.Run[j++];
    b.Add(r.First, r.Last);
  }
  b.Finish(Out);
}

void ShiftRuns(const TSlotRuns& A, int Shift, TSlotRuns& Out) {
  int n = 0;
  for (int r = 0; r < A.Count; ++r) {
    // Clips at the ends of the bank: 4090..4095 moved up by 4 becomes 4094..4095, while 0..3 moved
    // down by 5 gives 0..-2 and is dropped.
    const int first = std::max(0, A.Run[r].First + Shift);
    const int last = std::min(SlotCount - 1, A.Run[r].Last + Shift);
    if (first <= last) Out.Run[n++] = {static_cast<int16_t>(first), static_cast<int16_t>(last)};
  }
  Out.Count = n;
}

void AllSlots(TSlotRuns& Out) {
  Out.Count = 1;
  Out.Run[0] = {0, static_cast<int16_t>(SlotCount - 1)};
}

// Relies on SlotFrequency being filled and ascending. A frequency below slot 0 gives slot 0, a tie
// goes to the lower slot, and NaN gives -1.
int NearestSlot(float Frequency) {
  for (int j = 1; j < SlotCount; ++j) {
    if (Frequency < SlotFrequency[j]) {
      const float above = SlotFrequency[j] - Frequency;
      const float below = Frequency - SlotFrequency[j - 1];
      return above < below ? j : j - 1;
    }
  }
  return -1;
}

TVoice* VoiceNoteOn(TVoice* Voices, int32_t Id, int32_t Slot, float Amplitude, int32_t Attack, int32_t Release) {
  TVoice* chosen = nullptr;
  for (int i = 0; i < VoiceCount && !chosen; ++i)
    if (Voices[i].State == vsFree) chosen = &Voices[i];
  if (!chosen) {
    int32_t fewest = 1000000;
    for (int i = 0; i < VoiceCount; ++i) {
      TVoice& v = Voices[i];
      // The strict comparison gives a tie to the lower-numbered voice.
      if (v.State == vsRelease && v.ReleaseLeft < fewest) {
        fewest = v.ReleaseLeft;
        chosen = &v;
      }
    }
  }
  if (!chosen) return nullptr;
  TVoice& v = *chosen;
  v.State = vsRamp;
  v.Id = Id;
  v.Amplitude = Amplitude;
  v.AttackLeft = Attack;
  v.ReleaseLeft = Release;
  v.StepDone = 0;
  v.Fresh = true;
  v.Current = v.Storage[0];
  v.Next = v.Storage[1];
  if (Slot >= 0) v.Slot = Slot;
  // From silence: only where the buffer may hold a level.
  TSlotRuns& runs = CurrentRuns(v);
  // The runs are looked up through Current, so the pointers must be set first. Next may keep old
  // levels: its own runs still list them, and NextAmplitudesInRuns clears them.
  ForRuns(runs, 0, SlotCount - 1, [&](int First, int Last) {
    std::memset(v.Current + First, 0, sizeof(float) * (Last - First + 1));
  });
  runs.Count = 0;
  return &v;
}

bool VoiceNoteMove(TVoice& v, int32_t Slot, float Amplitude, int32_t Change) {
  bool changed = false;
  if (Amplitude != v.Amplitude) {
    v.Amplitude = Amplitude;
    VoiceStartChange(v, Change);
    changed = true;
  }
  // If the loudness changed too, the ramp begun above keeps its steps and only its target moves.
  if (Slot >= 0 && Slot != v.Slot) {
    v.Slot = Slot;
    VoiceStartChange(v, Change);
    changed = true;
  }
  return changed;
}

void ResetVoices(TVoice* Voices) {
  for (int i = 0; i < VoiceCount; ++i) {
    TVoice& v = Voices[i];
    v.Id = 0;
    v.State = vsFree;
    v.Slot = 0;
    v.Amplitude = 0.0f;
    v.AttackLeft = 0;
    v.ReleaseLeft = 0;
    v.StepFrames = BlockSamples;
    v.StepDone = 0;
    v.Fresh = false;
    // Clearing both buffers whole is what makes the zero run counts below true.
    std::memset(v.Storage, 0, sizeof(v.Storage));
    v.Current = v.Storage[0];
    v.Next = v.Storage[1];
    v.StorageRuns[0].Count = v.StorageRuns[1].Count = 0;
    v.NextRuns.Count = v.RampRuns.Count = 0;
  }
}

bool TEngine::StartVoiceBlock() noexcept {
  bool any = false;
  for (TVoice& v : FVoices) {
    if (v.State == vsFree) continue;
    any = true;
    v.Fresh = true;
  }
  PlanPiece();
  return any;
}

void TEngine::PlanPiece() noexcept {
  bool fresh = false;
  for (const TVoice& v : FVoices) fresh |= v.State != vsFree && v.Fresh;
  if (fresh) {
    // One main slot for the steps that begin here, however the ranges are
    // scheduled.
    FStepMainSlot = MainSlot();
    RefreshSpectrumRuns();
    for (TVoice& v : FVoices)
      if (v.State != vsFree && v.Fresh) PlanVoice(v);
  }
  // When a voice has ended and no other begins a step, only the union is worked out again; the
  // other voices keep their plans.
  if (fresh || FReplan) {
    UniteSounding();
    FStepsStale = true;
    FReplan = false;
  }
}

bool TEngine::PrepareVoices() noexcept {
  const bool any = StartVoiceBlock();
  for (TVoice& v : FVoices)
    if (v.State != vsFree) NextAmplitudes(v, 0, SlotCount - 1);
  KeepNextRuns();
  return any;
}

void TEngine::PlanVoice(TVoice& v) noexcept {
  const TSlotRuns& cur = CurrentRuns(v);
  switch (v.State) {
    case vsRamp:
      // Outside the spectrum's runs the target is +0 times the loudness:
      // +0 only for a loudness of +0 or more.
      if (std::signbit(v.Amplitude) || std::isnan(v.Amplitude)) {
        AllSlots(v.NextRuns);
      } else {
        // With the main slot at 1024 and the voice at 1224, a spectrum run 1000..1100 lands on
        // 1200..1300.
        ShiftRuns(FSpectrumRuns, v.Slot - FStepMainSlot, v.NextRuns);
        // A glide starts from Current.
        if (v.AttackLeft > 1) UniteRuns(v.NextRuns, cur, v.NextRuns);
      }
      break;
    case vsHold:
      v.NextRuns = cur;
      break;
    case vsRelease:
      if (v.ReleaseLeft <= 1)
        v.NextRuns.Count = 0;
      else
        v.NextRuns = cur;
      break;
    default:
      v.NextRuns.Count = 0;
      break;
  }
  // Slots that fall silent in this step still have to ramp down, so Current's runs count as well
  // as Next's.
  UniteRuns(cur, v.NextRuns, v.RampRuns);
}

void TEngine::UniteSounding() noexcept {
  FSounding.Count = 0;
  for (const TVoice& v : FVoices)
    if (v.State != vsFree) UniteRuns(FSounding, v.RampRuns, FSounding);
}

void TEngine::KeepNextRuns() noexcept {
  for (TVoice& v : FVoices) {
    if (v.State == vsFree || !v.Fresh) continue;
    // Must follow the filling of Next: until then this list describes the buffer's old contents,
    // which the clearing depends on.
    NextBufferRuns(v) = v.NextRuns;
    v.Fresh = false;
  }
}

void TEngine::NextAmplitudesInRuns(TVoice& v, int First, int Last) noexcept {
  // What the buffer held outside the new runs goes back to +0; what lies in
  // them is written over.
  float* next = v.Next;
  const TSlotRuns& planned = v.NextRuns;
  int p = 0;
  ForRuns(NextBufferRuns(v), First, Last, [&](int a, int b) {
    while (p < planned.Count && planned.Run[p].Last < a) ++p;
    // Clears the parts of an old run that no planned run covers. With old 10..50 and planned
    // 20..30, it clears 10..19, moves a to 31, then clears 31..50.
    for (int q = p; a <= b; ++q) {
      const int upTo = q < planned.Count ? std::min<int>(b, planned.Run[q].First - 1) : b;
      if (a <= upTo) std::memset(next + a, 0, sizeof(float) * (upTo - a + 1));
      if (q >= planned.Count) break;
      a = std::max<int>(a, planned.Run[q].Last + 1);
    }
  });
  ForRuns(planned, First, Last, [&](int a, int b) { NextAmplitudes(v, a, b); });
}

void TEngine::NextAmplitudes(TVoice& v, int First, int Last) noexcept {
  float* next = v.Next;
  const float* cur = v.Current;
  switch (v.State) {
    case vsRamp: {
      const int shift = v.Slot - FStepMainSlot;
      // Slots i whose source i - shift lies inside the bank.
      const int lo = std::max(First, shift);
      // A shift of 200 leaves slots 0..199 without a source, and a shift of -200 leaves
      // 3896..4095; the two loops below set those to +0.
      const int hi = std::min(Last, SlotCount - 1 + shift);
      for (int i = First; i <= Last && i < lo; ++i) next[i] = 0.0f;
      for (int i = std::max(hi + 1, First); i <= Last; ++i) next[i] = 0.0f;
      const bool glide = v.AttackLeft > 1;
      // Closing 1/AttackLeft of the remaining distance makes a straight line over the steps: from
      // 0 to 1 with 4 left gives 0.25, 0.5, 0.75, and the last step writes the target itself, free
      // of rounding residue.
      const float k = glide ? static_cast<float>(1.0 / v.AttackLeft) : 0.0f;
      int i = lo;
#ifdef HARMOVEN_SSE
      // Four slots at a time, each lane rounded as the scalar loop below.
      const __m128 amp = _mm_set1_ps(v.Amplitude), k4 = _mm_set1_ps(k);
      const int base = -shift;
      // The first slot can be any number, hence the unaligned loads and stores; up to three slots
      // are left for the scalar loop.
      for (; i + 3 <= hi; i += 4) {
        const __m128 target =
            _mm_mul_ps(_mm_setr_ps(SpectrumValue(base + i), SpectrumValue(base + i + 1), SpectrumValue(base + i + 2),
                                   SpectrumValue(base + i + 3)),
                       amp);
        if (glide) {
          const __m128 c = _mm_loadu_ps(cur + i);
          _mm_storeu_ps(next + i, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(target, c), k4), c));
        } else {
          _mm_storeu_ps(next + i, target);
        }
      }
#endif
      for (; i <= hi; ++i) {
        const float target = SpectrumValue(i - shift) * v.Amplitude;
        next[i] = glide ? (target - cur[i]) * k + cur[i] : target;
      }
      break;
    }
    case vsHold:
      std::memcpy(next + First, cur + First, sizeof(float) * (Last - First + 1));
      break;
    case vsRelease:
      if (v.ReleaseLeft <= 1) {
        std::memset(next + First, 0, sizeof(float) * (Last - First + 1));
      } else {
        // With 20 steps left the factor is 0.905, with 2 it is 0.05. At 1 it would turn negative,
        // so the last step writes zeros instead. A positive factor also keeps +0 as +0, so the
        // runs stay valid.
        const float f = static_cast<float>(1.0L - 1.9L / v.ReleaseLeft);
        int i = First;
#ifdef HARMOVEN_SSE
        const __m128 f4 = _mm_set1_ps(f);
        for (; i + 3 <= Last; i += 4) _mm_storeu_ps(next + i, _mm_mul_ps(_mm_loadu_ps(cur + i), f4));
#endif
        for (; i <= Last; ++i) next[i] = cur[i] * f;
      }
      break;
    default:
      break;
  }
}

void TEngine::FinishVoices() noexcept {
  for (TVoice& v : FVoices) FinishStep(v);
}

void TEngine::FinishStep(TVoice& v) noexcept {
  switch (v.State) {
    case vsRamp:
      if (--v.AttackLeft <= 0) v.State = vsHold;
      // The run lists follow by themselves, because they are found by buffer address.
      std::swap(v.Current, v.Next);
      break;
    case vsRelease:
      if (--v.ReleaseLeft <= 0) {
        v.State = vsFree;
        // Its slots leave the sums, and its changes the ramps.
        FReplan = true;
      } else {
        std::swap(v.Current, v.Next);
      }
      break;
    default:
      return;
  }
  v.StepFrames = FBlockFrames;
  v.StepDone = 0;
  // A voice that has just reached hold is planned once more, so that its ramp runs shrink to what
  // it now holds.
  v.Fresh = v.State != vsFree;
}

void TEngine::AdvanceVoices(int Frames) noexcept {
  for (TVoice& v : FVoices) {
    if (v.State != vsRamp && v.State != vsRelease) continue;
    v.StepDone += Frames;
    // Ends at most one step and drops any frames beyond it, so Frames should not pass the limit
    // StepEnd gives.
    if (v.StepDone >= v.StepFrames) FinishStep(v);
  }
}

int TEngine::StepEnd(int Start, int End) const noexcept {
  // With StepFrames 1024 and StepDone 300, a piece from 0 to 1024 is cut at 724. Held voices set
  // no limit.
  for (const TVoice& v : FVoices)
    if (v.State == vsRamp || v.State == vsRelease) End = std::min(End, Start + v.StepFrames - v.StepDone);
  return End;
}

}  // namespace waves
