// The motion tracker on synthetic frames handed straight to the frame event.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "webcam/webcam_tracker.h"
#include "settings/settings_store.h"

using webcam::TWebcamEvent;
constexpr auto NoteOn = TWebcamEvent::NoteOn;
constexpr auto NoteMove = TWebcamEvent::NoteMove;
constexpr auto NoteOff = TWebcamEvent::NoteOff;

namespace {

// A 24-bit picture, rows top down, with optional padding at the row ends.
struct TClip {
  int W;
  int H;
  int Stride;
  std::vector<uint8_t> Px;
  TClip(int W_, int H_, uint8_t Fill = 0, int Pad = 0)
      : W(W_), H(H_), Stride(W_ * 3 + Pad), Px(static_cast<size_t>(Stride) * H_, Fill) {}
  void Set(int Row, int Col, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = &Px[static_cast<size_t>(Row) * Stride + Col * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
  }
  // Columns Col .. Col + Len - 1 of Row to grey Value.
  TClip& Run(int Row, int Col, int Len, uint8_t Value = 255) {
    for (int k = Col; k < Col + Len; ++k) Set(Row, k, Value, Value, Value);
    return *this;
  }
  platform::TVideoFrame Frame() const { return {Px.data(), W, H, Stride}; }
};

// 440 * 2^((n - 48) / 12), the pitch of a (fractional) note index.
double NoteHz(double n) { return 440.0 * std::pow(2.0, (n - 48.0) / 12.0); }

class TrackerTest : public ::testing::Test {
 protected:
  void SetUp() override { Settings.ResetDefaults(); }
  settings::TSettings Settings;

  void Feed(const TClip& c) { Tracker.Frame(c.Frame()); }
  // A still picture, then the same with a change: one detection candidate.
  void Change(const TClip& Before, const TClip& After) {
    Feed(Before);
    Feed(After);
  }
  // Puts the smoothed position where a detection will pass the jump gate.
  void AimAt(uint32_t P, uint32_t Row) {
    Tracker.WebcamSmoothX = P;
    Tracker.WebcamSmoothRow = Row;
  }

