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

// Where a list of levels may hold anything but +0: ascending runs of slots
// that neither touch nor overlap. A render that follows the runs does only
// the work of the slots that sound, however few. Runs closer than a few
// slots are joined (the slots between cost less than a run), and a list that
// would hold more than MaxSlotRuns joins its closest runs: a run may take in
// silent slots, never leave out one that sounds.
constexpr int MaxSlotRuns = 64;
struct TSlotRun {
  int16_t First;
  int16_t Last;
};
struct TSlotRuns {
  int32_t Count = 0;
  TSlotRun Run[MaxSlotRuns];
};
// The runs of Levels[0..SlotCount-1] (every value whose bits are not +0's).
void RunsOfLevels(const float* Levels, TSlotRuns& Out);
// The runs of a spectrum read through Value(User, Slot).
void RunsOfValues(float (*Value)(const void* User, int Slot), const void* User, TSlotRuns& Out);
// Every slot of A or B.
void UniteRuns(const TSlotRuns& A, const TSlotRuns& B, TSlotRuns& Out);
// A's slots moved up by Shift, those that leave the bank dropped.
void ShiftRuns(const TSlotRuns& A, int Shift, TSlotRuns& Out);
void AllSlots(TSlotRuns& Out);
// Calls F(First, Last) for each run's part inside From..To.
template <class F>
inline void ForRuns(const TSlotRuns& Runs, int From, int To, F&& Fn) {
  for (int r = 0; r < Runs.Count; ++r) {
    const int first = Runs.Run[r].First < From ? From : Runs.Run[r].First;
    const int last = Runs.Run[r].Last > To ? To : Runs.Run[r].Last;
    if (first <= last) Fn(first, last);
  }
}

struct TVoice {
  int32_t Id;
  int32_t State;
  int32_t Slot;
  float Amplitude;
  int32_t AttackLeft;
  int32_t ReleaseLeft;
  // The voice's own step, counted from the frame its note began (or its
  // release, or a change of a steady note), not from the engine's blocks, so
  // that a note lasts the same wherever it falls: Current holds where the
  // step begins, Next StepFrames frames on, and StepDone of them have been
  // rendered. A held voice stands still at StepDone 0.
  int32_t StepFrames;
  int32_t StepDone;
  // Next is still to be worked out for the step that begins here.
  bool Fresh;
  float* Current;
  float* Next;
  alignas(16) float Storage[2][SlotCount];
  // Where each buffer of Storage may hold anything but +0 (outside them it
  // holds +0 exactly), and for the block being rendered where Next will, and
  // where the voice ramps (Current's runs and Next's).
  TSlotRuns StorageRuns[2];
  TSlotRuns NextRuns;
  TSlotRuns RampRuns;
};

// The runs of a voice's Current and of its Next buffer.
inline TSlotRuns& CurrentRuns(TVoice& V) { return V.StorageRuns[V.Current == V.Storage[0] ? 0 : 1]; }
inline TSlotRuns& NextBufferRuns(TVoice& V) { return V.StorageRuns[V.Next == V.Storage[0] ? 0 : 1]; }

// Slot whose frequency is nearest; -1 when Frequency is at or above the top slot.
int NearestSlot(float Frequency);

// What the note operations do to the voices. Slot -1 keeps a voice's slot.
// A NoteOn with no free voice takes the releasing voice closest to its end,
// and does nothing when every voice sounds. Attack and Release count steps
// of the block length being rendered; a NoteMove's Change is the steps a
// steady note takes to reach a new pitch or loudness (the engine's half
// attack plus one, in its own blocks), so a glide lasts the same time at
// every block length and rate. The engine sets the steps' frames.
// VoiceNoteOn gives the voice it took (nullptr: none).
TVoice* VoiceNoteOn(TVoice* Voices, int32_t Id, int32_t Slot, float Amplitude, int32_t Attack, int32_t Release);
// A sounding voice's new pitch and loudness; true when either changed.
bool VoiceNoteMove(TVoice& V, int32_t Slot, float Amplitude, int32_t Change);
// A steady voice that changes ramps over Change steps; an unfinished ramp
// keeps the steps it has left and heads for the new target.
void VoiceStartChange(TVoice& V, int32_t Change);
void ResetVoices(TVoice* Voices);
// The lowest-numbered voice with this id that still sounds (ramp or hold).
TVoice* SoundingVoice(TVoice* Voices, int32_t Id);

}  // namespace waves
