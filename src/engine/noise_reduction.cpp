#include "engine/noise_reduction.h"

#include "engine/engine.h"

namespace waves {

void ReduceNoise(TEngine& Engine, float Threshold) {
  // Each slot goes straight from its value to 0, never through anything else.
  for (int s = 0; s < SlotCount; ++s)
    if (Threshold > Engine.SpectrumValue(s)) Engine.SetSpectrum(s, 0.0f);
}

}  // namespace waves
