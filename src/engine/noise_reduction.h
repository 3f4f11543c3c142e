#pragma once
// Noise reduction: silences the slots of the current instrument that lie
// below the noise threshold of the settings.

namespace waves {

class TEngine;

// Every slot whose amplitude is below settings::NoiseThreshold() becomes 0;
// the others keep their value. The main slot is left alone.
void ReduceNoise(TEngine& Engine);

}  // namespace waves
