#pragma once
// Sample import and spectrum analysis: a WAV recording, cut into blocks of
// 32768 samples and transformed, becomes an instrument whose slots hold the
// recording's magnitude spectrum, normalised to the strongest slot.
//
// TSampleAnalysis owns the loaded sample and the transform's working buffers.
// It only computes: the spectrum and main slot it finds go into arrays the
// caller gives, and the caller decides when the instrument takes them. So a
// render that runs meanwhile never reads a half-built spectrum, and a failed
// or abandoned import leaves the instrument as it was.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/tables.h"

namespace waves {

constexpr int TransformLog2 = 15;
constexpr int TransformSize = 1 << TransformLog2;  // 32768

constexpr int32_t MinSampleFrames = 32768;
constexpr int32_t MaxSampleFrames = 655360;

struct TComplex {
  double Re;
  double Im;
};

// In-place forward transform (kernel e^(-2 pi i n k / N), no scaling) of
// N = 2^log2n points, radix-2 decimation in time with the twiddle steps from
// FftCos / FftNegSin. Needs InitTables.
// log2n outside 0..15 (beyond the twiddle tables) throws std::invalid_argument
// and leaves x untouched.
// Any thread may call it: it keeps no state of its own, so calls on different
// buffers may run at once. It does not allocate.
void Fft(TComplex* x, int log2n);

// One import at a time: load, analyse, and the sample is gone again. Not
// shared between threads; whichever thread owns the object calls it (the
// instrument window's thread, the command-line tool's main thread).
class TSampleAnalysis {
 public:
  // Allocates the working buffers (about 1 MiB), once for the object's life.
  TSampleAnalysis();
  ~TSampleAnalysis();
  TSampleAnalysis(const TSampleAnalysis&) = delete;
  TSampleAnalysis& operator=(const TSampleAnalysis&) = delete;

  // Takes a sample from memory instead of a file: Frames floats at Samples,
  // recorded at RateRatio x 48000 Hz. Frames is capped at MaxSampleFrames.
  void SetSample(const float* Samples, int32_t Frames, float RateRatio);
  // The same, taking a buffer of Frames floats followed by four zeroed ones
  // (Frames at most MaxSampleFrames).
  void TakeSample(std::unique_ptr<float[]> Samples, int32_t Frames, float RateRatio);

  // Turns the loaded sample into an instrument: Spectrum gets every slot's
  // amplitude (0..1, the strongest slot 1), MainSlot the strongest slot; slots
  // below NoiseThreshold (a fraction of the strongest) become 0. Both outputs
  // are written whole even without a sample (all silent, main slot 0). Then
  // the sample is released.
  void AnalyseSample(float NoiseThreshold, float (&Spectrum)[SlotCount], int32_t& MainSlot);

  // Frees the sample: SampleFrames 0.
  void ReleaseSample();

  // The loaded sample: SampleFrames() floats, then 16 zeroed bytes; nullptr
  // when none is loaded.
  const float* Sample() const { return FSample.get(); }
  int32_t SampleFrames() const { return FSampleFrames; }
  // The file's sample rate / 48000.
  float SampleRateRatio() const { return FSampleRateRatio; }
  // First and last transform bin read out by the last analysis.
  int32_t LowBin() const { return FLowBin; }
  int32_t HighBin() const { return FHighBin; }

 private:
  void AnalyseBlock(int32_t Start);

  std::unique_ptr<float[]> FSample;
  int32_t FSampleFrames = 0;
  float FSampleRateRatio = 1.0f;
  int32_t FLowBin = 0;
  int32_t FHighBin = 0;
  // TransformSize each: the block being transformed, and each bin's magnitude
  // summed over the analysed blocks.
  std::unique_ptr<TComplex[]> FTransformBuffer;
  std::unique_ptr<double[]> FBinSum;
};

}  // namespace waves
