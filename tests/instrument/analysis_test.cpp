// The transform, the spectrum analysis and the noise reduction.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <random>
#include <stdexcept>
#include <thread>

#include "engine/analysis.h"
#include "engine/noise_reduction.h"
#include "import_support.h"

using namespace importtest;
using waves::SlotCount;
using waves::SlotFrequency;

namespace {

using LComplex = std::complex<long double>;
// The L suffix keeps the digits beyond double precision. Without it the constant would be rounded
// to a double first, and the reference sums would be little more exact than the transform they
// judge.
constexpr long double kPi = 3.141592653589793238462643383279502884L;

// Plain DFT of one bin, the angle reduced exactly before the sine is taken.
LComplex DftBin(const std::vector<LComplex>& x, long k) {
  const long n = static_cast<long>(x.size());
  LComplex sum = 0;
  for (long i = 0; i < n; ++i) {
    // The turns are periodic in n, so dropping whole turns changes nothing but keeps the angle
    // small and its rounding error with it. With n = 8, i = 5 and k = 3 the product 15 becomes 7,
    // and the angle is -2 pi * 7 / 8.
    const long double angle = -2 * kPi * static_cast<long double>((i * k) % n) / n;
    sum += x[i] * LComplex(std::cos(angle), std::sin(angle));
  }
  return sum;
}

using TransformTest = ImportTest;

TEST_F(TransformTest, MatchesAPlainDftAtEverySizeUpTo1024) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Starts at log2n 0, a single point, whose transform is the point itself. The tolerance grows
  // with n because each output sums n terms: about 1e-9 at 1024 points.
  for (int log2n = 0; log2n <= 10; ++log2n) {
    const int n = 1 << log2n;
    std::vector<waves::TComplex> x(n);
    std::vector<LComplex> ref(n);
    for (int i = 0; i < n; ++i) {
      x[i] = {u(rng), u(rng)};
      ref[i] = LComplex(x[i].Re, x[i].Im);
    }
    waves::Fft(x.data(), log2n);
    for (int k = 0; k < n; ++k) {
      const LComplex want = DftBin(ref, k);
      ASSERT_NEAR(x[k].Re, static_cast<double>(want.real()), 1e-12 * n) << "n " << n << " bin " << k;
      ASSERT_NEAR(x[k].Im, static_cast<double>(want.imag()), 1e-12 * n) << "n " << n << " bin " << k;
    }
  }
}

TEST_F(TransformTest, FullSizeMatchesAPlainDftOnChosenBins) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<waves::TComplex> x(waves::TransformSize);
  std::vector<LComplex> ref(waves::TransformSize);
  for (int i = 0; i < waves::TransformSize; ++i) {
    x[i] = {u(rng), 0.0};
    ref[i] = x[i].Re;
  }
  waves::Fft(x.data(), waves::TransformLog2);
  // The plain DFT costs one pass over the input for each bin, so the full size is checked on 37
  // bins only: these 13, which take in both ends, the quarter and the middle with their
  // neighbours, and 24 drawn from a fixed seed.
  std::vector<long> bins = {0, 1, 2, 3, 18, 301, 8191, 8192, 16383, 16384, 16385, 32766, 32767};
  std::uniform_int_distribution<long> anyBin(0, waves::TransformSize - 1);
  for (int i = 0; i < 24; ++i) bins.push_back(anyBin(rng));
  for (long k : bins) {
    const LComplex want = DftBin(ref, k);
    EXPECT_NEAR(x[k].Re, static_cast<double>(want.real()), 1e-8) << k;
    EXPECT_NEAR(x[k].Im, static_cast<double>(want.imag()), 1e-8) << k;
  }
}

TEST_F(TransformTest, SizeBeyondTheTwiddleTablesIsRefusedAndTouchesNothing) {
  // Room for 2^16 points, so a transform that went ahead would stay in bounds
  // and show in the data.
  std::vector<waves::TComplex> x(1 << 16);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = {static_cast<double>(i % 17), 1.0};
  const std::vector<waves::TComplex> before = x;
  // Three ways to be out of range: a negative shift, the first size past the 2^15 that the tests
  // transform, and 31, where 1 << log2n no longer fits a positive int.
  for (int log2n : {-1, 16, 31}) {
    EXPECT_THROW(waves::Fft(x.data(), log2n), std::invalid_argument) << log2n;
    for (std::size_t i = 0; i < x.size(); ++i) {
      ASSERT_EQ(x[i].Re, before[i].Re) << log2n << " at " << i;
      ASSERT_EQ(x[i].Im, before[i].Im) << log2n << " at " << i;
    }
  }
}

