#pragma once
// Noise reduction: silences the slots of the current instrument that lie
// below the noise threshold of the settings.
#include <functional>

namespace waves {

// Every slot whose amplitude is below settings::NoiseThreshold() becomes 0;
// the others keep their value. MainSlot is left alone. Then the repaint
// handler runs (the instrument window shows the new spectrum).
void ReduceNoise();

// The instrument window's repaint; none by default.
void SetNoiseReducedHandler(std::function<void()> handler);

}  // namespace waves
