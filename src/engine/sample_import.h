#pragma once
// The imported recording: mono float samples, one per frame, the channels
// summed, for the spectrum analysis.
#include <cstdint>
#include <string>

namespace waves {

// 16 zeroed bytes follow the last frame.
extern float* SampleBuffer;
// 0, or 32768..655360 after a successful load.
extern int32_t SampleFrames;
// The file's sample rate / 48000.
extern float SampleRateRatio;

constexpr int32_t MinSampleFrames = 32768;
constexpr int32_t MaxSampleFrames = 655360;

// Called by EngineInit / EngineDone: the initial 1024-byte buffer, and its release.
void SampleImportInit();
void SampleImportDone();

// Reads a WAV file into SampleBuffer. False after a message has been shown;
// the previous sample is then left as it was.
bool LoadWaveSample(const std::string& FileName);

// The analysis is done with the sample: SampleFrames 0, a 32-byte buffer.
void ReleaseSample();

}  // namespace waves
