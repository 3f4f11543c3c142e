/*
 * Checks the global tables the engine reads: slot frequencies and lengths, the sine bank, note
 * names and FFT factors. Expected values are literals or follow from cycles x 48000 / (4 x
 * groups), the rule that ties SlotFrequency, SlotLastGroup and SineTable together. The arrays
 * outlive each test, so the test that plants a marker restores it, and the one that rebuilds them
 * waits for the build to end.
 */
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine_fixture.h"

using namespace waves;

namespace {

// Comparing bit patterns is stricter than comparing floats, for which 0 and -0 are equal.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Sample k (in playing order) of slot s: stored backwards by group.
float PlayedSample(int s, int k) {
  const int len = SlotLastGroup[s] + 1;
  // In slot 0, with 871 groups, sample 5 is lane 1 of group 871 - 1 - 1 = 869.
  return SineTable[static_cast<size_t>(s) * TableGroups + (len - 1 - k / 4)].Lane[k % 4];
}

}  // namespace

using TablesTest = EngineTest;

TEST_F(TablesTest, TellingRowsOfTheBankHoldBitForBit) {
  struct Row {
    int slot, cycles, groups;
    float freq;
  };
  // For slot 0 the rule gives 2 x 48000 / (4 x 871) = 27.554535.
  const Row rows[] = {
      {0, 2, 871, 27.554535f},      {1, 2, 870, 27.586206f},     {164, 2, 683, 35.139091f},
      {1024, 10, 953, 125.918152f}, {1867, 37, 1010, 439.603973f}, {1868, 37, 1008, 440.476196f},
      {2048, 49, 1022, 575.342468f}, {3814, 674, 1023, 7906.158203f}, {4094, 1021, 1023, 11976.540039f},
      {4095, 1022, 1022, 12000.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.slot);
    EXPECT_EQ(SlotLastGroup[r.slot] + 1, r.groups);
    // The frequency is exactly cycles x 48000 / (4 x groups), rounded once.
    EXPECT_EQ(Bits(SlotFrequency[r.slot]),
              Bits(static_cast<float>(static_cast<double>(r.cycles * 48000) / (4.0 * r.groups))));
    EXPECT_EQ(Bits(SlotFrequency[r.slot]), Bits(r.freq));
  }
}

TEST_F(TablesTest, BankIsStrictlyIncreasingWithinItsStatedLimits) {
  int shortest = 4096, shortestSlot = -1;
  for (int s = 0; s < SlotCount; ++s) {
    const int len = SlotLastGroup[s] + 1;
    ASSERT_GE(len, 683);
    ASSERT_LE(len, 1023);
    // The strict comparison keeps the first slot of the shortest length, should several share it.
    if (len < shortest) shortest = len, shortestSlot = s;
    ASSERT_GE(E->SlotReadGroup()[s], 0);
    ASSERT_LE(E->SlotReadGroup()[s], SlotLastGroup[s]);
    if (s > 0) {
      // A ratio above 1 proves the order. Slots 1867 and 1868 give 440.476 / 439.604, about
      // 1.00198.
      const double ratio = double(SlotFrequency[s]) / SlotFrequency[s - 1];
      ASSERT_GT(ratio, 1.0005) << s;
      ASSERT_LT(ratio, 1.0029) << s;
    }
  }
  EXPECT_EQ(shortestSlot, 164);
  // Slots 0..164 hold 2 cycles, the next 194 hold 3.
  auto cycles = [](int s) { return std::lround(SlotFrequency[s] * 4.0 * (SlotLastGroup[s] + 1) / 48000); };
  // The lambda solves the frequency rule for cycles: 35.139091 x 4 x 683 / 48000 is 2 for slot
  // 164, and rounding removes the single-precision error. The slots with 3 cycles end at 164 + 194
  // = 358.
  EXPECT_EQ(cycles(164), 2);
  EXPECT_EQ(cycles(165), 3);
  EXPECT_EQ(cycles(358), 3);
  EXPECT_EQ(cycles(359), 4);
}

