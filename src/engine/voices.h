#pragma once
// Ten voices: a voice is the instrument spectrum shifted to a note's slot and
// scaled by its loudness, ramping towards its target block by block. The
// voices belong to an engine (engine.h) and change only between its blocks,
// on the sound thread.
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
  // The frame of the block at which Current holds (0 but for a voice that
  // changed within a block); the voice ramps from there to Next at the
  // block's end.
  int32_t Origin;
  float* Current;
  float* Next;
  alignas(16) float Storage[2][SlotCount];
};

// Slot whose frequency is nearest; -1 when Frequency is at or above the top slot.
int NearestSlot(float Frequency);

// What the note operations do to the voices. Slot -1 keeps a voice's slot.
// A NoteOn with no free voice takes the releasing voice closest to its end,
// and does nothing when every voice sounds. Attack and Release count blocks
// of the length being rendered; a NoteMove's Change is the blocks a steady
// note takes to reach a new pitch or loudness (the engine's half attack plus
// one, in its own blocks), so a glide lasts the same time at every block
// length and rate.
// VoiceNoteOn gives the voice it took (nullptr: none).
TVoice* VoiceNoteOn(TVoice* Voices, int32_t Id, int32_t Slot, float Amplitude, int32_t Attack, int32_t Release);
void VoiceNoteMove(TVoice* Voices, int32_t Id, int32_t Slot, float Amplitude, int32_t Change);
void VoiceNoteOff(TVoice* Voices, int32_t Id);
void VoiceReleaseAll(TVoice* Voices);
// The spectrum changed under the sounding voices: each that is not
// releasing ramps to it over Change blocks, as a changed note does.
void VoiceFollowSpectrum(TVoice* Voices, int32_t Change);
void ResetVoices(TVoice* Voices);
// The lowest-numbered voice with this id that still sounds (ramp or hold).
TVoice* SoundingVoice(TVoice* Voices, int32_t Id);

}  // namespace waves
