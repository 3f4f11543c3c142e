// The volume bar: drag positions, gains, texts, the green fill, the red clip
// mark and the timer that follows gains set elsewhere.
#include "gui_fixture.h"
#include "mainwindow/volume_bar.h"

namespace {

using namespace guitest;

using guitest::GuiTest;
using guitest::Status;

// Drives the volume bar through mouse events, direct handler calls and engine gains, then checks
// position, gain, status text and painted pixels against each other. The fixture fixes the bar's
// width so that expected columns are exact numbers. A clip gain below the master gain stands for a
// clip: painting the bar draws it as a red column and sets it back to the master gain, so the
// order of paints and checks matters throughout. The conversions between position, gain and pixel
// are also tested without a window.
class VolumeBarTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    Bar = MainWindow()->VolumeBar;
    // The columns expected below hold for this width only: column 329 is half of 658 and gives
    // position 1900 of 3800.
    Bar->resize(658, Bar->height());
  }
  QImage Painted() { return Bar->grab().toImage(); }
  // Columns of the painted bar that are red.
  std::vector<int> RedColumns() {
    // Grabbing paints the bar, which also uses up a pending clip mark, so a second call can return
    // something else.
    const QImage image = Painted();
    std::vector<int> red;
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, image.height() / 2) == QColor(255, 0, 0)) red.push_back(x);
    return red;
  }
  // Red columns of the bar as it stands on the screen, unpainted.
  std::vector<int> RedColumnsOnScreen() {
    const QImage screen = guitest::Screen();
    // The screen image is indexed in main window coordinates, so the bar's middle row is mapped
    // there first.
    const QPoint origin = Bar->mapTo(MainWindow(), QPoint(0, Bar->height() / 2));
    std::vector<int> red;
    for (int x = 0; x < Bar->width(); ++x)
      if (screen.pixelColor(origin.x() + x, origin.y()) == QColor(255, 0, 0)) red.push_back(x);
    return red;
  }
  TPaintBox* Bar = nullptr;
};

TEST_F(VolumeBarTest, StartsFull) {
  EXPECT_EQ(MainWindow()->VolumePosition, 3800);
  EXPECT_EQ(Engine().MasterGain(), 63.998046875f);
  EXPECT_EQ(Engine().ClipGain(), Engine().MasterGain());
  MainWindow()->ClipTimerTick();
  EXPECT_EQ(MainWindow()->VolumePosition, 3800) << "the first ticks change nothing";
}

struct DragCase {
  int X;
  // Expected VolumePosition, from 0 to 3800: X * 3800 / 658 rounded, so X = 1 gives 5.78 and thus
  // 6.
  int Tag;
  float Gain;
  const char* Text;
  int Fill;  // first white column
};

TEST_F(VolumeBarTest, DragPositionsOnA658PixelBar) {
  const DragCase cases[] = {
      {329, 1900, 31.9990234f, "Volume: 0.500", 328},
      {700, 3800, 63.998046875f, "Volume: 1.000", 657},
      {657, 3794, 63.8969955f, "Volume: 0.998", 655},  // the last column is not yet the end
      {0, 0, 0.0f, "Volume: 0.000", 0},
      {-40, 0, 0.0f, "Volume: 0.000", 0},
      {1, 6, 0.1010495f, "Volume: 0.002", 1},
  };
  for (const DragCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "X=" << c.X);
    QTest::mousePress(Bar, Qt::LeftButton, {}, QPoint(c.X, 5));
    QTest::mouseRelease(Bar, Qt::LeftButton, {}, QPoint(c.X, 5));
    EXPECT_EQ(MainWindow()->VolumePosition, c.Tag);
    EXPECT_NEAR(Engine().MasterGain(), c.Gain, 1e-6);
    EXPECT_EQ(Status(), c.Text);
    const QImage image = Painted();
    // With a fill of 0 there is no green column, and column -1 would lie outside the image.
    if (c.Fill > 0) {
      EXPECT_EQ(image.pixelColor(c.Fill - 1, 10), QColor(0, 128, 0));
    }
    EXPECT_EQ(image.pixelColor(c.Fill, 10), QColor(Qt::white));
  }
  EXPECT_FALSE(MainWindow()->VolumeDragging);
}

TEST_F(VolumeBarTest, OnlyADragMovesTheBar) {
  // No press came before, so this drag must leave the position alone.
  MainWindow()->VolumeBarDrag(100, 5);
  EXPECT_EQ(MainWindow()->VolumePosition, 3800);
  MainWindow()->VolumeBarPress(329, 5);
  MainWindow()->VolumeBarDrag(-5, 5);
  EXPECT_EQ(MainWindow()->VolumePosition, 0);
  // The release applies its own X, 329, before ending the drag; the drag after it is ignored.
  MainWindow()->VolumeBarRelease(329, 5);
  EXPECT_EQ(MainWindow()->VolumePosition, 1900);
  MainWindow()->VolumeBarDrag(0, 5);
  EXPECT_EQ(MainWindow()->VolumePosition, 1900);
}