  std::vector<TWebcamEvent> Posted;
  webcam::TWebcamTracker Tracker{Settings, [this](TWebcamEvent m) { Posted.push_back(m); }};
};

// ---- Pixel threshold -----------------------------------------------------

struct TThresholdCase {
  int Sensitivity;
  int dR, dG, dB;  // change of each byte against a grey of 128
  bool Changed;
};

class TrackerThresholdTest : public TrackerTest, public ::testing::WithParamInterface<TThresholdCase> {};

TEST_P(TrackerThresholdTest, PixelChangesAtThreshold) {
  const TThresholdCase& c = GetParam();
  Settings.SetPosition(settings::WebcamSensitivity, c.Sensitivity);
  // A run of three such pixels counts its third: P = 64 - 12 + 1 = 53.
  TClip before(64, 48, 128), after(64, 48, 128);
  for (int k = 10; k < 13; ++k) after.Set(5, k, 128 + c.dR, 128 + c.dG, 128 + c.dB);
  Feed(before);  // against the black start picture: discarded
  ASSERT_TRUE(Posted.empty());
  AimAt(53, 5);
  Feed(after);
  EXPECT_EQ(Posted, c.Changed ? std::vector<TWebcamEvent>{NoteOn} : std::vector<TWebcamEvent>{});
}

INSTANTIATE_TEST_SUITE_P(Sensitivities, TrackerThresholdTest,
                         ::testing::Values(TThresholdCase{650, 39, 39, 39, true},    // d = 117 = t
                                           TThresholdCase{650, 39, 39, 38, false},   // d = 116
                                           TThresholdCase{650, -39, 39, -39, true},  // darker counts too
                                           TThresholdCase{750, 6, 6, 5, true},       // t = 17
                                           TThresholdCase{750, 6, 5, 5, false},
                                           TThresholdCase{450, 106, 106, 105, true},  // t = 317
                                           TThresholdCase{450, -106, 105, 105, false}));

// ---- Runs, position, discard ---------------------------------------------

TEST_F(TrackerTest, RunsOfOneOrTwoCountNothing) {
  TClip before(640, 480), after(640, 480);
  after.Run(20, 100, 1).Run(20, 200, 2).Run(20, 300, 2).Run(20, 639, 1);
  Change(before, after);
  EXPECT_TRUE(Posted.empty());
  // No detection: the smoothing did not run either.
  EXPECT_EQ(Tracker.WebcamSmoothX, 0u);
  EXPECT_EQ(Tracker.WebcamSmoothRow, 0u);
}

TEST_F(TrackerTest, ExampleRunOfFiveGivesPositionAndBothFrequencies) {
  for (bool standard : {false, true}) {
    SCOPED_TRACE(standard ? "standard tone range" : "smooth range");
    Settings.SetStandardToneRange(standard);
    webcam::TWebcamTracker tracker(Settings, [this](TWebcamEvent m) { Posted.push_back(m); });
    Posted.clear();
    // Columns 100..104 count 102, 103, 104: sum 538 + 537 + 536 = 1611,
    // P = 1611 div 3 + 1 = 538.
    TClip before(640, 480), after(640, 480);
    after.Run(100, 100, 5);
    tracker.Frame(before.Frame());
    tracker.WebcamSmoothX = 538;
    tracker.WebcamSmoothRow = 100;
    tracker.Frame(after.Frame());
    ASSERT_EQ(Posted, std::vector<TWebcamEvent>{NoteOn});
    EXPECT_FLOAT_EQ(tracker.WebcamXFraction, 538.0f / 639.0f);
    EXPECT_NEAR(tracker.WebcamXFraction, 0.84194, 1e-5);
    EXPECT_NEAR(tracker.WebcamVolume, 0.72826, 1e-5);
    EXPECT_NEAR(tracker.WebcamFrequency, standard ? 3322.44 : 3229.75, 0.01);
    // The smoothing ran with P = 538 (not 537 or 539).
    EXPECT_EQ(tracker.WebcamSmoothX, 538u);
    EXPECT_EQ(tracker.WebcamSmoothRow, 100u);
  }
}

TEST_F(TrackerTest, RunOfFourCountsTwoPixels) {
  // Columns 102 and 103 count: Pf = (538 + 537) / 2 + 1 = 538.5.
  TClip before(640, 480), after(640, 480);
  after.Run(100, 100, 4);
  Feed(before);
  AimAt(538, 100);
  Feed(after);
  ASSERT_EQ(Posted.size(), 1u);
  EXPECT_FLOAT_EQ(Tracker.WebcamXFraction, 538.5f / 639.0f);
}

TEST_F(TrackerTest, RunsAtBothEdgesAndSeveralRunsInARow) {
  // Columns 0..2 count column 2 (638); columns 636..639 count 638 and 639
  // (2 and 1): sum 641 over 3 pixels, P = 214.
  TClip before(640, 480), after(640, 480);
  after.Run(50, 0, 3).Run(50, 636, 4);
  Feed(before);
  AimAt(214, 50);
  Feed(after);
  ASSERT_EQ(Posted.size(), 1u);
  EXPECT_FLOAT_EQ(Tracker.WebcamXFraction, static_cast<float>(641.0 / 3.0 + 1.0) / 639.0f);
}

TEST_F(TrackerTest, MoreThanHalfTheWidthCountedDiscardsTheFrame) {
  // A run of 323 counts 321 > 640 div 2: the frame is discarded, even the
  // detection further down is not seen and the smoothing stays put.
  TClip before(640, 480), after(640, 480);
  after.Run(10, 0, 323).Run(20, 300, 5);
  Feed(before);
  AimAt(300, 20);
  Feed(after);
  EXPECT_TRUE(Posted.empty());
  EXPECT_EQ(Tracker.WebcamSmoothX, 300u);
  EXPECT_EQ(Tracker.WebcamSmoothRow, 20u);

  // 320 counted is a detection: at row 10.
  TClip again(640, 480);
  again.Run(10, 0, 322);
  Tracker.WebcamSmoothRow = 10;
  const uint32_t P = (640 - 2 + 640 - 321) * 320 / 2 / 320 + 1;  // mean of 638 .. 319, plus one
  Tracker.WebcamSmoothX = P;
  Feed(before);  // a still frame in between: nothing changes
  ASSERT_TRUE(Posted.empty());
  Feed(again);
  EXPECT_EQ(Posted, std::vector<TWebcamEvent>{NoteOn});
}

TEST_F(TrackerTest, TopmostDetectionRowWinsOverAFlickeringRowBelow) {
  TClip before(640, 480), after(640, 480);
  after.Run(30, 200, 5).Run(40, 0, 640);
  Feed(before);
  AimAt(438, 30);  // 438, 437, 436 counted: mean 437, plus one
  Feed(after);
  EXPECT_EQ(Posted, std::vector<TWebcamEvent>{NoteOn});
}

// ---- Volume and silence zone ---------------------------------------------

TEST_F(TrackerTest, VolumeFollowsTheRowAboveTheSilenceZone) {
  struct {
    int Row;
    double Volume;
  } const cases[] = {{0, 1.0}, {100, 0.72826}, {367, 0.0027174}};
  EXPECT_EQ(webcam::SilenceRow(480), 368);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Row);
    const webcam::TWebcamValues v = webcam::WebcamValues(Settings, c.Row, 320.0f, 640, 480);
    EXPECT_NEAR(v.Volume, c.Volume, 5e-6);
  }
  // At row 367 through the whole path.
  TClip before(640, 480), after(640, 480);
  after.Run(367, 300, 5);
  Feed(before);
  AimAt(640 - 303 + 1, 367);
  Feed(after);
  ASSERT_EQ(Posted, std::vector<TWebcamEvent>{NoteOn});
  EXPECT_FLOAT_EQ(Tracker.WebcamVolume, static_cast<float>(1.0 / 368.0));
}

