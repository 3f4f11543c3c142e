#pragma once
// Block renders: 1024 samples summed over the slot ranges, mixed and clipped
// into OutputBlock.
#include <atomic>
#include <cstdint>

#include "engine/tables.h"

namespace waves {

constexpr int MaxThreads = 8;

// Samples of the last rendered block. Read by the device's notification thread
// while a late render may still write it, so every access is whole
// (OutputSample / SetOutputSample).
extern int16_t OutputBlock[BlockSamples];
int16_t OutputSample(int i);
void SetOutputSample(int i, int16_t v);
void CopyOutputBlock(int16_t* dest);  // all 1024 samples, each read whole

struct TPartialBlock {
  TFloat4 Samples[BlockGroups];
  std::atomic<int32_t> Done;
  int32_t FirstSlot;
  int32_t LastSlot;
};
extern TPartialBlock PartialBlocks[MaxThreads];

// 0 idle, -1 while a block render runs. A note operation holds it at
// NoteOpBusy while it changes the voices, so that the test of the flag and the
// start of a render (or of a note operation) are one compare-and-swap.
constexpr int32_t NoteOpBusy = 1;
extern std::atomic<int32_t> RenderBusy;

// 0..4095 -> slot range of one partial block; the range renders.
void RenderStaticRange(TPartialBlock& B);
void RenderVoiceRange(TPartialBlock& B);

// Whole block renders; they set RenderBusy to -1 themselves and clear it at the end.
void RenderStaticBlock();
void RenderVoiceBlock();

// Mixing of PartialBlocks[0..ThreadCount-1] into OutputBlock, with the clip rules.
void MixBlock(bool staticBlock);

// Claims the render flag (0 -> -1) for a render about to be started.
bool TryClaimRender();
// Note operations: wait until idle (1 ms polls), then hold the flag.
void BeginNoteOperation();
void EndNoteOperation();

}  // namespace waves
