#include "engine/analysis.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "engine/sample_import.h"
#include "engine/tables.h"
#include "settings/settings_store.h"

namespace waves {

TComplex TransformBuffer[TransformSize];
int32_t LowBin = 0;
int32_t HighBin = 0;

namespace {

// Sum over the analysed blocks of each bin's magnitude.
double BinSum[TransformSize];
// The new spectrum is built here and then stored slot by slot, so a render
// running meanwhile never reads a half-summed slot.
float NewSpectrum[SlotCount];
// The twiddles of one stage, each from the previous by the step factor.
double TwiddleRe[TransformSize / 2];
double TwiddleIm[TransformSize / 2];

// Overflow-safe |re + i im| in extended precision.
double Magnitude(const TComplex& c) {
  long double a = std::fabs(static_cast<long double>(c.Re));
  long double b = std::fabs(static_cast<long double>(c.Im));
  if (a < b) std::swap(a, b);
  if (a == 0.0L) return 0.0;
  const long double r = b / a;
  return static_cast<double>(a * std::sqrt(1.0L + r * r));
}

// Narrowing to single precision that stops at the largest float instead of
// leaving the float range, so an extreme recording cannot give an infinite slot.
float Narrow(double d) { return d > FLT_MAX ? FLT_MAX : static_cast<float>(d); }

void AnalyseBlock(int32_t start) {
  for (int n = 0; n < TransformSize; ++n)
    TransformBuffer[n] = {static_cast<double>(SampleBuffer[start + n]) * (1.0 / 32768.0), 0.0};
  TransformBlock();
  for (int32_t b = LowBin; b <= HighBin; ++b) BinSum[b] += Magnitude(TransformBuffer[b]);
}

}  // namespace

void Fft(TComplex* x, int log2n) {
  const int n = 1 << log2n;
  // Bit-reversal permutation, each pair swapped once.
  for (int i = 0, j = 0; i < n; ++i) {
    if (j > i) std::swap(x[i], x[j]);
    int bit = n >> 1;
    while (bit > 0 && (j & bit)) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
  }
  for (int h = 1; h < n; h <<= 1) {
    // w_m = w_(m-1) x step, w_0 = 1: the same recurrence a butterfly loop
    // over m would run, taken out so the groups can be walked in memory order.
    const double stepRe = FftCos[h];
    const double stepIm = FftNegSin[h];
    double wr = 1.0, wi = 0.0;
    for (int m = 0; m < h; ++m) {
      TwiddleRe[m] = wr;
      TwiddleIm[m] = wi;
      const double nr = wr * stepRe - wi * stepIm;
      wi = wr * stepIm + wi * stepRe;
      wr = nr;
    }
    for (int g0 = 0; g0 < n; g0 += 2 * h) {
      for (int m = 0; m < h; ++m) {
        TComplex& a = x[g0 + m];
        TComplex& b = x[g0 + m + h];
        const double tr = TwiddleRe[m] * b.Re - TwiddleIm[m] * b.Im;
        const double ti = TwiddleRe[m] * b.Im + TwiddleIm[m] * b.Re;
        b.Re = a.Re - tr;
        b.Im = a.Im - ti;
        a.Re = a.Re + tr;
        a.Im = a.Im + ti;
      }
    }
  }
}

void TransformBlock() { Fft(TransformBuffer, TransformLog2); }

void AnalyseSample(float* Spectrum, int32_t& MainSlotOut) {
  // The loader never leaves fewer frames than a block; anything else counts as no sample.
  const int32_t frames = SampleFrames >= MinSampleFrames ? SampleFrames : 0;

  // Bin range: from the bin of the lowest slot up to the bin of 12000 Hz.
  const float fs = SampleRateRatio * 48000.0f;
  const float high = std::nearbyint(393216000.0f / fs);
  HighBin = high > 32767.0f ? 32767 : static_cast<int32_t>(high);
  const float low = std::trunc(32768.0f * SlotFrequency[0] / fs);
  // Below 27.55 Hz every bin lies under the lowest slot; keep the range inside the transform.
  LowBin = low > static_cast<float>(HighBin) ? HighBin : static_cast<int32_t>(low);

  std::fill(std::begin(BinSum), std::end(BinSum), 0.0);
  int32_t start = 0;
  for (; start <= frames - TransformSize; start += TransformSize) AnalyseBlock(start);
  // A remainder of more than half a block is analysed as the last 32768 samples.
  if (frames - TransformSize / 2 > start) AnalyseBlock(frames - TransformSize);

  ReleaseSample();

  std::fill(std::begin(NewSpectrum), std::end(NewSpectrum), 0.0f);
  NewSpectrum[0] = Narrow(BinSum[LowBin]);
  NewSpectrum[SlotCount - 1] = Narrow(BinSum[HighBin]);
  // Each inner bin goes to the slot nearest its frequency; an exact tie goes down.
  int k = 1;
  for (int32_t b = LowBin + 1; b <= HighBin - 1; ++b) {
    const float f = static_cast<float>(b) * SampleRateRatio * 48000.0f * (1.0f / 32768.0f);
    while (f > SlotFrequency[k] && k < SlotCount - 1) ++k;
    const float t = (SlotFrequency[k] - f) / (SlotFrequency[k] - SlotFrequency[k - 1]);
    const int slot = t < 1.0f - t ? k : k - 1;
    NewSpectrum[slot] = Narrow(static_cast<double>(NewSpectrum[slot]) + BinSum[b]);
  }

  // The strongest slot is the main slot; the first of equal maxima wins.
  float maximum = 0.0f;
  int main = 0;
  for (int s = 0; s < SlotCount; ++s) {
    if (NewSpectrum[s] > maximum) {
      maximum = NewSpectrum[s];
      main = s;
    }
  }

  const float threshold = settings::NoiseThreshold();
  const float scale = maximum > 0.0f ? 1.0f / maximum : 0.0f;
  // A maximum so small that its reciprocal leaves the float range would turn
  // the silent slots into 0 x infinity; divide instead.
  const bool tiny = std::isinf(scale);
  for (int s = 0; s < SlotCount; ++s) {
    float v = tiny ? static_cast<float>(static_cast<double>(NewSpectrum[s]) / maximum) : scale * NewSpectrum[s];
    if (threshold > v) v = 0.0f;
    Spectrum[s] = v;
  }
  MainSlotOut = main;
}

}  // namespace waves
