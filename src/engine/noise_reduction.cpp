#include "engine/noise_reduction.h"

#include "engine/engine.h"
#include "settings/settings_store.h"

namespace waves {

void ReduceNoise(TEngine& Engine) {
  const float threshold = settings::NoiseThreshold();
  // Each slot goes straight from its value to 0, never through anything else.
  for (int s = 0; s < SlotCount; ++s)
    if (threshold > Engine.SpectrumValue(s)) Engine.SetSpectrum(s, 0.0f);
}

}  // namespace waves