TEST_F(TransformTest, CallsOnTwoThreadsAtOnceGiveTheResultsOfOneThread) {
  // Different sizes on the two threads, so any shared scratch would hold one
  // call's stage while the other reads it.
  auto input = [](int log2n, int seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<waves::TComplex> x(std::size_t{1} << log2n);
    for (auto& c : x) c = {u(rng), u(rng)};
    return x;
  };
  const int sizes[2] = {15, 12};
  std::vector<waves::TComplex> want[2];
  // The expected results are made before any thread starts. The same input through the same code
  // must give the same bits, so the threads compare with != and need no tolerance.
  for (int t = 0; t < 2; ++t) {
    want[t] = input(sizes[t], t);
    waves::Fft(want[t].data(), sizes[t]);
  }
  // Each thread counts in its own element and the totals are read only after both joins, so plain
  // ints are enough.
  int mismatches[2] = {0, 0};
  // Holds both threads at the start until both exist. Otherwise the first could finish much of its
  // work before the second was created, and the calls would hardly overlap.
  std::atomic<bool> go{false};
  auto run = [&](int t) {
    while (!go.load()) std::this_thread::yield();
    // Both threads get the same number of points, 12 * 32768 = 96 * 4096 = 393216, so they stay
    // busy for a similar time and overlap for most of it.
    for (int r = 0; r < (t == 0 ? 12 : 96); ++r) {
      std::vector<waves::TComplex> x = input(sizes[t], t);
      waves::Fft(x.data(), sizes[t]);
      for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i].Re != want[t][i].Re || x[i].Im != want[t][i].Im) ++mismatches[t];
    }
  };
  std::thread a(run, 0), b(run, 1);
  go.store(true);
  a.join();
  b.join();
  EXPECT_EQ(mismatches[0], 0);
  EXPECT_EQ(mismatches[1], 0);
}

class AnalysisTest : public ImportTest {
 protected:
  void Sample(int frames, double rate, const std::function<double(int)>& value) {
    std::vector<float> samples(frames);
    for (int i = 0; i < frames; ++i) samples[i] = static_cast<float>(value(i));
    // The analysis takes the rate as a ratio to 48000 Hz, so 44100 Hz is passed as 0.91875.
    analysis.SetSample(samples.data(), frames, static_cast<float>(rate / 48000.0));
  }
  // A sine that is periodic in every block: exactly bin `bin`.
  static double BinSine(int bin, int i, double amplitude = 10000.0) {
    // The phase is reduced as an integer before the sine, so frames i and i + 32768 get exactly
    // the same value however long the sample is. The cast to long comes before the product to keep
    // it from overflowing an int.
    return amplitude * std::sin(2 * std::numbers::pi * static_cast<double>((static_cast<long>(bin) * i) % 32768) / 32768.0);
  }
  static int NearestSlot(double f) {
    int best = 0;
    for (int s = 1; s < SlotCount; ++s)
      if (std::fabs(SlotFrequency[s] - f) < std::fabs(SlotFrequency[best] - f)) best = s;
    return best;
  }
  std::vector<int> NonZeroSlots() const {
    std::vector<int> slots;
    for (int s = 0; s < SlotCount; ++s)
      if (spectrum[s] != 0.0f) slots.push_back(s);
    return slots;
  }
};

TEST_F(AnalysisTest, BinRangeFollowsTheSampleRate) {
  // The high bins lie nearest 12000 Hz: 12000 * 32768 / 44100 is 8916.46, hence 8916, and at 22050
  // Hz it is 17832.93, hence 17833. At 11025 Hz and below that would pass the last bin, so it
  // stops at 32767. At 1 Hz the low bin stops there too, which leaves a range of one bin.
  const struct {
    double rate;
    int low, high;
  } cases[] = {{48000, 18, 8192},  {44100, 20, 8916},   {96000, 9, 4096},   {22050, 40, 17833},
               {16000, 56, 24576}, {8000, 112, 32767}, {11025, 81, 32767}, {1, 32767, 32767}};
  for (const auto& c : cases) {
    Sample(32768, c.rate, [](int i) { return i % 7; });
    Analyse();
    EXPECT_EQ(analysis.LowBin(), c.low) << c.rate;
    EXPECT_EQ(analysis.HighBin(), c.high) << c.rate;
  }
}

