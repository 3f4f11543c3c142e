#include "engine/analysis.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace waves {

namespace {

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

// Twiddles are produced this many at a time on the stack: enough to walk each
// group's run of butterflies in memory order, small enough for any thread.
constexpr int TwiddleRun = 256;

}  // namespace

void Fft(TComplex* x, int log2n) {
  if (log2n < 0 || log2n > TransformLog2) throw std::invalid_argument("Fft: log2n must lie in 0..15");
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
  double twRe[TwiddleRun];
  double twIm[TwiddleRun];
  for (int h = 1; h < n; h <<= 1) {
    // w_m = w_(m-1) x step, w_0 = 1: the recurrence a butterfly loop over m
    // would run, continued run by run so the groups are walked in memory order.
    const double stepRe = FftCos[h];
    const double stepIm = FftNegSin[h];
    double wr = 1.0, wi = 0.0;
    for (int m0 = 0; m0 < h; m0 += TwiddleRun) {
      const int run = std::min(TwiddleRun, h - m0);
      for (int m = 0; m < run; ++m) {
        twRe[m] = wr;
        twIm[m] = wi;
        const double nr = wr * stepRe - wi * stepIm;
        wi = wr * stepIm + wi * stepRe;
        wr = nr;
      }
      for (int g0 = m0; g0 < n; g0 += 2 * h) {
        for (int m = 0; m < run; ++m) {
          TComplex& a = x[g0 + m];
          TComplex& b = x[g0 + m + h];
          const double tr = twRe[m] * b.Re - twIm[m] * b.Im;
          const double ti = twRe[m] * b.Im + twIm[m] * b.Re;
          b.Re = a.Re - tr;
          b.Im = a.Im - ti;
          a.Re = a.Re + tr;
          a.Im = a.Im + ti;
        }
      }
    }
  }
}

TSampleAnalysis::TSampleAnalysis()
    : FTransformBuffer(new TComplex[TransformSize]()), FBinSum(new double[TransformSize]()) {}

TSampleAnalysis::~TSampleAnalysis() = default;

void TSampleAnalysis::AnalyseBlock(int32_t Start) {
  TComplex* x = FTransformBuffer.get();
  for (int n = 0; n < TransformSize; ++n) x[n] = {static_cast<double>(FSample[Start + n]) * (1.0 / 32768.0), 0.0};
  Fft(x, TransformLog2);
  for (int32_t b = FLowBin; b <= FHighBin; ++b) FBinSum[b] += Magnitude(x[b]);
}

void TSampleAnalysis::AnalyseSample(float NoiseThreshold, float (&Spectrum)[SlotCount], int32_t& MainSlot) {
  // The loader never leaves fewer frames than a block; anything else counts as no sample.
  const int32_t frames = FSample && FSampleFrames >= MinSampleFrames ? FSampleFrames : 0;

  // Bin range: from the bin of the lowest slot up to the bin of 12000 Hz.
  const float fs = FSampleRateRatio * 48000.0f;
  const float high = std::nearbyint(393216000.0f / fs);
  FHighBin = high > 32767.0f ? 32767 : static_cast<int32_t>(high);
  const float low = std::trunc(32768.0f * SlotFrequency[0] / fs);
  // Below 27.55 Hz every bin lies under the lowest slot; keep the range inside the transform.
  FLowBin = low > static_cast<float>(FHighBin) ? FHighBin : static_cast<int32_t>(low);

  std::fill(FBinSum.get(), FBinSum.get() + TransformSize, 0.0);
  int32_t start = 0;
  for (; start <= frames - TransformSize; start += TransformSize) AnalyseBlock(start);
  // A remainder of more than half a block is analysed as the last 32768 samples.
  if (frames - TransformSize / 2 > start) AnalyseBlock(frames - TransformSize);

  ReleaseSample();

  std::fill(std::begin(Spectrum), std::end(Spectrum), 0.0f);
  Spectrum[0] = Narrow(FBinSum[FLowBin]);
  Spectrum[SlotCount - 1] = Narrow(FBinSum[FHighBin]);
  // Each inner bin goes to the slot nearest its frequency; an exact tie goes down.
  int k = 1;
  for (int32_t b = FLowBin + 1; b <= FHighBin - 1; ++b) {
    const float f = static_cast<float>(b) * FSampleRateRatio * 48000.0f * (1.0f / 32768.0f);
    while (f > SlotFrequency[k] && k < SlotCount - 1) ++k;
    const float t = (SlotFrequency[k] - f) / (SlotFrequency[k] - SlotFrequency[k - 1]);
    const int slot = t < 1.0f - t ? k : k - 1;
    Spectrum[slot] = Narrow(static_cast<double>(Spectrum[slot]) + FBinSum[b]);
  }

  // The strongest slot is the main slot; the first of equal maxima wins.
  float maximum = 0.0f;
  int main = 0;
  for (int s = 0; s < SlotCount; ++s) {
    if (Spectrum[s] > maximum) {
      maximum = Spectrum[s];
      main = s;
    }
  }

  const float scale = maximum > 0.0f ? 1.0f / maximum : 0.0f;
  // A maximum so small that its reciprocal leaves the float range would turn
  // the silent slots into 0 x infinity; divide instead.
  const bool tiny = std::isinf(scale);
  for (int s = 0; s < SlotCount; ++s) {
    float v = tiny ? static_cast<float>(static_cast<double>(Spectrum[s]) / maximum) : scale * Spectrum[s];
    if (NoiseThreshold > v) v = 0.0f;
    Spectrum[s] = v;
  }
  MainSlot = main;
}

}  // namespace waves