TEST_F(TrackerTest, SilenceZoneEndsASoundingNoteAndStartsNone) {
  TClip still(640, 480), play(640, 480), silence(640, 480);
  play.Run(360, 300, 5);
  silence.Run(368, 300, 5);
  const uint32_t P = 640 - 303 + 1;

  // Silent: a detection in the zone does nothing.
  Feed(still);
  AimAt(P, 368);
  Feed(silence);
  EXPECT_TRUE(Posted.empty());
  EXPECT_FALSE(Tracker.WebcamNoteSounding);

  // Into the play zone: the note starts, then moves.
  Feed(play);
  Feed(still);
  // Out to the silence zone: it ends.
  Feed(silence);
  EXPECT_EQ(Posted, (std::vector<TWebcamEvent>{NoteOn, NoteMove, NoteOff}));
  EXPECT_FALSE(Tracker.WebcamNoteSounding);
  // Volumes went with the play zone's row 360: Z - 360 = 8 of 368.
  EXPECT_FLOAT_EQ(Tracker.WebcamVolume, static_cast<float>(8.0 / 368.0));
}

// ---- Frequencies ---------------------------------------------------------

TEST_F(TrackerTest, FrequencyFollowsThePlayingRangeInBothModes) {
  struct {
    int L, H;
    float Pf;  // of a picture 641 wide: fraction Pf / 640
    bool Standard;
    double Hz;
  } const cases[] = {
      {0, 98, 320.0f, false, NoteHz(49.0)},  // x = 49.0: 466.16 Hz
      {0, 98, 320.0f, true, NoteHz(49.0)},
      {10, 42, 170.0f, false, NoteHz(18.5)},  // x = 8.5
      {10, 42, 170.0f, true, NoteHz(18.0)},   // 8.5 to the even 8
      {10, 42, 190.0f, true, NoteHz(20.0)},   // 9.5 to the even 10
      {10, 42, 180.0f, true, NoteHz(19.0)},
      {0, 98, 641.0f, false, NoteHz(98 * 641.0 / 640.0)},  // left edge: slightly above H
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.L << ".." << c.H << " Pf " << c.Pf << (c.Standard ? " standard" : ""));
    Settings.SetPosition(settings::LowestNote, c.L);
    Settings.SetPosition(settings::HighestNote, c.H);
    Settings.SetStandardToneRange(c.Standard);
    EXPECT_NEAR(webcam::WebcamValues(Settings, 100, c.Pf, 641, 480).Frequency, c.Hz, c.Hz * 2e-6);
  }
}