// A remainder counts only when it is longer than half a block. 49152 frames leave exactly 16384
// and are ignored, while 49153 leave 16385 and add a block that ends on the last frame and
// overlaps the one before it.
TEST_F(AnalysisTest, WholeBlocksAndTheTailBlock) {
  // The signal lies only in the frames from `from` on: it is heard exactly
  // when some analysed block reaches into them.
  const struct {
    int frames, from;
    bool heard;
  } cases[] = {
      {32768, 0, true},          {32768, 32767, true},      {40000, 32768, false},  // 7232 left: ignored
      {49152, 32768, false},     {49153, 49152, true},      {50000, 49999, true},   // tail 17232..49999
      {98304, 65536, true},      {81920, 65536, false},     {655360, 622592, true},
  };
  for (const auto& c : cases) {
    // The offset of 1000 matters where a single frame carries the signal. At frame 49152 the sine
    // has run exactly 1500 periods and is zero, so without the offset that case would be silent
    // even though the tail block is read.
    Sample(c.frames, 48000, [&](int i) { return i >= c.from ? BinSine(1000, i) + 1000 : 0.0; });
    Analyse();
    EXPECT_EQ(!NonZeroSlots().empty(), c.heard) << c.frames << " from " << c.from;
    EXPECT_EQ(analysis.SampleFrames(), 0) << "the sample is released";
  }
}

