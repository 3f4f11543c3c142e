#include "engine/sample_import.h"

#include <cstdlib>

namespace waves {

float* SampleBuffer = nullptr;
int32_t SampleFrames = 0;
double SampleRateRatio = 1.0;

void SampleImportInit() {
  std::free(SampleBuffer);
  SampleBuffer = static_cast<float*>(std::malloc(1024));
  SampleFrames = 0;
}

void SampleImportDone() {
  SampleFrames = 0;
  std::free(SampleBuffer);
  SampleBuffer = nullptr;
}

}  // namespace waves
