// Smaller blocks keep the voices' timing: a note played the same way at
// every block length has the same envelope, give or take one small block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine_fixture.h"

namespace {

struct TScoreStep {
  int At;  // in 1024-frame blocks
  enum { On, Move, Off } Kind;
  float Frequency;
  float Volume;
};

// The note's life: an attack, a louder glide to a fifth above, a release.
const TScoreStep Score[] = {
    {0, TScoreStep::On, 440.0f, 0.5f},
    {12, TScoreStep::Move, 660.0f, 0.9f},
    {24, TScoreStep::Off, 0.0f, 0.0f},
};
constexpr int ScoreBlocks = 40;

// Plays the score with blocks of one length; returns the samples.
std::vector<int16_t> Play(waves::TEngine& e, int BlockFrames) {
  e.SetBlockFrames(BlockFrames);
  const int frames = e.BlockFrames();
  const int perStandard = waves::BlockSamples / frames;
  std::vector<int16_t> out;
  for (int block = 0; block < ScoreBlocks * perStandard; ++block) {
    if (block % perStandard == 0) {
      for (const TScoreStep& s : Score) {
        if (s.At * perStandard != block) continue;
        if (s.Kind == TScoreStep::On) e.NoteOn(1, s.Frequency, s.Volume);
        if (s.Kind == TScoreStep::Move) e.NoteMove(1, s.Frequency, s.Volume);
        if (s.Kind == TScoreStep::Off) e.NoteOff(1);
      }
    }
    e.RenderVoiceBlock();
    for (int i = 0; i < frames; ++i) out.push_back(e.OutputSample(i));
  }
  return out;
}

// Root mean square per 128-frame window.
std::vector<double> Envelope(const std::vector<int16_t>& x) {
  std::vector<double> env;
  for (std::size_t w = 0; w + 128 <= x.size(); w += 128) {
    double sum = 0;
    for (std::size_t i = w; i < w + 128; ++i) sum += double(x[i]) * x[i];
    env.push_back(std::sqrt(sum / 128));
  }
  return env;
}

class LatencyTest : public EngineTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A single partial on the main slot; an attack and a release of several
    // blocks, so a wrong time scale shows as a wrong slope.
    E->SetAttackBlocks(6);
    E->SetReleaseBlocks(10);
    E->SetSpectrum(waves::DefaultMainSlot, 1.0f);
  }
};

TEST_P(LatencyTest, SameEnvelopeAsStandardWithinOneSmallBlock) {
  const std::vector<double> standard = Envelope(Play(*E, 1024));
  auto small = std::make_unique<waves::TEngine>();
  small->SetSpectrum(waves::DefaultMainSlot, 1.0f);
  small->SetAttackBlocks(6);
  small->SetReleaseBlocks(10);
  const std::vector<double> other = Envelope(Play(*small, GetParam()));
  ASSERT_EQ(standard.size(), other.size());
  const double peak = *std::max_element(standard.begin(), standard.end());
  ASSERT_GT(peak, 1000.0);
  // Each window's level must be one the standard envelope passes through
  // within a small block (plus a window) either side, to 2 % of the peak.
  const int reach = GetParam() / 128 + 1;
  for (std::size_t w = 0; w < other.size(); ++w) {
    const std::size_t lo = w >= std::size_t(reach) ? w - reach : 0;
    const std::size_t hi = std::min(other.size() - 1, w + reach);
    const auto [mn, mx] = std::minmax_element(standard.begin() + lo, standard.begin() + hi + 1);
    EXPECT_GE(other[w], *mn - 0.02 * peak) << "window " << w;
    EXPECT_LE(other[w], *mx + 0.02 * peak) << "window " << w;
  }
  // And the release ends where it does at standard: silence from the same block on.
  EXPECT_EQ(other.back(), 0.0);
  EXPECT_EQ(standard.back(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(SmallBlocks, LatencyTest, ::testing::Values(256, 128),
                         [](const auto& info) { return std::to_string(info.param) + "Frames"; });

TEST_F(EngineTest, SwitchingBlockLengthKeepsASoundingVoicesTimeLeft) {
  E->SetAttackBlocks(8);
  NoteOn(1, 440.0f, 0.5f);
  EXPECT_EQ(E->Voice(0).AttackLeft, 8);
  E->SetBlockFrames(128);
  EXPECT_EQ(E->BlockFrames(), 128);
  EXPECT_EQ(E->Voice(0).AttackLeft, 64);
  E->SetBlockFrames(256);
  EXPECT_EQ(E->Voice(0).AttackLeft, 32);
}

}  // namespace
