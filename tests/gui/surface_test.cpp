// The playing surface: the pitch and volume mappings, the key stripes and
// what the two range modes paint.
#include <QLocale>

#include "gui_fixture.h"
#include "tuning/surface.h"
#include "widgets/number_text.h"

namespace {

using namespace guitest;

using guitest::GuiTest;

struct FrequencyCase {
  int X, W, L, H;
  bool Standard;
  double Hz;
  double Tolerance;
};

TEST(SurfaceMapping, FrequencyOfColumn) {
  const FrequencyCase cases[] = {
      {0, 1300, 0, 98, false, 27.5, 1e-4},
      {0, 1300, 0, 98, true, 27.5, 1e-4},
      {1299, 1300, 0, 98, false, 7902.1328, 1e-3},
      {1299, 1300, 0, 98, true, 7902.1328, 1e-3},
      {650, 1300, 0, 98, false, 467.18, 0.005},    // r = 49.0377
      {650, 1300, 0, 98, true, 466.1638, 1e-3},    // note 49, A#4
      {1, 1300, 0, 98, false, 27.62, 0.005},
      {1, 1300, 0, 98, true, 27.5, 1e-4},
      // r exactly k + 0.5 goes to the even note: W = 785 gives r = X / 8.
      {4, 785, 0, 98, true, 27.5, 1e-4},           // r 0.5 -> note 0
      {12, 785, 0, 98, true, 30.8677, 1e-3},       // r 1.5 -> note 2
      {20, 785, 0, 98, true, 30.8677, 1e-3},       // r 2.5 -> note 2
      // Another range: the edges play L and H.
      {0, 640, 24, 60, true, 110.0, 1e-4},
      {639, 640, 24, 60, false, 880.0, 1e-3},
  };
  for (const FrequencyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "X=" << c.X << " W=" << c.W << " L=" << c.L << " H=" << c.H
                                    << (c.Standard ? " standard" : " smooth"));
    EXPECT_NEAR(surface::FrequencyAt(c.X, c.W, c.L, c.H, c.Standard), c.Hz, c.Tolerance);
  }
}

TEST(SurfaceMapping, StandardRangeGivesTheNoteTable) {
  if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
  // Every column snaps to the exact frequency of a note index of the table.
  for (int X = 0; X < 1300; ++X) {
    const float f = surface::FrequencyAt(X, 1300, 0, 98, true);
    const int note = static_cast<int>(std::nearbyint(98.0 * X / 1299.0));
    ASSERT_EQ(f, waves::NoteFrequency[note]) << "X=" << X;
  }
}

TEST(SurfaceMapping, VolumeOfRow) {
  EXPECT_EQ(surface::VolumeAt(68, 68, 668), 1.0f);
  EXPECT_EQ(surface::VolumeAt(667, 68, 668), 0.0f);
  EXPECT_NEAR(surface::VolumeAt(368, 68, 668), 0.49917, 1e-5);
}

TEST(SurfaceMapping, KeyStripesAtDesignSize) {
  const auto stripes = surface::KeyStripes(1300, 0, 98);
  ASSERT_EQ(stripes.size(), 99u);
  EXPECT_EQ(stripes[0].X1, -7);
  EXPECT_EQ(stripes[0].X2, 7);
  EXPECT_EQ(stripes[1].X1, 7);
  EXPECT_EQ(stripes[1].X2, 20);
  EXPECT_EQ(stripes[98].X1, 1293);
  EXPECT_EQ(stripes[98].X2, 1307);
  int joined = 0;
  for (std::size_t i = 0; i + 1 < stripes.size(); ++i) joined += stripes[i].X2 == stripes[i + 1].X1;
  EXPECT_GE(joined, 90) << "stripes should normally meet edge to edge";
  // A A# B C C# D D# E F F# G G#: black keys get a black outline, white keys a silver one.
  const bool black[12] = {false, true, false, false, true, false, true, false, false, true, false, true};
  for (const surface::TKeyStripe& k : stripes) {
    const bool isBlack = black[k.Note % 12];
    EXPECT_EQ(k.Fill, isBlack ? surface::clBlack : surface::clWhite) << k.Note;
    EXPECT_EQ(k.Outline, isBlack ? surface::clBlack : surface::clSilver) << k.Note;
  }
}

TEST(SurfaceMapping, KeyStripesFollowTheRange) {
  const auto stripes = surface::KeyStripes(1300, 39, 51);  // C4 .. C5, 13 stripes of 108.33
  ASSERT_EQ(stripes.size(), 13u);
  EXPECT_EQ(stripes.front().Note, 39);
  EXPECT_EQ(stripes.front().X1, -54);
  EXPECT_EQ(stripes.front().X2, 54);
  EXPECT_EQ(stripes.back().Note, 51);
  EXPECT_EQ(stripes.back().X2, 1354);
}

