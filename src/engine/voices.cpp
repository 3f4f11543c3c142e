#include "engine/voices.h"

#include <algorithm>
#include <cstring>

#include "engine/render.h"
#include "settings/settings_store.h"

namespace waves {

TVoice Voices[VoiceCount];

namespace {

int AttackSetting() { return settings::Position(settings::TrackBarAttackTime); }
int ReleaseSetting() { return settings::Position(settings::TrackBarReleaseTime); }

// Lowest-numbered voice with this id that is still sounding (ramp or hold).
TVoice* SoundingVoice(int32_t Id) {
  for (TVoice& v : Voices)
    if (v.Id == Id && (v.State == vsRamp || v.State == vsHold)) return &v;
  return nullptr;
}

// A steady note that changes ramps over half the attack time plus one block;
// an unfinished ramp keeps its remaining blocks and heads for the new target.
void StartChange(TVoice& v) {
  v.State = vsRamp;
  if (v.AttackLeft <= 0) v.AttackLeft = AttackSetting() / 2 + 1;
}

struct NoteOperation {
  NoteOperation() { BeginNoteOperation(); }
  ~NoteOperation() { EndNoteOperation(); }
};

}  // namespace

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

void NoteOn(int32_t Id, float Frequency, float Volume) {
  NoteOperation op;
  const float a = Volume * MasterGain.load(std::memory_order_relaxed);
  TVoice* chosen = nullptr;
  for (TVoice& v : Voices)
    if (v.State == vsFree) {
      chosen = &v;
      break;
    }
  if (!chosen) {
    int32_t fewest = 1000000;
    for (TVoice& v : Voices)
      if (v.State == vsRelease && v.ReleaseLeft < fewest) {
        fewest = v.ReleaseLeft;
        chosen = &v;
      }
  }
  if (!chosen) return;
  TVoice& v = *chosen;
  v.State = vsRamp;
  v.Id = Id;
  v.Amplitude = a;
  v.AttackLeft = AttackSetting();
  v.ReleaseLeft = ReleaseSetting();
  v.Current = v.Storage[0];
  v.Next = v.Storage[1];
  const int slot = NearestSlot(Frequency);
  if (slot >= 0) v.Slot = slot;
  std::memset(v.Current, 0, sizeof(float) * SlotCount);
}

void NoteMove(int32_t Id, float Frequency, float Volume) {
  NoteOperation op;
  const float a = Volume * MasterGain.load(std::memory_order_relaxed);
  TVoice* v = SoundingVoice(Id);
  if (!v) return;
  if (a != v->Amplitude) {
    v->Amplitude = a;
    StartChange(*v);
  }
  const int slot = NearestSlot(Frequency);
  if (slot >= 0 && slot != v->Slot) {
    v->Slot = slot;
    StartChange(*v);
  }
}

void NoteOff(int32_t Id) {
  NoteOperation op;
  if (TVoice* v = SoundingVoice(Id)) v->State = vsRelease;
}

void ReleaseAllVoices() {
  NoteOperation op;
  for (TVoice& v : Voices)
    if (v.State == vsRamp || v.State == vsHold) v.State = vsRelease;
}

bool PrepareVoices() {
  bool any = false;
  const int32_t mainSlot = MainSlot.load(std::memory_order_relaxed);
  for (TVoice& v : Voices) {
    switch (v.State) {
      case vsRamp: {
        any = true;
        const int shift = v.Slot - mainSlot;
        // Slots i whose source i - shift lies inside the bank.
        const int lo = std::max(0, shift);
        const int hi = std::min(SlotCount - 1, SlotCount - 1 + shift);
        float* next = v.Next;
        const float* cur = v.Current;
        for (int i = 0; i < lo; ++i) next[i] = 0.0f;
        for (int i = hi + 1; i < SlotCount; ++i) next[i] = 0.0f;
        if (v.AttackLeft <= 1) {
          for (int i = lo; i <= hi; ++i) next[i] = SpectrumValue(i - shift) * v.Amplitude;
        } else {
          const float k = static_cast<float>(1.0 / v.AttackLeft);
          for (int i = lo; i <= hi; ++i) {
            const float target = SpectrumValue(i - shift) * v.Amplitude;
            next[i] = (target - cur[i]) * k + cur[i];
          }
        }
        break;
      }
      case vsHold:
        any = true;
        std::memcpy(v.Next, v.Current, sizeof(float) * SlotCount);
        break;
      case vsRelease:
        any = true;
        if (v.ReleaseLeft <= 1) {
          std::memset(v.Next, 0, sizeof(float) * SlotCount);
        } else {
          const float f = static_cast<float>(1.0L - 1.9L / v.ReleaseLeft);
          for (int i = 0; i < SlotCount; ++i) v.Next[i] = v.Current[i] * f;
        }
        break;
      default:
        break;
    }
  }
  return any;
}

void FinishVoices() {
  for (TVoice& v : Voices) {
    switch (v.State) {
      case vsRamp:
        if (--v.AttackLeft <= 0) v.State = vsHold;
        std::swap(v.Current, v.Next);
        break;
      case vsRelease:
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

void ResetVoices() {
  for (TVoice& v : Voices) {
    v.Id = 0;
    v.State = vsFree;
    v.Slot = 0;
    v.Amplitude = 0.0f;
    v.AttackLeft = 0;
    v.ReleaseLeft = 0;
    std::memset(v.Storage, 0, sizeof(v.Storage));
    v.Current = v.Storage[0];
    v.Next = v.Storage[1];
  }
}

}  // namespace waves
