/*
 * Holds the sample for the analysis, copied from the caller's floats or taken over with its
 * buffer, along with its length and rate ratio.
 */
#include "engine/analysis.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>


namespace waves {

void TSampleAnalysis::ReleaseSample() {
  FSampleFrames = 0;
  FSample.reset();
}

void TSampleAnalysis::SetSample(const float* Samples, int32_t Frames, float RateRatio) {
  const int32_t frames = std::clamp<int32_t>(Frames, 0, MaxSampleFrames);
  // The four extra floats stay zero after the last frame. Allocating before any member changes
  // keeps the old sample if new throws.
  std::unique_ptr<float[]> buffer(new float[frames + 4]());
  std::copy(Samples, Samples + frames, buffer.get());
  FSample = std::move(buffer);
  FSampleFrames = frames;
  FSampleRateRatio = RateRatio;
}

void TSampleAnalysis::TakeSample(std::unique_ptr<float[]> Samples, int32_t Frames, float RateRatio) {
  FSample = std::move(Samples);
  FSampleFrames = Frames;
  FSampleRateRatio = RateRatio;
}

}  // namespace waves