TEST(NumberText, LocaleSeparatorsAndGrouping) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const QLocale german(QLocale::German, QLocale::Germany);
  EXPECT_EQ(FmtFixed(7902.1328, 2, english), "7,902.13");
  EXPECT_EQ(FmtFixed(440.0, 2, english), "440.00");
  EXPECT_EQ(FmtFixed(0.5, 3, english), "0.500");
  EXPECT_EQ(FmtFixed(7902.1328, 2, german), "7.902,13");
  EXPECT_EQ(FmtFixed(0.5, 3, german), "0,500");
  // The test runs under an English system locale.
  EXPECT_EQ(Fmt2(4978.03), "4,978.03");
  EXPECT_EQ(Fmt3(1.0), "1.000");
}

TEST_F(GuiTest, SurfaceUsesTheWindowGeometryAndTheSettings) {
  // W 1300, T 68, S 668 at the design size.
  EXPECT_EQ(MainWindow()->Toolbar->height(), 68);
  EXPECT_EQ(MainWindow()->StatusBar->y(), 668);
  EXPECT_NEAR(MainWindow()->SurfaceFrequency(650), 467.18, 0.005);
  EXPECT_NEAR(MainWindow()->SurfaceVolume(368), 0.49917, 1e-5);
  Settings().SetPosition(settings::LowestNote, 24);
  Settings().SetPosition(settings::HighestNote, 60);
  EXPECT_NEAR(MainWindow()->SurfaceFrequency(0), 110.0, 1e-4);
  EXPECT_NEAR(MainWindow()->SurfaceFrequency(1299), 880.0, 1e-3);
  MainWindow()->resize(785, 704);
  MainWindow()->SetNoteRange();
  Settings().SetPosition(settings::LowestNote, 0);
  Settings().SetPosition(settings::HighestNote, 98);
  EXPECT_NEAR(MainWindow()->SurfaceFrequency(12), 30.8677, 1e-3);
}

// Black pixels of a 13 x 32 patch of the band at the screen: A#0's black
// stripe in the standard tone range at the design size, and in the smooth
// range a patch of the grid.
int BlackInPatch(const QImage& screen) {
  int black = 0;
  for (int x = 7; x < 20; ++x)
    for (int y = 300; y < 332; ++y) black += screen.pixelColor(x, y) == Qt::black;
  return black;
}
constexpr int PatchPixels = 13 * 32;

TEST_F(GuiTest, RangeButtonsSwitchModeAndRepaint) {
  ASSERT_TRUE(guitest::Still());
  // Smooth range: a black cross-hatch grid on white, inside the band.
  const int grid = BlackInPatch(guitest::Screen());
  EXPECT_GT(grid, 32);
  EXPECT_LT(grid, PatchPixels / 2);

  MainWindow()->SetNoteRange();
  EXPECT_TRUE(Settings().StandardToneRange());
  guitest::Pump();
  // The button asked for the repaint: the screen shows the stripes. Stripe 0
  // (A0, white) shows as the columns 0..6 with its silver outline at 6;
  // stripe 1 (A#0, black) fills 7..19.
  const QImage keys = guitest::Screen();
  EXPECT_EQ(BlackInPatch(keys), PatchPixels);
  EXPECT_EQ(keys.pixelColor(3, 300), QColor(Qt::white));
  EXPECT_EQ(keys.pixelColor(6, 300), QColor(0xC0, 0xC0, 0xC0));
  EXPECT_EQ(keys.pixelColor(21, 300), QColor(Qt::white));

  MainWindow()->SetSmoothRange();
  EXPECT_FALSE(Settings().StandardToneRange());
  guitest::Pump();
  EXPECT_EQ(BlackInPatch(guitest::Screen()), grid);
}

TEST_F(GuiTest, RangeTrackBarsRepaintTheStripes) {
  ASSERT_TRUE(guitest::Still());
  MainWindow()->SetNoteRange();
  guitest::Pump();
  ASSERT_EQ(BlackInPatch(guitest::Screen()), PatchPixels);
  // C4 .. C5: the first stripe, C4 (white), shows as 0 .. 53, the second,
  // C#4 (black), from 54 on. Moving the bars repaints the surface by itself.
  SettingsWindow()->LowestNoteSlider->setValue(39);
  SettingsWindow()->HighestNoteSlider->setValue(51);
  guitest::Pump();
  const QImage screen = guitest::Screen();
  EXPECT_EQ(BlackInPatch(screen), 0);
  EXPECT_EQ(screen.pixelColor(100, 300), QColor(Qt::black));
  EXPECT_EQ(screen.pixelColor(30, 300), QColor(Qt::white));
}

}  // namespace