// ---- Smoothing and jump gate ---------------------------------------------

TEST_F(TrackerTest, SteadyMovementFromTheStartPostsOnTheEighthFrame) {
  // The block appears and disappears in turn, so every frame detects P = 538
  // at row 100.
  TClip dark(640, 480), lit(640, 480);
  lit.Run(100, 100, 5);
  const std::pair<uint32_t, uint32_t> smoothed[] = {{134, 25}, {235, 43}, {310, 57}, {367, 67},
                                                    {409, 75}, {441, 81}, {465, 85}};
  for (int i = 0; i < 7; ++i) {
    Feed(i % 2 == 0 ? lit : dark);
    EXPECT_EQ(Tracker.WebcamSmoothX, smoothed[i].first) << "frame " << i + 1;
    EXPECT_EQ(Tracker.WebcamSmoothRow, smoothed[i].second) << "frame " << i + 1;
  }
  EXPECT_TRUE(Posted.empty());
  Feed(dark);
  EXPECT_EQ(Posted, std::vector<TWebcamEvent>{NoteOn});
  Feed(lit);
  EXPECT_EQ(Posted, (std::vector<TWebcamEvent>{NoteOn, NoteMove}));
}

TEST_F(TrackerTest, JumpGateIsStrictAtAnEighth) {
  // 640 x 480: the gate lets through less than 80 columns and 60 rows.
  struct {
    uint32_t SmoothX, SmoothRow;
    bool Passes;
  } const cases[] = {{538 - 79, 100 - 59, true}, {538 + 79, 100 + 59, true}, {538 - 80, 100, false},
                     {538 + 80, 100, false},     {538, 100 - 60, false},     {538, 100 + 60, false}};
  TClip dark(640, 480), lit(640, 480);
  lit.Run(100, 100, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.SmoothX << ", " << c.SmoothRow);
    webcam::TWebcamTracker tracker(Settings, [this](TWebcamEvent m) { Posted.push_back(m); });
    Posted.clear();
    tracker.Frame(dark.Frame());
    tracker.WebcamSmoothX = c.SmoothX;
    tracker.WebcamSmoothRow = c.SmoothRow;
    tracker.Frame(lit.Frame());
    EXPECT_EQ(Posted.size(), c.Passes ? 1u : 0u);
    // Passed or not, the smoothing ran.
    EXPECT_EQ(tracker.WebcamSmoothX, (3 * c.SmoothX + 538) / 4);
    EXPECT_EQ(tracker.WebcamSmoothRow, (3 * c.SmoothRow + 100) / 4);
  }
}

// ---- Odd pictures --------------------------------------------------------

TEST_F(TrackerTest, PicturesUnderEightPixelsNeverPost) {
  for (auto [W, H] : {std::pair{7, 100}, std::pair{100, 7}, std::pair{3, 3}}) {
    SCOPED_TRACE(::testing::Message() << W << " x " << H);
    webcam::TWebcamTracker tracker(Settings, [this](TWebcamEvent m) { Posted.push_back(m); });
    Posted.clear();
    TClip dark(W, H), lit(W, H);
    lit.Run(0, 0, W < 3 ? W : 3);
    for (int i = 0; i < 40; ++i) tracker.Frame((i % 2 ? dark : lit).Frame());
    EXPECT_TRUE(Posted.empty());
  }
}

