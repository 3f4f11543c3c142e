#pragma once
// Spectrum analysis: the imported sample, cut into blocks of 32768 samples and
// transformed, becomes an instrument whose slots hold the recording's
// magnitude spectrum, normalised to the strongest slot.
#include <cstdint>

namespace waves {

constexpr int TransformLog2 = 15;
constexpr int TransformSize = 1 << TransformLog2;  // 32768

struct TComplex {
  double Re;
  double Im;
};

// The transform's working buffer, allocated once.
extern TComplex TransformBuffer[TransformSize];
// First and last bin read out by the last analysis.
extern int32_t LowBin;
extern int32_t HighBin;

// In-place forward transform (kernel e^(-2 pi i n k / N), no scaling) of
// N = 2^log2n points, 0 <= log2n <= 15, radix-2 decimation in time with the
// twiddle steps from FftCos / FftNegSin. Needs InitTables.
void Fft(TComplex* x, int log2n);

// Fft of the whole TransformBuffer.
void TransformBlock();

// Turns the loaded sample into an instrument (SlotCount values in Spectrum,
// and its main slot), silences the slots below the noise threshold and
// releases the sample. The caller puts the result into effect.
void AnalyseSample(float* Spectrum, int32_t& MainSlotOut);

}  // namespace waves