TEST_F(VolumeBarTest, NotesStartWithTheNewGain) {
  Play();
  MainWindow()->VolumeBarPress(0, 5);
  MainWindow()->VolumeBarRelease(0, 5);
  MainWindow()->SurfacePress(650, 100);
  // Stops here if no note sounds, since the next line dereferences the voice.
  ASSERT_NE(guitest::SoundingVoice(1), nullptr);
  EXPECT_EQ(guitest::SoundingVoice(1)->Amplitude, 0.0f) << "gain 0 plays silent notes";
}

TEST_F(VolumeBarTest, TimerFollowsGainsSetElsewhere) {
  EXPECT_EQ(MainWindow()->ClipTimer->interval(), 250);
  EXPECT_TRUE(MainWindow()->ClipTimer->isActive());
  Engine().SetMasterGain(32.0f);
  MainWindow()->ClipTimerTick();
  EXPECT_EQ(MainWindow()->VolumePosition, 1900);
  Engine().SetMasterGain(10.0f);
  Engine().SetClipGain(10.0f);
  MainWindow()->ClipTimerTick();
  // 10 / 63.998 * 3800 is 593.77, which rounds up to 594.
  EXPECT_EQ(MainWindow()->VolumePosition, 594);
  const QString before = Status();
  // The running timer does it by itself.
  Engine().SetMasterGain(32.0f);
  Engine().SetClipGain(32.0f);
  // Waiting runs the event loop, without which the timer could not fire; it ends as soon as the
  // position matches.
  EXPECT_TRUE(QTest::qWaitFor([&] { return MainWindow()->VolumePosition == 1900; }, 30000)) << "Tag " << MainWindow()->VolumePosition;
  EXPECT_EQ(Status(), before) << "the timer writes no status text";
}

TEST_F(VolumeBarTest, ClipMarkShowsOnceAndResets) {
  Engine().SetClipGain(16.0f);
  // 16 / 63.998 * 657 is 164.25, hence column 164. This paint also resets the clip gain checked
  // next.
  EXPECT_EQ(RedColumns(), std::vector<int>{164});
  EXPECT_EQ(Engine().ClipGain(), Engine().MasterGain());
  EXPECT_TRUE(RedColumns().empty()) << "the next paint without a clip has no mark";
}

TEST_F(VolumeBarTest, TheRunningTimerAloneBringsTheClipMarkToTheScreen) {
  ASSERT_TRUE(guitest::Still());
  // A red column already there would end the wait below at once and prove nothing.
  ASSERT_TRUE(RedColumnsOnScreen().empty());
  ASSERT_TRUE(MainWindow()->ClipTimer->isActive());
  // As a render lowers it after a clip; nothing else asks for a repaint.
  Engine().SetClipGain(16.0f);
  // Reads the screen because RedColumns() would paint the mark itself, with or without the timer.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !RedColumnsOnScreen().empty(); }, 30000)) << "no mark came";
  EXPECT_EQ(RedColumnsOnScreen(), std::vector<int>{164});
  EXPECT_EQ(Engine().ClipGain(), Engine().MasterGain()) << "the paint that drew the mark resets the clip gain";
}

TEST_F(VolumeBarTest, ClipNearZeroDrawsNoMark) {
  Engine().SetClipGain(0.02f);  // lands on column 0: no line, but reset
  EXPECT_TRUE(RedColumns().empty());
  EXPECT_EQ(Engine().ClipGain(), Engine().MasterGain());

  Engine().SetClipGain(0.01f);  // discarded by the timer
  MainWindow()->ClipTimerTick();
  // Checked before RedColumns(), whose paint would reset the clip gain too and hide a tick that
  // did nothing.
  EXPECT_EQ(Engine().ClipGain(), Engine().MasterGain());
  EXPECT_TRUE(RedColumns().empty());
}

TEST(VolumeBarConversions, PositionsGainsAndPixels) {
  EXPECT_EQ(volumebar::PositionGain(3800), 63.998046875f);
  EXPECT_EQ(volumebar::GainPosition(63.998046875f), 3800);
  EXPECT_EQ(volumebar::GainPosition(32.0f), 1900);
  EXPECT_EQ(volumebar::GainPosition(10.0f), 594);
  EXPECT_EQ(volumebar::GainPixel(63.998046875f, 658), 657);
  EXPECT_EQ(volumebar::GainPixel(16.0f, 658), 164);
  EXPECT_EQ(volumebar::GainPixel(0.02f, 658), 0);
  // Every position survives the way to a gain and back.
  for (int tag = 0; tag <= 3800; ++tag) ASSERT_EQ(volumebar::GainPosition(volumebar::PositionGain(tag)), tag);
}

}  // namespace
