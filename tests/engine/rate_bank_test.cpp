// The banks for sample rates other than 48 kHz: every slot plays the
// frequency it has at 48 kHz within a cent, measured in the engine's own
// output; each table is whole cycles that close without a step; times last
// the same milliseconds; and the 48 kHz bank is the shared tables themselves.
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "engine_fixture.h"
#include "support/tone.h"

using namespace waves;

namespace {

constexpr int kRates[] = {44100, 88200, 96000};

double Cents(double Got, double Want) { return 1200.0 * std::log2(Got / Want); }

using RateBankTest = EngineTest;

TEST_F(RateBankTest, The48kHzBankIsTheSharedTables) {
  const TRateBank& b = RateBank(SampleRate);
  EXPECT_EQ(b.Rate, 48000);
  EXPECT_EQ(b.Tables, SineTable);
  EXPECT_EQ(b.Stride, TableGroups);
  EXPECT_EQ(b.LastGroup, SlotLastGroup);
  for (int s = 0; s < SlotCount; ++s)
    ASSERT_EQ(static_cast<float>(b.Cycles[s] * 48000.0 / (4.0 * (SlotLastGroup[s] + 1))), SlotFrequency[s]) << s;
  EXPECT_EQ(&E->Bank(), &b);
  EXPECT_EQ(&RateBank(44100), &RateBank(44100));  // built once, then shared
  EXPECT_THROW(RateBank(22050), std::invalid_argument);
  EXPECT_THROW(RateBank(400000), std::invalid_argument);
}

// Every slot's table plays within a cent of its 48 kHz frequency, and is a
// sine of whole cycles that runs on across its wrap without a step.
TEST_F(RateBankTest, EverySlotIsWholeCyclesWithinACentOfItsFrequency) {
  for (int rate : kRates) {
    SCOPED_TRACE(rate);
    const TRateBank& b = RateBank(rate);
    ASSERT_EQ(b.Rate, rate);
    double worst = 0;
    int worstSlot = -1;
    for (int s = 0; s < SlotCount; ++s) {
      const int groups = b.LastGroup[s] + 1;
      ASSERT_GE(groups, BlockSamples);
      ASSERT_LT(groups, b.Stride);
      const double cents = std::fabs(Cents(b.Cycles[s] * double(rate) / (4.0 * groups), SlotFrequency[s]));
      if (cents > worst) worst = cents, worstSlot = s;
    }
    EXPECT_LT(worst, 1.0) << "slot " << worstSlot;
    std::printf("%d Hz: worst slot %d, %.4f cent\n", rate, worstSlot, worst);
    for (int s : {0, 164, 1867, 4095}) {
      SCOPED_TRACE(s);
      const int samples = 4 * (b.LastGroup[s] + 1);
      const TFloat4* table = b.Tables + static_cast<std::size_t>(s) * b.Stride;
      auto played = [&](int k) { return table[b.LastGroup[s] - k / 4].Lane[k % 4]; };
      for (int k = 0; k <= samples; ++k) {
        const double ideal = 100.0 * std::sin(2 * M_PI * b.Cycles[s] * double(k % samples) / samples);
        ASSERT_NEAR(played(k % samples), ideal, 1e-4) << "sample " << k;
      }
      for (int g = samples / 4; g < b.Stride; ++g) ASSERT_EQ(table[g].Lane[0], 0.0f);
    }
  }
}

// The engine's own output at each rate (48 kHz too, the measure's own
// check): one slot sounding, its pitch from the samples against the slot's
// frequency.
TEST_F(RateBankTest, ASlotSoundsAtItsPitchAtEveryRate) {
  for (int rate : {48000, 44100, 88200, 96000}) {
    TEngine e(RateBank(rate));
    e.SetSingleRange(true);
    for (int s : {0, 700, 1867, 3000, 4095}) {
      SCOPED_TRACE(::testing::Message() << rate << " Hz, slot " << s);
      e.ClearSpectrum();
      e.SetSpectrum(s, 1.0f);
      e.SetMasterGain(100.0f);
      e.Restart();  // not what the last slot left rendered ahead
      std::vector<int16_t> out(rate);  // a second
      e.Render(out.data(), rate, TRenderMode::Static);
      const double cents = Cents(testtone::Frequency(out.data(), 0, out.size(), rate), SlotFrequency[s]);
      EXPECT_LT(std::fabs(cents), 1.0);
      std::printf("%d Hz, slot %4d (%9.3f Hz): %+.4f cent\n", rate, s, SlotFrequency[s], cents);
    }
  }
}

// A time set in 48 kHz blocks lasts as long at any rate, to within half a
// block; at 48 kHz it is exactly what it was.
TEST_F(RateBankTest, TimesLastTheSameMillisecondsAtEveryRate) {
  for (int blocks : {1, 2, 7, 25, 200}) {
    EXPECT_EQ(E->BlocksFor(blocks), blocks);
    for (int frames : {512, 128}) {
      E->SetBlockFrames(frames);
      EXPECT_EQ(E->BlocksFor(blocks), blocks * 1024 / frames);
    }
    E->SetBlockFrames(1024);
    for (int rate : kRates) {
      TEngine e(RateBank(rate));
      const double want = blocks * 1024.0 / 48000.0;
      const double got = e.BlocksFor(blocks) * 1024.0 / rate;
      EXPECT_LE(std::fabs(got - want), 0.5 * 1024.0 / rate) << rate << " Hz, " << blocks << " blocks";
    }
  }
  // A note's attack at 96 kHz takes twice the blocks, so as many milliseconds.
  TEngine e(RateBank(96000));
  e.SetSpectrum(DefaultMainSlot, 1.0f);
  e.SetAttackBlocks(5);
  e.NoteOn(1, SlotFrequency[DefaultMainSlot], 1.0f);
  int rampBlocks = 0;
  for (; rampBlocks < 100; ++rampBlocks) {
    e.RenderVoiceBlock();
    if (e.Voice(0).State == vsHold) break;
  }
  EXPECT_EQ(rampBlocks + 1, 10);
}

}  // namespace
