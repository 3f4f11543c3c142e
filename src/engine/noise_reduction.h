#pragma once
// Noise reduction: silences the slots of the current instrument that lie
// below a threshold.

namespace waves {

class TEngine;

// Every slot whose amplitude is below Threshold (a fraction of full scale,
// the player's noise setting x 0.001) becomes 0; the others keep their value.
void ReduceNoise(TEngine& Engine, float Threshold);

}  // namespace waves
