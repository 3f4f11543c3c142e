// The surface with a tuning: with the chromatic scale at A4 = 440 Hz,
// strength 0 and 100 % play today's smooth and semitone surfaces bit for
// bit, for every column of many sizes and ranges, for the webcam's single
// precision positions and at every tie; and the lanes of a scale cover
// exactly the columns that round to their notes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/tables.h"
#include "tuning/glide.h"
#include "tuning/surface.h"

namespace {

struct TRange {
  int L, H;
};
// Odd and even lowest notes: ties go to the even position, not the even note.
const TRange Ranges[] = {{0, 98}, {24, 60}, {1, 97}, {47, 49}, {10, 11}, {33, 90}, {5, 94}, {0, 1}};

TEST(SurfaceTuning, ChromaticAt440IsTodaysSurfaceBitForBit) {
  const tuning::TTuning chromatic;
  int columns = 0;
  for (int W : {2, 3, 100, 640, 785, 1299, 1300, 1920, 3841}) {
    for (const TRange& range : Ranges) {
      SCOPED_TRACE(testing::Message() << "W " << W << " L " << range.L << " H " << range.H);
      // One contact dragged across the band, as the mouse would.
      tuning::TGlide smooth(0), semitone(100);
      for (int X = 0; X < W; ++X) {
        const double r = surface::RangePosition(X, W, range.L, range.H);
        const surface::TSurfacePitch p = surface::SurfacePitch(chromatic, r, range.L);
        const double t = X * 0.001;
        const float f0 = tuning::PlayedFrequency(smooth.Update(t, p.Raw, p.Target));
        const float f100 = tuning::PlayedFrequency(semitone.Update(t, p.Raw, p.Target));
        ASSERT_EQ(std::bit_cast<uint32_t>(f0), std::bit_cast<uint32_t>(surface::RangeFrequency(r, range.L, false)))
            << "X " << X;
        ASSERT_EQ(std::bit_cast<uint32_t>(f100), std::bit_cast<uint32_t>(surface::RangeFrequency(r, range.L, true)))
            << "X " << X;
        ++columns;
      }
    }
  }
  EXPECT_EQ(columns, 8 * (2 + 3 + 100 + 640 + 785 + 1299 + 1300 + 1920 + 3841));
}

TEST(SurfaceTuning, SnapsAsLlrintAtTiesAndAnywhere) {
  const tuning::TTuning chromatic;
  std::mt19937_64 random(20261215);
  for (const TRange& range : Ranges) {
    SCOPED_TRACE(testing::Message() << "L " << range.L);
    const int span = range.H - range.L;
    auto expectSnap = [&](double r) {
      ASSERT_EQ(chromatic.NearestPitch(range.L - 48, r), static_cast<double>(std::llrint(r) - 48 + range.L)) << r;
    };
    for (int k = 0; k < span; ++k) {
      const double tie = k + 0.5;
      expectSnap(tie);
      expectSnap(std::nextafter(tie, 0.0));
      expectSnap(std::nextafter(tie, 1e9));
      // The webcam's positions are single precision.
      const float tieF = static_cast<float>(k) + 0.5f;
      for (float x : {tieF, std::nextafter(tieF, 0.0f), std::nextafter(tieF, 1e9f)}) {
        expectSnap(x);
        ASSERT_EQ(chromatic.NearestPitch(range.L - 48, x), static_cast<double>(std::lrint(x) - 48 + range.L)) << x;
      }
    }
    std::uniform_real_distribution<double> position(0.0, span);
    for (int i = 0; i < 20000; ++i) expectSnap(position(random));
  }
}

tuning::TScale Parsed(const char* Text) {
  tuning::TScale s;
  tuning::TReadError error;
  EXPECT_TRUE(tuning::ParseScale(Text, s, error)) << error.Text();
  return s;
}

TEST(SurfaceTuning, LanesCoverTheColumnsThatRoundToThem) {
  tuning::TScale major;
  ASSERT_TRUE(tuning::BuiltinScale("major", major));
  const struct {
    const char* Name;
    tuning::TTuning Tuning;
  } tunings[] = {
      {"chromatic", {}},
      {"D major at 415 Hz", {major, std::nullopt, 62, 415.0}},
      {"just major", {Parsed("Just\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n"), std::nullopt, 60}},
      {"Bohlen-Pierce", {Parsed("BP\n13\n27/25\n25/21\n9/7\n7/5\n75/49\n5/3\n9/5\n49/25\n15/7\n7/3\n63/25\n25/9\n3/1\n"),
                         std::nullopt, 69}},
  };
  for (const auto& [name, t] : tunings) {
    for (const auto& [W, L, H] : {std::tuple{1300, 0, 98}, std::tuple{640, 24, 60}}) {
      SCOPED_TRACE(testing::Message() << name << " W " << W << " L " << L << " H " << H);
      const std::vector<surface::TLane> lanes = surface::ScaleLanes(t, W, L, H);
      ASSERT_GT(lanes.size(), 10u);
      for (std::size_t i = 0; i < lanes.size(); ++i) {
        const double r = lanes[i].Note.Pitch - (L - 48);
        EXPECT_GE(r, 0.0);
        EXPECT_LE(r, H - L);
        EXPECT_NEAR(lanes[i].X, r * (W - 1) / (H - L), 1e-9);
        EXPECT_LE(lanes[i].X1, lanes[i].X);
        EXPECT_GE(lanes[i].X2, lanes[i].X);
        if (i > 0) {
          EXPECT_EQ(lanes[i].X1, lanes[i - 1].X2) << "lanes meet edge to edge";
        }
      }
      // Every column inside the lanes plays its lane's note when snapped.
      std::size_t lane = 0;
      for (int X = std::max(0, lanes.front().X1); X < std::min(W, lanes.back().X2); ++X) {
        while (lanes[lane].X2 <= X) ++lane;
        const double snapped = t.NearestPitch(L - 48, surface::RangePosition(X, W, L, H));
        ASSERT_EQ(snapped, lanes[lane].Note.Pitch) << "X " << X;
      }
    }
  }

  // The chromatic lanes at the design size: the note table's names, C the root.
  const std::vector<surface::TLane> lanes = surface::ScaleLanes(tuning::TTuning(), 1300, 0, 98);
  ASSERT_EQ(lanes.size(), 99u);
  for (int n = 0; n < 99; ++n) {
    EXPECT_EQ(lanes[n].Note.Name, waves::NoteName[n]);
    EXPECT_EQ(lanes[n].Note.IsRoot, std::string(waves::NoteName[n]).rfind("C", 0) == 0 &&
                                        std::string(waves::NoteName[n])[1] != '#')
        << waves::NoteName[n];
    EXPECT_EQ(lanes[n].Note.Hz, tuning::PitchHz(n - 48));
  }
  EXPECT_TRUE(surface::ScaleLanes(tuning::TTuning(), 1300, 50, 50).empty());
}

}  // namespace
