#pragma once
// What rendering goes on from at the start of a block: the oscillators'
// phases and the voices. A take keeps the state it began with, so that it
// renders again sample for sample, whatever sounded when it began.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/tables.h"
#include "engine/voices.h"

namespace waves {

struct TVoiceState {
  int32_t Id = 0;
  int32_t State = vsFree;
  int32_t Slot = 0;
  float Amplitude = 0.0f;
  int32_t AttackLeft = 0;
  int32_t ReleaseLeft = 0;
  // Where the voice stands in its own step, and whether NextLevels holds
  // the level it heads for (a step it began before the state was taken);
  // otherwise its step begins with the block.
  int32_t StepFrames = BlockSamples;
  int32_t StepDone = 0;
  bool HasNext = false;
};

struct TRenderState {
  int32_t BlockFrames = BlockSamples;
  // The slot ranges each block is summed in: the sums of other ranges round
  // otherwise.
  int32_t Ranges = 1;
  // The frame it was taken at: frames the engine had handed out before the
  // block began.
  uint64_t Frame = 0;
  float MasterGain = DefaultMasterGain;  // at that moment: a voice's amplitude over it is its loudness
  int32_t Phases[SlotCount] = {};
  TVoiceState Voices[VoiceCount];
  // Each voice's level per slot where its step began (as the block begins,
  // but for a step begun before it), and where that step ends; a free
  // voice's are not used (a note on starts from silence).
  float Levels[VoiceCount][SlotCount] = {};
  float NextLevels[VoiceCount][SlotCount] = {};
  // Set by the rendering thread once the state has been taken.
  std::atomic<bool> Saved{false};
};

// The ranges and the voices as bytes, for a file: a version, the ranges, then
// per voice its fields and, for a sounding one, its levels, then its step
// (frames, frames done, whether the levels it heads for follow, and those);
// little-endian. The first version, without the steps, still reads: every
// voice at the start of a step as the block begins.
std::vector<uint8_t> EncodeState(const TRenderState& State);
// The reverse, checked: false with the reason when the bytes are not voices
// this engine can take (cut, another version, a value out of its range);
// State is then unchanged.
bool DecodeState(const uint8_t* Data, std::size_t Size, TRenderState& State, std::string& Error);
// Phases taken from a file: each must lie within its slot's table.
bool CheckPhases(const int32_t* Phases, std::string& Error);

}  // namespace waves
