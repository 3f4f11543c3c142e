/*
 * Turns note operations into one amplitude per slot for each block, kept in two buffers per voice:
 * Current at the start of the block and Next at its end. A note operation sets a voice's state,
 * target and countdowns; the amplitudes follow in later blocks. StartVoiceBlock fixes the main
 * slot, NextAmplitudes fills Next, either for the whole bank from PrepareVoices or range by range,
 * and FinishVoices counts down and swaps. FinishVoices must wait until Next is complete, because
 * it changes the states, countdowns and pointers that NextAmplitudes reads.
 */
#include "engine/voices.h"

#include <algorithm>
#include <cstring>

#include "engine/engine.h"

namespace waves {

// Releasing voices do not match, so an id played again while its old voice fades reaches the new
// voice, and a repeated NoteOff leaves the fade alone.
TVoice* SoundingVoice(TVoice* Voices, int32_t Id) {
  for (int i = 0; i < VoiceCount; ++i) {
    TVoice& v = Voices[i];
    if (v.Id == Id && (v.State == vsRamp || v.State == vsHold)) return &v;
  }
  return nullptr;
}

namespace {

// A steady note that changes ramps over half the attack time plus one block;
// an unfinished ramp keeps its remaining blocks and heads for the new target.
void StartChange(TVoice& v, int32_t Change) {
  v.State = vsRamp;
  if (v.AttackLeft <= 0) v.AttackLeft = Change;
}

}  // namespace

int NearestSlot(float Frequency) {
  // Starting at 1 keeps j - 1 inside the table. A frequency under slot 0 makes below negative, so
  // the result is 0; an exact tie goes to the lower slot.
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
  v.Origin = 0;
  v.Current = v.Storage[0];
  v.Next = v.Storage[1];
  if (Slot >= 0) v.Slot = Slot;
  // The attack must rise from silence even in a voice taken in mid-release. Next can keep its old
  // contents, since NextAmplitudes overwrites it before the swap.
  std::memset(v.Current, 0, sizeof(float) * SlotCount);
  return &v;
}

void VoiceNoteMove(TVoice* Voices, int32_t Id, int32_t Slot, float Amplitude, int32_t Change) {
  TVoice* v = SoundingVoice(Voices, Id);
  if (!v) return;
  if (Amplitude != v->Amplitude) {
    v->Amplitude = Amplitude;
    StartChange(*v, Change);
  }
  // If loudness and slot both change, the second StartChange finds the countdown already running
  // and leaves it, so both arrive together.
  if (Slot >= 0 && Slot != v->Slot) {
    v->Slot = Slot;
    StartChange(*v, Change);
  }
}

void VoiceNoteOff(TVoice* Voices, int32_t Id) {
  if (TVoice* v = SoundingVoice(Voices, Id)) v->State = vsRelease;
}

void VoiceReleaseAll(TVoice* Voices) {
  for (int i = 0; i < VoiceCount; ++i)
    if (Voices[i].State == vsRamp || Voices[i].State == vsHold) Voices[i].State = vsRelease;
}

void VoiceFollowSpectrum(TVoice* Voices, int32_t Change) {
  for (int i = 0; i < VoiceCount; ++i)
    if (Voices[i].State == vsRamp || Voices[i].State == vsHold) StartChange(Voices[i], Change);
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
    v.Origin = 0;
    std::memset(v.Storage, 0, sizeof(v.Storage));
    v.Current = v.Storage[0];
    v.Next = v.Storage[1];
  }
}

bool TEngine::StartVoiceBlock() noexcept {
  bool any = false;
  for (const TVoice& v : FVoices) any |= v.State != vsFree;
  // One main slot for the whole block, however the ranges are scheduled.
  FBlockMainSlot = MainSlot();
  return any;
}

bool TEngine::PrepareVoices() noexcept {
  const bool any = StartVoiceBlock();
  for (TVoice& v : FVoices)
    if (v.State != vsFree) NextAmplitudes(v, 0, SlotCount - 1);
  return any;
}

void TEngine::NextAmplitudes(TVoice& v, int First, int Last) noexcept {
  float* next = v.Next;
  const float* cur = v.Current;
  switch (v.State) {
    case vsRamp: {
      // With the main slot at 100 and the note at 110, shift is 10: slot 110 takes spectrum slot
      // 100, and slots 0 to 9 have no source and become 0.
      const int shift = v.Slot - FBlockMainSlot;
      // Slots i whose source i - shift lies inside the bank.
      const int lo = std::max(First, shift);
      const int hi = std::min(Last, SlotCount - 1 + shift);
      for (int i = First; i <= Last && i < lo; ++i) next[i] = 0.0f;
      for (int i = std::max(hi + 1, First); i <= Last; ++i) next[i] = 0.0f;
      const bool glide = v.AttackLeft > 1;
      // Dividing by the blocks left gives equal steps towards a fixed target: from 0 to 1 with 4
      // left, the blocks end at 0.25, 0.5, 0.75 and 1. The last block takes the target itself, so
      // no rounding error remains.
      const float k = glide ? static_cast<float>(1.0 / v.AttackLeft) : 0.0f;
      int i = lo;
#ifdef HARMOVEN_SSE
      // Four slots at a time, each lane rounded as the scalar loop below.
      const __m128 amp = _mm_set1_ps(v.Amplitude), k4 = _mm_set1_ps(k);
      const int base = -shift;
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
      // FinishVoices does not swap a held voice, so Next must equal Current for the level to stay
      // flat across the block.
      std::memcpy(next + First, cur + First, sizeof(float) * (Last - First + 1));
      break;
    case vsRelease:
      if (v.ReleaseLeft <= 1) {
        std::memset(next + First, 0, sizeof(float) * (Last - First + 1));
      } else {
        // The factor shrinks as the end nears: 0.81 with 10 blocks left, 0.05 with 2. The final
        // block goes to exact zero in the branch above.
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
  for (TVoice& v : FVoices) {
    v.Origin = 0;
    switch (v.State) {
      case vsRamp:
        if (--v.AttackLeft <= 0) v.State = vsHold;
        std::swap(v.Current, v.Next);
        break;
      case vsRelease:
        // The voice becomes free only after the block that faded it to zero. No swap is needed
        // then, as VoiceNoteOn sets both pointers afresh.
        if (--v.ReleaseLeft <= 0)
          v.State = vsFree;
        else
          std::swap(v.Current, v.Next);
        break;
      default:
        break;
    }
  }
}

}  // namespace waves
