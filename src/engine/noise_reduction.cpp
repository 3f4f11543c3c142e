#include "engine/noise_reduction.h"

#include <utility>

#include "engine/tables.h"
#include "settings/settings_store.h"

namespace waves {
namespace {
std::function<void()> gRepaint;
}

void SetNoiseReducedHandler(std::function<void()> handler) { gRepaint = std::move(handler); }

void ReduceNoise() {
  const float threshold = settings::NoiseThreshold();
  // Each slot goes straight from its value to 0, never through anything else.
  for (int s = 0; s < SlotCount; ++s)
    if (threshold > SpectrumValue(s)) SetSpectrum(s, 0.0f);
  if (gRepaint) gRepaint();
}

}  // namespace waves
