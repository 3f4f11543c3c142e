#pragma once
// The per-slot summation at the heart of the block renders, in one version per
// vector width (4, 8 or 16 floats), the widest the processor runs chosen at
// start. Every width gives bit-identical sums: each lane is one sample, every
// sample adds its slots in ascending order and every product is rounded before
// its add, so only the number of samples per instruction changes.
#include <cstdint>

#include "engine/float4.h"

namespace waves {

enum class SimdWidth : int32_t { Sse2 = 4, Avx2 = 8, Avx512 = 16 };

// One sounding slot of a range: its index and, for a static block, its
// amplitude (Step 0); for a voice block the ramp's start a and step t, so that
// sample n of the block is scaled by a + (n + 1) t, each lane of a group built
// from the one before and each group from the group before.
struct TSlotJob {
  int32_t Slot;
  float Amp;
  float Step;
};

// The oscillator bank as the kernels read it: slot s's table starts at
// Tables + s * Stride groups; Read (advanced) and Last are indexed by slot.
struct TSlotBank {
  const TFloat4* Tables;
  int32_t Stride;
  int32_t* Read;
  const int32_t* Last;
};

// Sums the jobs, in order, over Groups groups (1 to 256)
// into Out[0..Groups-1] (overwritten) and advances each job's read group,
// wrapping from group 0 to its last. While one slot is summed, the table of a
// job a few places further on is prefetched the way it will be played. Tables
// must be at least Groups groups long, so a slot wraps at most once per call.
//
// The voice render's preparation at the same width, slot by slot over
// First..Last, each slot rounded as one float and double operation at a time
// would round it: a voice that ramps from Cur to Next adds its level at a
// part of the way, Cur + float(double(Next - Cur) x Part), to Amp (AddCurrent:
// Cur, at the start of the ramp), and its change per sample,
// float(double(Step) + double(Next - Cur) x PerSample), to Step (AddStart:
// both at once, Cur to Amp and the change to Step). ListRampJobs
// appends a job for every slot whose Amp or Step is not zero (either may be
// -0) and returns how many.
struct TSumKernels {
  SimdWidth Width;
  void (*StaticSlots)(TFloat4* Out, int Groups, const TSlotBank& Bank, const TSlotJob* Jobs, int Count);
  void (*RampSlots)(TFloat4* Out, int Groups, const TSlotBank& Bank, const TSlotJob* Jobs, int Count);
  void (*AddCurrent)(float* Amp, const float* Cur, int First, int Last);
  void (*AddLevels)(float* Amp, const float* Cur, const float* Next, int First, int Last, double Part);
  void (*AddSteps)(float* Step, const float* Cur, const float* Next, int First, int Last, double PerSample);
  void (*AddStart)(float* Amp, float* Step, const float* Cur, const float* Next, int First, int Last,
                   double PerSample);
  int (*ListRampJobs)(const float* Amp, const float* Step, int First, int Last, TSlotJob* Jobs);
};

// The kernels an engine starts with: the widest this processor supports, or
// the width named by the environment variable HARMOVEN_SIMD (sse2, avx2 or
// avx512) when the processor supports it.
const TSumKernels& DefaultSumKernels();
// Kernels of one width; nullptr if not built in or not supported here.
const TSumKernels* SumKernelsFor(SimdWidth Width);
SimdWidth WidestSimdWidth();
const char* SimdWidthName(SimdWidth Width);
// "sse2", "avx2", "avx512" -> width; false for any other text.
bool ParseSimdWidth(const char* Text, SimdWidth& Width);

}  // namespace waves
