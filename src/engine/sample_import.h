#pragma once
// The imported recording: mono float samples, allocated by EngineInit.
#include <cstdint>
#include <string>

namespace waves {

extern float* SampleBuffer;
extern int32_t SampleFrames;
extern double SampleRateRatio;

// Called by EngineInit / EngineDone: the initial 1024-byte buffer, and its release.
void SampleImportInit();
void SampleImportDone();

}  // namespace waves