TEST_F(AnalysisTest, SineAtABinFrequencyGivesOneSlotAtFullScale) {
  const struct {
    double rate;
    int bin;
  } cases[] = {{48000, 301}, {48000, 40}, {48000, 5000}, {48000, 8000}, {44100, 2000}, {96000, 3000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, bin " << c.bin);
    // Two whole blocks and a tail of 20000 frames, long enough to be analysed. The tail block
    // starts at frame 52768, at another phase of the sine, which must not spread it to other
    // slots.
    Sample(65536 + 20000, c.rate, [&](int i) { return BinSine(c.bin, i); });
    Analyse();
    const int slot = NearestSlot(c.bin * c.rate / 32768.0);
    EXPECT_EQ(NonZeroSlots(), std::vector<int>{slot});
    EXPECT_NEAR(spectrum[slot], 1.0f, 1e-6f);
    EXPECT_EQ(mainSlot, slot);
  }
}

TEST_F(AnalysisTest, BelowHalfTheHighRateTheMirroredBinsAreReadToo) {
  // At 22050 Hz bins up to 17833 are read: bin 32768 - b mirrors bin b.
  Sample(32768, 22050, [](int i) { return BinSine(16000, i); });
  Analyse();
  // Bin 16000 lies at 10766.6 Hz and its mirror 16768 at 11283.4 Hz, both under the upper limit. A
  // real signal has equal magnitude in both, so both reach full scale.
  const int low = NearestSlot(16000 * 22050.0 / 32768);
  const int mirror = NearestSlot(16768 * 22050.0 / 32768);
  ASSERT_LT(low, mirror);
  EXPECT_EQ(NonZeroSlots(), (std::vector<int>{low, mirror}));
  EXPECT_NEAR(spectrum[low], 1.0f, 1e-6f);
  EXPECT_NEAR(spectrum[mirror], 1.0f, 1e-6f);
}

TEST_F(AnalysisTest, EqualMaximaGiveTheLowestSlot) {
  // An impulse has the same magnitude in every bin, so slots that collect
  // the same number of bins hold exactly equal sums.
  Sample(32768, 48000, [](int i) { return i == 0 ? 30000.0 : 0.0; });
  Analyse();
  float top = 0;
  for (int s = 0; s < SlotCount; ++s) top = std::max(top, spectrum[s]);
  std::vector<int> atTop;
  for (int s = 0; s < SlotCount; ++s)
    if (spectrum[s] == top) atTop.push_back(s);
  // Without at least two slots at the top there is no tie, and the check of the main slot would
  // prove nothing about which one wins.
  ASSERT_GE(atTop.size(), 2u);
  EXPECT_EQ(mainSlot, atTop.front());
}

TEST_F(AnalysisTest, BinHalfwayBetweenTwoSlotsGoesToTheLowerOne) {
  // At 12172 Hz bin 105 is 39.0033 Hz, in single precision exactly halfway
  // between slots 234 and 235 (no common rate has such a bin).
  const double rate = 12172;
  const int bin = 105;
  const float ratio = static_cast<float>(rate / 48000.0);
  // Computed in float and in this order because the tie exists only after these roundings. The
  // assertion below stops the test if a change to the slot table or the formula removes the tie.
  const float f = static_cast<float>(bin) * ratio * 48000.0f * (1.0f / 32768.0f);
  ASSERT_EQ((SlotFrequency[235] - f) / (SlotFrequency[235] - SlotFrequency[234]), 0.5f);
  Sample(32768, rate, [&](int i) { return BinSine(bin, i); });
  Analyse();
  EXPECT_EQ(NonZeroSlots(), std::vector<int>{234});
  EXPECT_EQ(mainSlot, 234);
}

TEST_F(AnalysisTest, NoiseThresholdKeepsSlotsAtOrAboveIt) {
  // A second partial at 1 % of the first.
  auto twoPartials = [](int i) { return BinSine(3000, i) + BinSine(6000, i, 100.0); };
  const int strong = NearestSlot(3000 * 48000.0 / 32768);
  const int weak = NearestSlot(6000 * 48000.0 / 32768);
  const struct {
    int position;
    std::vector<int> kept;
  } cases[] = {{5, {strong, weak}}, {9, {strong, weak}}, {11, {strong}}, {50, {strong}}};
  for (const auto& c : cases) {
    // The threshold is the position divided by 1000 and must be set before Analyse. Positions 5
    // and 9 give 0.005 and 0.009, below the weak partial's 0.01, and 11 gives 0.011, above it.
    // Position 10 is left out, since rounding would decide it.
    Settings.SetPosition(settings::NoiseReduction, c.position);
    Sample(32768, 48000, twoPartials);
    Analyse();
    EXPECT_EQ(NonZeroSlots(), c.kept) << c.position;
    EXPECT_EQ(mainSlot, strong);
  }
  EXPECT_NEAR(spectrum[strong], 1.0f, 1e-6f);
}

TEST_F(AnalysisTest, SilenceAndExtremeSamplesGiveAFiniteSpectrum) {
  // The instrument the program plays is left to the caller.
  E->SetSpectrum(100, 0.5f);
  E->SetMainSlot(77);
  const struct {
    const char* name;
    std::function<double(int)> value;
    bool silent;
  } cases[] = {
      {"silence", [](int) { return 0.0; }, true},
      // Its slot sums beyond the float range.
      {"sine at the largest float", [](int i) { return FLT_MAX * BinSine(1000, i, 1.0); }, false},
      // So faint that the strongest slot's reciprocal is beyond the float range.
      {"faintest impulses", [](int i) { return i % 32768 ? 0.0 : 1e-37; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever the outputs held before is overwritten.
    std::fill(std::begin(spectrum), std::end(spectrum), NAN);
    mainSlot = -1;
    Sample(655360, 48000, c.value);
    Analyse();
    for (int s = 0; s < SlotCount; ++s) {
      // A NaN fails both comparisons, so this range check also catches a division by a zero or
      // infinite maximum and any slot still holding the fill value.
      const float v = spectrum[s];
      ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << s << ": " << v;
    }
    EXPECT_EQ(NonZeroSlots().empty(), c.silent);
    if (c.silent)
      EXPECT_EQ(mainSlot, 0);
    else
      EXPECT_NEAR(spectrum[mainSlot], 1.0f, 1e-5f);
  }
  EXPECT_EQ(E->SpectrumValue(100), 0.5f);
  EXPECT_EQ(E->MainSlot(), 77);
}

using NoiseReductionTest = ImportTest;

// The value itself is compared, not its magnitude, so -0.3 is silenced although it is strong. A
// value equal to the threshold is kept: position 2 means 0.002, which keeps 0.002f and clears
// 0.0019f.
TEST_F(NoiseReductionTest, SilencesOnlySlotsBelowTheThreshold) {
  const struct {
    int position;
    float value;
    bool kept;
  } cases[] = {{2, 0.0019f, false}, {2, 0.002f, true},  {2, 0.5f, true},     {2, 0.0f, true},
               {2, -0.3f, false},   {50, 0.0499f, false}, {50, 0.05f, true}, {1, 0.0009f, false},
               {1, 0.001f, true}};
  for (const auto& c : cases) {
    ResetEngine();
    Settings.SetPosition(settings::NoiseReduction, c.position);
    // A drawn instrument whose strongest slot is weak: nothing is rescaled.
    E->SetSpectrum(10, 0.01f);
    E->SetSpectrum(2000, c.value);
    E->SetMainSlot(2000);
    waves::ReduceNoise(*E, Settings.NoiseThreshold());
    const float expected = c.kept ? c.value : 0.0f;
    EXPECT_EQ(E->SpectrumValue(2000), expected) << c.position << " " << c.value;
    EXPECT_EQ(E->SpectrumValue(10), c.position <= 10 ? 0.01f : 0.0f);
    // The main slot stays where it was even when its own value has just been silenced.
    EXPECT_EQ(E->MainSlot(), 2000);
  }
}

}  // namespace