TEST_F(TrackerTest, EmptyAndUnconvertibleFramesAreNotScanned) {
  AimAt(5, 5);
  Tracker.Frame(platform::TVideoFrame{});  // could not be converted
  const uint8_t nothing = 0;
  Tracker.Frame(platform::TVideoFrame{&nothing, 0, 480, 0});
  EXPECT_EQ(Tracker.WebcamFrameA.Width, 0);
  EXPECT_EQ(Tracker.WebcamFrameB.Width, 0);
  EXPECT_EQ(Tracker.WebcamSmoothX, 5u);
  EXPECT_EQ(Tracker.WebcamSmoothRow, 5u);
  EXPECT_TRUE(Posted.empty());
}

TEST_F(TrackerTest, UnconvertibleFrameKeepsThePicture) {
  TClip dark(64, 48), lit(64, 48);
  lit.Run(5, 10, 3);
  Feed(dark);  // into B
  Feed(lit);   // into A
  const std::vector<uint8_t> kept = Tracker.WebcamFrameB.Pixels;
  Tracker.Frame(platform::TVideoFrame{});  // B again: keeps the dark frame
  EXPECT_EQ(Tracker.WebcamFrameB.Pixels, kept);
  EXPECT_EQ(Tracker.WebcamFrameB.Width, 64);
  EXPECT_EQ(Tracker.WebcamFrameA.Width, 64);
}

TEST_F(TrackerTest, PaddedRowsAndWideFrames) {
  // Bright padding after each row is not picture.
  TClip dark(64, 48, 0, 9), lit(64, 48, 0, 9);
  for (int r = 0; r < 48; ++r)
    for (int i = 0; i < 9; ++i) lit.Px[static_cast<size_t>(r) * lit.Stride + 64 * 3 + i] = 255;
  Change(dark, lit);
  EXPECT_EQ(Tracker.WebcamSmoothX, 0u);

  // Columns beyond 4096 are cut off; a run inside counts from the new edge.
  TClip wideDark(5000, 16), wideLit(5000, 16);
  wideLit.Run(2, 4500, 10).Run(3, 4090, 5);  // columns 4092..4094 count
  webcam::TWebcamTracker tracker(Settings, [this](TWebcamEvent m) { Posted.push_back(m); });
  tracker.Frame(wideDark.Frame());
  tracker.WebcamSmoothX = 4;  // 4, 3, 2: mean 3, plus one
  tracker.WebcamSmoothRow = 3;
  tracker.Frame(wideLit.Frame());
  EXPECT_EQ(tracker.WebcamFrameA.Width, webcam::MaxFrameWidth);
  EXPECT_EQ(Posted, std::vector<TWebcamEvent>{NoteOn});
  EXPECT_FLOAT_EQ(tracker.WebcamXFraction, 4.0f / 4095.0f);
}

TEST_F(TrackerTest, ChangeOfSizeComparesWithABlackPicture) {
  TClip grey(64, 48, 128), small(32, 24, 128);
  small.Run(0, 0, 32, 0);  // the top row black: no change against black
  Feed(grey);
  Feed(grey);
  Feed(small);
  // Row 0 unchanged, row 1 all changed (32 - 2 > 16): discarded, nothing.
  EXPECT_EQ(Tracker.WebcamFrameA.Width, 32);
  EXPECT_EQ(Tracker.WebcamFrameB.Width, 32);
  EXPECT_TRUE(std::all_of(Tracker.WebcamFrameA.Pixels.begin(), Tracker.WebcamFrameA.Pixels.end(),
                          [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(Posted.empty());
}

TEST_F(TrackerTest, NoteHoldsWhenTheMovementStops) {
  TClip dark(640, 480), lit(640, 480);
  lit.Run(100, 100, 5);
  Feed(dark);
  AimAt(538, 100);
  Feed(lit);
  Feed(dark);
  ASSERT_EQ(Posted, (std::vector<TWebcamEvent>{NoteOn, NoteMove}));
  const float f = Tracker.WebcamFrequency;
  for (int i = 0; i < 10; ++i) Feed(dark);
  EXPECT_EQ(Posted.size(), 2u);
  EXPECT_TRUE(Tracker.WebcamNoteSounding);
  EXPECT_EQ(Tracker.WebcamFrequency, f);
}

}  // namespace
