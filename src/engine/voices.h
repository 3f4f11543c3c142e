#pragma once
// Ten voices: a voice is the instrument spectrum shifted to a note's slot and
// scaled by its loudness, ramping towards its target block by block.
#include <cstdint>

#include "engine/tables.h"

namespace waves {

constexpr int VoiceCount = 10;

enum : int32_t { vsFree = 0, vsRamp = 1, vsHold = 2, vsRelease = 3 };

struct TVoice {
  int32_t Id;
  int32_t State;
  int32_t Slot;
  float Amplitude;
  int32_t AttackLeft;
  int32_t ReleaseLeft;
  float* Current;
  float* Next;
  alignas(16) float Storage[2][SlotCount];
};

extern TVoice Voices[VoiceCount];

// Slot whose frequency is nearest; -1 when Frequency is at or above the top slot.
int NearestSlot(float Frequency);

// Note operations, on the GUI thread. Each waits (1 ms polls) until no block
// render runs and keeps a render from starting until it is done.
void NoteOn(int32_t Id, float Frequency, float Volume);
void NoteMove(int32_t Id, float Frequency, float Volume);
void NoteOff(int32_t Id);
void ReleaseAllVoices();

// Called by the voice block render around the range sums.
bool PrepareVoices();
void FinishVoices();

void ResetVoices();

}  // namespace waves