TEST_F(TablesTest, EveryTableIsAContinuousSineThatWrapsWithoutAStep) {
  for (int s : {0, 164, 1024, 1867, 3000, 4095}) {
    SCOPED_TRACE(s);
    const int len = SlotLastGroup[s] + 1;
    const int samples = 4 * len;
    const long cycles = std::lround(SlotFrequency[s] * 4.0 * len / 48000);
    float peak = 0;
    // Compare each sample (including the wrap back to sample 0) with the
    // ideal sine of a whole number of cycles; the phase is summed in single
    // precision, so it may drift by a few thousandths of a radian.
    for (int k = 0; k <= samples; ++k) {
      const float got = PlayedSample(s, k % samples);
      const double ideal = 100.0 * std::sin(2 * M_PI * cycles * double(k % samples) / samples);
      ASSERT_NEAR(got, ideal, 0.1) << "sample " << k;
      peak = std::max(peak, std::fabs(got));
    }
    EXPECT_GT(peak, 99.9f);
    EXPECT_LE(peak, 100.0f);
    // Groups past the table stay zero.
    for (int g = len; g < TableGroups; ++g)
      ASSERT_EQ(SineTable[static_cast<size_t>(s) * TableGroups + g].Lane[0], 0.0f);
  }
}

TEST_F(TablesTest, NoteNameAndFftTablesHoldTheirValues) {
  EXPECT_EQ(NoteFrequency[0], 27.5f);
  EXPECT_EQ(NoteFrequency[48], 440.0f);
  EXPECT_EQ(NoteFrequency[98], 7902.1328125f);
  EXPECT_STREQ(NoteName[0], "A0");
  EXPECT_STREQ(NoteName[3], "C1");
  EXPECT_STREQ(NoteName[48], "A4");
  EXPECT_STREQ(NoteName[97], "A#8");
  EXPECT_STREQ(NoteName[98], "B8");
  for (int n = 0; n < NoteCount; ++n) {
    static const char* pitch[] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
    // Names repeat every 12 notes from A, but the octave number changes at C: note 2 gives 11 / 12
    // = 0, so B0, and note 3 gives 12 / 12 = 1, so C1.
    EXPECT_EQ(std::string(NoteName[n]), std::string(pitch[n % 12]) + std::to_string((n + 9) / 12));
  }
  // Entry n belongs to the angle pi / n: cos(pi / 1) and -sin(pi / 2) are both -1. Entry 0 has no
  // such angle and holds 0.
  EXPECT_EQ(FftCos[1], -1.0);
  EXPECT_EQ(FftNegSin[2], -1.0);
  EXPECT_EQ(FftCos[0], 0.0);
  EXPECT_EQ(FftNegSin[0], 0.0);
  // Pi is rounded, so this cosine is tiny but not zero; it must match the long double result
  // rounded to double.
  EXPECT_EQ(FftCos[2], static_cast<double>(std::cos(3.141592653589793238462643383279502884L / 2)));
  EXPECT_EQ(FftNegSin[32768], -FftSin[32768]);
}

TEST_F(TablesTest, AnyOtherSlotCountIsRefusedBeforeTheBankIsTouched) {
  const float before = SlotFrequency[100];
  // No slot has a negative frequency, so this marker survives only if InitTables throws before it
  // writes the entry.
  SlotFrequency[100] = -1.0f;
  EXPECT_THROW(InitTables(4095), std::logic_error);
  EXPECT_THROW(InitTables(8192), std::logic_error);
  EXPECT_EQ(SlotFrequency[100], -1.0f);
  SlotFrequency[100] = before;
}

TEST_F(TablesTest, BuiltInTheBackgroundTheTablesAreTheSame) {
  auto hash = [] {
    uint64_t h = 1469598103934665603ull;
    const auto* p = reinterpret_cast<const uint32_t*>(SineTable);
    // The hash depends on word order and covers the unused groups after each table too, so a
    // changed or misplaced word shows without keeping a second copy of the bank.
    for (size_t i = 0; i < size_t(SlotCount) * TableGroups * 4; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
  };
  const uint64_t before = hash();
  const std::vector<float> freq(SlotFrequency, SlotFrequency + SlotCount);
  std::vector<int32_t> read(SlotCount), again(SlotCount);
  SeedPhases(read.data());
  StartInitTables(SlotCount);
  // The bank an engine needs is there on return; the sine tables follow.
  EXPECT_TRUE(BankBuilt());
  EXPECT_EQ(std::vector<float>(SlotFrequency, SlotFrequency + SlotCount), freq);
  // Seeding again before the wait shows that the phases need only the bank, not the finished sine
  // tables.
  SeedPhases(again.data());
  EXPECT_EQ(again, read);
  StartInitTables(SlotCount);  // while one runs: nothing
  // The hash below reads SineTable, which the background build may still be writing until this
  // returns.
  WaitTables();
  EXPECT_TRUE(TablesBuilt());
  EXPECT_EQ(hash(), before);
}
