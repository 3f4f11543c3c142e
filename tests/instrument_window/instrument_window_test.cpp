// The instrument window: its tools and their preview sound, the strokes and
// their clamps, the chart's picture, clearing, and import, load and save
// through the file dialogs (chosen by the tests).
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "engine/noise_reduction.h"
#include "engine/engine.h"
#include "gui/gui_fixture.h"
#include "instrument/import_support.h"
#include "instrument/instrument_file.h"
#include "widgets/number_text.h"
#include "platform/qt_shell.h"

namespace {

using namespace guitest;

using waves::SlotFrequency;

float SpectrumValue(int slot) { return Engine().SpectrumValue(slot); }

constexpr int LastSlot = waves::SlotCount - 1;

// Design size: client 1300 x 651, toolbar 70, status bar 36.
constexpr int DesignTop0 = 70;
constexpr int DesignBottom = 615;

// Counts the paint events of a widget and keeps the bounding rect of the last.
class PaintSpy : public QObject {
 public:
  int Paints = 0;
  QRect LastRect;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++Paints;
      LastRect = static_cast<QPaintEvent*>(event)->rect();
    }
    return false;
  }
};

QString DrawingText(int slot, const QString& volume) {
  return "Freq: " + Fmt2(SlotFrequency[slot]) + "Hz  Volume: " + volume;
}

QString PointingText(int slot) { return "Main frequency at: " + Fmt2(SlotFrequency[slot]) + "Hz"; }

void ExpectLanes(int slot, float value) { EXPECT_FLOAT_EQ(SpectrumValue(slot), value) << "slot " << slot; }

bool AllSilent() {
  for (int s = 0; s < waves::SlotCount; ++s)
    if (SpectrumValue(s) != 0.0f) return false;
  return true;
}

class InstrumentWindowTest : public guitest::GuiTest {
 protected:
  void SetUp() override {
    FMore.Messages = [this](const QString& Text) { FMessages.push_back(Text.toStdString()); };
    GuiTest::SetUp();
    ASSERT_NE(InstrumentWindow(), nullptr);
    InstrumentWindow()->ExecuteDialog = [this](QFileDialog& dialog) {
      FDialogs << dialog.windowTitle();
      FDialogDirs << dialog.directory().absolutePath();
      return FChoice;
    };
  }

  void TearDown() override {
    if (InstrumentWindow()) InstrumentWindow()->LeaveTools();
    GuiTest::TearDown();
  }

  void ShowWindow() {
    InstrumentWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(InstrumentWindow(), 30000));
  }

  // Shows the window with the given client size.
  void ShowWindow(int w, int h) {
    InstrumentWindow()->resize(w, h);
    ShowWindow();
    ASSERT_EQ(InstrumentWindow()->size(), QSize(w, h));
  }

  void DrawToolOn() {
    InstrumentWindow()->ToggleDrawTool();
    ASSERT_TRUE(InstrumentWindow()->Drawing);
  }

  QImage Picture() { return InstrumentWindow()->grab().toImage(); }

  // The colour at the bottom row of the drawing area in column x.
  QColor BarFoot(const QImage& picture, int x) { return picture.pixelColor(x, InstrumentWindow()->Bottom() - 1); }

  // Columns whose bar foot is red.
  std::vector<int> RedColumns(const QImage& picture) {
    std::vector<int> red;
    for (int x = 0; x < picture.width(); ++x)
      if (BarFoot(picture, x) == QColor(255, 0, 0)) red.push_back(x);
    return red;
  }

  // What the window told the player.
  std::vector<std::string>& Messages() { return FMessages; }

  std::vector<std::string> FMessages;
  importtest::TempDir FDir;
  QString FChoice;
  QStringList FDialogs;
  QStringList FDialogDirs;
};

TEST_F(InstrumentWindowTest, FormAtStart) {
  EXPECT_FALSE(InstrumentWindow()->isVisible()) << "shown only by the main window's toolbar";
  ShowWindow();
  instrumentwindow::TInstrumentWindow& f = *InstrumentWindow();
  EXPECT_EQ(f.windowTitle(), "Instrument");
  EXPECT_TRUE(f.windowFlags().testFlag(Qt::Tool));
  EXPECT_EQ(f.size(), QSize(1300, 651));
  EXPECT_EQ(f.minimumSize(), QSize(640, 480));
  EXPECT_EQ(f.maximumSize(), QSize(16000, 16000));
  EXPECT_EQ(f.Top0(), DesignTop0);
  EXPECT_EQ(f.Bottom(), DesignBottom);
  EXPECT_EQ(f.StatusBar->SimpleText(),
            " Load or design an instrument by drawing the frequencies and setting the main frequency of your "
            "instrument.");
  EXPECT_FALSE(f.Drawing || f.PickingMainFrequency || f.Dragging);

  // The toolbar from the left.
  const std::vector<std::pair<QWidget*, QString>> buttons = {
      {f.OpenButton, "Load Instrument or Import Wav file"},
      {f.SaveButton, "Save Instrument"},
      {f.DrawButton, "Draw Frequencies Tool, Double Click to Clear"},
      {f.MainFrequencyButton, "Select Instrument Main Frequency"}};
  int left = -1;
  for (const auto& [button, hint] : buttons) {
    EXPECT_EQ(button->toolTip(), hint);
    const int x = button->mapTo(f.Toolbar, QPoint(0, 0)).x();
    EXPECT_GT(x, left) << hint.toStdString();
    left = x;
  }
  EXPECT_EQ(f.OpenButton->width(), 64);
  EXPECT_EQ(f.SaveButton->width(), 64);
  for (instrumentwindow::TFramePanel* panel : {f.DrawFrame, f.MainFrequencyFrame}) {
    EXPECT_EQ(panel->size(), QSize(68, 68));
    EXPECT_EQ(panel->BevelOuter(), instrumentwindow::bvSpace);
  }
  EXPECT_TRUE(f.DrawFrame->isVisible());
  EXPECT_TRUE(f.MainFrequencyFrame->isVisible());

  // The dialogs.
  EXPECT_EQ(f.OpenDialog->windowTitle(), "Open hmv file or import wav file.");
  EXPECT_EQ(f.OpenDialog->acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_EQ(f.OpenDialog->fileMode(), QFileDialog::ExistingFile);
  EXPECT_EQ(f.OpenDialog->defaultSuffix(), "hmv");
  EXPECT_EQ(f.OpenDialog->nameFilters(), QStringList({"Harmoven Synth files (*.hmv)", "Wave files (*.wav)"}));
  EXPECT_EQ(f.SaveDialog->windowTitle(), "Save Harmoven Synth instrument.");
  EXPECT_EQ(f.SaveDialog->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(f.SaveDialog->defaultSuffix(), "hmv");
  EXPECT_EQ(f.SaveDialog->nameFilters(), QStringList({"Harmoven Synth files (*.hmv)"}));
  EXPECT_FALSE(f.SaveDialog->testOption(QFileDialog::DontConfirmOverwrite));
  // No "HarmovenSynth" sub-folder on a fresh account: the dialogs open in the
  // documents folder, and the sub-folder is not created.
  EXPECT_EQ(f.DialogInitialDir(), platform::DocumentsFolder());
  EXPECT_FALSE(QDir(platform::HarmovenSynthFolder()).exists());
}

// The press's slot, amplitude and status text at the design size.
TEST_F(InstrumentWindowTest, PressInDrawModeSetsOneSlot) {
  ShowWindow();
  DrawToolOn();
  struct Case {
    QPoint at;
    int slot;
    float value;
    const char* volume;
  };
  const Case cases[] = {
      {{650, 342}, 2049, 0.5f, "0.500"},
      {{0, 614}, 0, 0.0f, "0.000"},
      {{1299, 70}, LastSlot, 1.0f, "1.000"},
      {{433, 478}, 1365, 0.25f, "0.250"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    Engine().SetSpectrum(c.slot, 0.75f);
    QTest::mousePress(InstrumentWindow(), Qt::LeftButton, {}, c.at);
    EXPECT_TRUE(InstrumentWindow()->Dragging);
    ExpectLanes(c.slot, c.value);
    EXPECT_EQ(InstrumentWindow()->StatusBar->SimpleText(), DrawingText(c.slot, c.volume));
    QTest::mouseRelease(InstrumentWindow(), Qt::LeftButton, {}, c.at);
    EXPECT_FALSE(InstrumentWindow()->Dragging);
  }
  // Nothing else was touched.
  int touched = 0;
  for (int s = 0; s < waves::SlotCount; ++s) touched += Engine().SpectrumValue(s) != 0.0f;
  EXPECT_EQ(touched, 3);  // the slot set to 0.0 is silent again
}

// One move from slot 100 at 0.2 to slot 104 at 0.6, in a window where a
// pixel is a slot and a row a 545th: the gap is filled on a straight line.
TEST_F(InstrumentWindowTest, StrokeFillsTheGapEitherWay) {
  ShowWindow(4096, 652);
  ASSERT_EQ(InstrumentWindow()->Bottom(), 616);
  ASSERT_EQ(InstrumentWindow()->SlotOfPointer(100), 100);
  const QPoint low(100, 615 - 109);   // 0.2
  const QPoint high(104, 615 - 327);  // 0.6
  DrawToolOn();
  for (bool rightToLeft : {false, true}) {
    SCOPED_TRACE(rightToLeft ? "right to left" : "left to right");
    Engine().ClearSpectrum();
    const QPoint from = rightToLeft ? high : low;
    const QPoint to = rightToLeft ? low : high;
    InstrumentWindow()->ChartPress(from.x(), from.y());
    InstrumentWindow()->ChartDrag(to.x(), to.y());
    ExpectLanes(100, 0.2f);
    for (int s = 101; s <= 103; ++s) EXPECT_NEAR(SpectrumValue(s), 0.2f + 0.1f * (s - 100), 1e-6) << s;
    ExpectLanes(104, 0.6f);
    ExpectLanes(99, 0.0f);
    ExpectLanes(105, 0.0f);
    EXPECT_EQ(InstrumentWindow()->PrevSlot, to.x());
    EXPECT_FLOAT_EQ(InstrumentWindow()->PrevValue.Lane[3], rightToLeft ? 0.2f : 0.6f);
    InstrumentWindow()->ChartRelease(to.x(), to.y());
  }
}

// The pointer leaves the drawing area during a stroke: over the toolbar the
// amplitude goes above 1.0 up to (Bottom - 1) / (Bottom - 1 - Top0), below
// it is 0, and past the edges the slot is the first or the last.
TEST_F(InstrumentWindowTest, DraggingOutsideTheAreaClamps) {
  ShowWindow();
  DrawToolOn();
  const float overTop = static_cast<float>(614.0 / 544.0);
  EXPECT_NEAR(overTop, 1.1287f, 1e-4);
  InstrumentWindow()->ChartPress(650, 342);
  struct Move {
    QPoint to;
    int slot;
    float value;
  };
  const Move moves[] = {
      {{650, -40}, 2049, overTop},  {{650, 5000}, 2049, 0.0f},     {{650, 70}, 2049, 1.0f},
      {{-300, 342}, 0, 0.5f},       {{99999, 614}, LastSlot, 0.0f}, {{1299, -1}, LastSlot, overTop},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(testing::Message() << m.to.x() << "," << m.to.y());
    InstrumentWindow()->ChartDrag(m.to.x(), m.to.y());
    ExpectLanes(m.slot, m.value);
    EXPECT_EQ(InstrumentWindow()->PrevSlot, m.slot);
  }
  InstrumentWindow()->ChartRelease(1299, -1);

  // The main-frequency tool clamps the same way, also through real events.
  InstrumentWindow()->ToggleMainFrequencyTool();
  QTest::mousePress(InstrumentWindow(), Qt::LeftButton, {}, QPoint(650, 300));
  EXPECT_EQ(Engine().MainSlot(), 2049);
  EXPECT_EQ(InstrumentWindow()->StatusBar->SimpleText(), PointingText(2049));
  InstrumentWindow()->ChartDrag(-50, 300);
  EXPECT_EQ(Engine().MainSlot(), 0);
  InstrumentWindow()->ChartDrag(1500, -20);
  EXPECT_EQ(Engine().MainSlot(), LastSlot);
  EXPECT_EQ(InstrumentWindow()->StatusBar->SimpleText(), "Main frequency at: 12,000.00Hz");
  QTest::mouseRelease(InstrumentWindow(), Qt::LeftButton, {}, QPoint(1500, -20));
  EXPECT_FALSE(InstrumentWindow()->Dragging);
  // Moves without a press do nothing.
  InstrumentWindow()->ChartDrag(650, 300);
  EXPECT_EQ(Engine().MainSlot(), LastSlot);
}

// The full paint: one column per pixel, green bars of round(H * a) rows on
// white, and exactly one red column, the first whose slot reaches MainSlot.
TEST_F(InstrumentWindowTest, OneRedMarkerColumn) {
  ShowWindow();
  for (int s = 0; s < waves::SlotCount; ++s) Engine().SetSpectrum(s, 0.5f);
  const std::pair<int, int> cases[] = {{0, 0}, {LastSlot, 1299}, {2049, 650}, {2047, 650}, {2050, 651}};
  for (const auto& [mainSlot, column] : cases) {
    SCOPED_TRACE(mainSlot);
    Engine().SetMainSlot(mainSlot);
    InstrumentWindow()->Repaint();
    const QImage picture = Picture();
    EXPECT_EQ(RedColumns(picture), std::vector<int>{column});
  }
  // 545 x 0.5 = 272.5 rounds to 272 rows: 343..614.
  const QImage picture = Picture();
  EXPECT_EQ(picture.pixelColor(10, 343), QColor(0, 128, 0));
  EXPECT_EQ(picture.pixelColor(10, 342), QColor(255, 255, 255));
  EXPECT_EQ(picture.pixelColor(10, DesignTop0), QColor(255, 255, 255));
}

// At 640 wide a column covers 6.4 slots: a lone slot shows only when it is
// the column's own slot or one of the three after it.
TEST_F(InstrumentWindowTest, LookAheadOnANarrowWindow) {
  ShowWindow(640, 480);
  const float step = InstrumentWindow()->ColumnStep();
  EXPECT_NEAR(step, 6.408, 1e-3);
  const int own = InstrumentWindow()->SlotOfColumn(100, step);
  ASSERT_EQ(own, 641);
  ASSERT_EQ(InstrumentWindow()->SlotOfColumn(101, step), 647);
  Engine().SetMainSlot(LastSlot);
  for (int k = 0; k <= 5; ++k) {
    SCOPED_TRACE(k);
    Engine().ClearSpectrum();
    Engine().SetSpectrum(own + k, 1.0f);
    const QImage picture = Picture();
    int shown = 0;
    for (int x = 0; x < 640; ++x) shown += BarFoot(picture, x) != QColor(255, 255, 255);
    const bool visible = k <= 3;
    EXPECT_EQ(shown, visible ? 1 : 0) << "the marker column (slot 4095) has no bar";
    EXPECT_EQ(BarFoot(picture, 100), visible ? QColor(0, 128, 0) : QColor(255, 255, 255));
  }
}

// During a stroke only the changed columns are painted, with the stroke's
// marker rule; the release brings back the single marker.
TEST_F(InstrumentWindowTest, StrokeRepaintsOnlyItsColumns) {
  ShowWindow();
  Engine().SetMainSlot(2049);
  DrawToolOn();
  QApplication::processEvents();
  PaintSpy spy;
  InstrumentWindow()->installEventFilter(&spy);
  InstrumentWindow()->ChartPress(640, 342);
  InstrumentWindow()->ChartDrag(660, 342);
  QApplication::processEvents();
  ASSERT_GT(spy.Paints, 0);
  EXPECT_GE(spy.LastRect.left(), 640);
  EXPECT_LE(spy.LastRect.right(), 660);

  // While the stroke lasts the columns within a step of the main slot are
  // red, the rest of the stroke green.
  const QImage during = Picture();
  EXPECT_EQ(RedColumns(during), (std::vector<int>{649, 650, 651}));
  for (int x = 640; x <= 660; ++x) {
    if (x < 649 || x > 651) {
      EXPECT_EQ(BarFoot(during, x), QColor(0, 128, 0)) << x;
    }
  }
  InstrumentWindow()->ChartRelease(660, 342);
  QApplication::processEvents();
  EXPECT_EQ(spy.LastRect.width(), 1300) << "the release repaints the whole chart";
  EXPECT_EQ(RedColumns(Picture()), std::vector<int>{650});
  InstrumentWindow()->removeEventFilter(&spy);
}

// Tool transitions and the preview stream, step by step.
TEST_F(InstrumentWindowTest, ToolTransitions) {
  ShowWindow();
  instrumentwindow::TInstrumentWindow& f = *InstrumentWindow();
  Engine().SetMainSlot(2049);
  const QString finalized =
      "Instrument frequency selection is finallized. Main frequency at: " + Fmt2(SlotFrequency[2049]) + "Hz";
  struct Step {
    void (instrumentwindow::TInstrumentWindow::*click)();
    bool draw, mainFreq;
    const char* status;  // null: as before
  };
  const Step steps[] = {
      {&instrumentwindow::TInstrumentWindow::ToggleDrawTool, true, false, "Please draw the instrument volumes for each frequency."},
      {&instrumentwindow::TInstrumentWindow::ToggleDrawTool, false, false, "Instrument drawing is finallized."},
      {&instrumentwindow::TInstrumentWindow::ToggleMainFrequencyTool, false, true, "Please point to the instrument main frequency."},
      {&instrumentwindow::TInstrumentWindow::ToggleMainFrequencyTool, false, false, nullptr},
      {&instrumentwindow::TInstrumentWindow::ToggleDrawTool, true, false, "Please draw the instrument volumes for each frequency."},
      {&instrumentwindow::TInstrumentWindow::ToggleMainFrequencyTool, false, true, "Please point to the instrument main frequency."},
      {&instrumentwindow::TInstrumentWindow::ToggleDrawTool, true, false, "Please draw the instrument volumes for each frequency."},
      {&instrumentwindow::TInstrumentWindow::LeaveTools, false, false, "Please draw the instrument volumes for each frequency."},
      {&instrumentwindow::TInstrumentWindow::ToggleMainFrequencyTool, false, true, "Please point to the instrument main frequency."},
      {&instrumentwindow::TInstrumentWindow::LeaveTools, false, false, "Please point to the instrument main frequency."},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    (f.*s.click)();
    EXPECT_EQ(f.Drawing, s.draw);
    EXPECT_EQ(f.PickingMainFrequency, s.mainFreq);
    EXPECT_EQ(f.DrawFrame->BevelOuter(), s.draw ? instrumentwindow::bvLowered : instrumentwindow::bvSpace);
    EXPECT_EQ(f.MainFrequencyFrame->BevelOuter(), s.mainFreq ? instrumentwindow::bvLowered : instrumentwindow::bvSpace);
    EXPECT_EQ(Program->Stream().Playing(), s.draw) << "the preview runs exactly while drawing";
    EXPECT_EQ(f.StatusBar->SimpleText(), s.status ? QString(s.status) : finalized);
  }
}

// The preview stream sounds the drawn spectrum while the draw tool is on.
TEST_F(InstrumentWindowTest, DrawnSpectrumIsHeard) {
  ShowWindow();
  DrawToolOn();
  ASSERT_TRUE(FDevice && FDevice->IsOpen());
  auto step = [this](int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(FDevice->Step());
    }
  };
  step(5);
  auto loud = [this] {
    int peak = 0;
    // Played() is a copy: it must outlive the loop.
    const auto played = FDevice->Played();
    for (int16_t v : played.back()) peak = std::max(peak, std::abs(static_cast<int>(v)));
    return peak;
  };
  EXPECT_EQ(loud(), 0) << "an empty spectrum is silent";
  QTest::mousePress(InstrumentWindow(), Qt::LeftButton, {}, QPoint(650, 342));
  QTest::mouseRelease(InstrumentWindow(), Qt::LeftButton, {}, QPoint(650, 342));
  step(5);
  EXPECT_GT(loud(), 0);
}

// A drawing louder than the output can play is marked while it clips, and
// the mark goes when it no longer does.
TEST_F(InstrumentWindowTest, TheDrawingsClippingIsMarked) {
  ShowWindow();
  for (int s = 2000; s < 2200; ++s) Engine().SetSpectrum(s, 1.0f);
  DrawToolOn();
  ASSERT_TRUE(FDevice && FDevice->IsOpen());
  EXPECT_FALSE(InstrumentWindow()->ClipLabel->isVisible());
  // The peak of what plays, as the sound card gets it.
  auto peak = [this] {
    int top = 0;
    const auto played = FDevice->Played();
    for (int16_t v : played.back()) top = std::max(top, std::abs(static_cast<int>(v)));
    return top;
  };
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        FDevice->Step();
        return InstrumentWindow()->ClipLabel->isVisible();
      },
      10000))
      << "the clipping drone is not marked";
  EXPECT_GT(peak(), 30000) << "it plays at full scale";
  // Quiet now: one faint partial; the mark goes a moment after the last clip.
  Engine().ClearSpectrum();
  Engine().SetSpectrum(2100, 0.01f);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        FDevice->Step();
        return !InstrumentWindow()->ClipLabel->isVisible();
      },
      10000))
      << "the mark stays on a quiet drawing";
  EXPECT_LT(peak(), 3000);
  InstrumentWindow()->ToggleDrawTool();
  EXPECT_FALSE(InstrumentWindow()->ClipLabel->isVisible());
}

// The window closed while the drawing clips (the draw tool stays on and
// sounds): opened again while it clips, it warns; opened after the sound
// went quiet, it does not, and no warning was raised again meanwhile.
TEST_F(InstrumentWindowTest, TheClipWarningFollowsTheSoundWhileTheWindowIsClosed) {
  ShowWindow();
  for (int s = 2000; s < 2200; ++s) Engine().SetSpectrum(s, 1.0f);
  DrawToolOn();
  ASSERT_TRUE(FDevice && FDevice->IsOpen());
  QLabel* warning = InstrumentWindow()->ClipLabel;
  auto stepUntil = [&](const std::function<bool()>& Done) {
    return QTest::qWaitFor(
        [&] {
          FDevice->Step();
          return Done();
        },
        10000);
  };
  ASSERT_TRUE(stepUntil([&] { return warning->isVisible(); })) << "the clipping drone is not marked";
  InstrumentWindow()->close();
  ASSERT_TRUE(InstrumentWindow()->Drawing);
  // Still clipping: shown once the window opens.
  for (int i = 0; i < 5; ++i) FDevice->Step();
  ShowWindow();
  EXPECT_TRUE(stepUntil([&] { return warning->isVisible(); })) << "no warning while it clips";
  InstrumentWindow()->close();
  Engine().ClearSpectrum();
  Engine().SetSpectrum(2100, 0.01f);
  EXPECT_TRUE(stepUntil([&] { return warning->isHidden(); })) << "the warning stays set on a quiet drawing";
  ShowWindow();
  EXPECT_FALSE(warning->isVisible()) << "a warning shows on a quiet drawing";
  InstrumentWindow()->ToggleDrawTool();
}

// In a window narrower than the bank a column holds several slots; the red
// column stays, as tall as the main frequency's bar, whatever the width.
TEST_F(InstrumentWindowTest, TheRedColumnStaysInANarrowWindow) {
  ASSERT_TRUE(InstrumentWindow()->ImportFile(platform::BundledInstrumentsFolder() + "/organ.hmv", true));
  const int mainSlot = Engine().MainSlot();
  ASSERT_GT(SpectrumValue(mainSlot), 0.0f);
  for (int width = 640; width <= 1300; width += 37) {
    SCOPED_TRACE(width);
    InstrumentWindow()->resize(width, 480);
    InstrumentWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(InstrumentWindow()));
    const QImage picture = Picture();
    const std::vector<int> red = RedColumns(picture);
    ASSERT_EQ(red.size(), 1u) << "no red column";
    // From the bottom up as far as the main frequency's level.
    const int h = InstrumentWindow()->BarHeight(SpectrumValue(mainSlot));
    EXPECT_EQ(picture.pixelColor(red[0], InstrumentWindow()->Bottom() - h), QColor(255, 0, 0));
  }
}

// A double click on the draw tool clears every slot, keeps the main slot and
// the tool.
TEST_F(InstrumentWindowTest, DoubleClickClears) {
  ShowWindow();
  DrawToolOn();
  InstrumentWindow()->ChartPress(100, 200);
  InstrumentWindow()->ChartDrag(900, 400);
  InstrumentWindow()->ChartRelease(900, 400);
  Engine().SetMainSlot(1234);
  ASSERT_FALSE(AllSilent());
  InstrumentWindow()->ClearSpectrum();
  EXPECT_TRUE(AllSilent());
  EXPECT_EQ(Engine().MainSlot(), 1234);
  EXPECT_TRUE(InstrumentWindow()->Drawing);
  EXPECT_TRUE(Program->Stream().Playing());
  EXPECT_EQ(InstrumentWindow()->StatusBar->SimpleText(), "Instrument has been cleared.");
  // And through the mouse on the button.
  Engine().SetSpectrum(7, 0.5f);
  QTest::mouseDClick(InstrumentWindow()->DrawButton, Qt::LeftButton);
  EXPECT_TRUE(AllSilent());
  EXPECT_EQ(InstrumentWindow()->StatusBar->SimpleText(), "Instrument has been cleared.");
  EXPECT_EQ(Engine().MainSlot(), 1234);
}

// What the open dialog's choice does, by the name's extension.
TEST_F(InstrumentWindowTest, ImportByExtension) {
  ShowWindow();
  using namespace importtest;
  // A 48 kHz sine exactly on transform bin 300 (439.45 Hz).
  const double toneHz = 300.0 * 48000.0 / 32768.0;
  const Bytes tone = Wave({}, Pcm16(40000, 1, [&](int i, int) {
                              return static_cast<int>(std::lround(12000 * std::sin(2 * M_PI * toneHz * i / 48000)));
                            }));
  const Bytes tooShort = Wave({}, Pcm16(1000, 1, [](int, int) { return 100; }));
  std::filesystem::create_directories(FDir.Path() / "folder.wav");
  const QString upperWave = QString::fromStdString(FDir.Write("Tone.WAV", tone));
  const QString shortWave = QString::fromStdString(FDir.Write("short.wav", tooShort));
  const QString text = QString::fromStdString(FDir.Write("notes.txt", {'h', 'i'}));
  const QString dotInFolder = QString::fromStdString(FDir.Write("folder.wav/tone", tone));
  const QString noExtension = QString::fromStdString(FDir.Write("tone", tone));

  const std::string incompatible = "Incompatible file extension. Only wav and hmv files can be imported!";
  struct Case {
    QString file;
    std::vector<std::string> messages;
  };
  // Each message as it always read, the file it was about named after it.
  auto about = [](const QString& File) { return "\nFile: " + File.toStdString(); };
  const Case refused[] = {
      {text, {incompatible + about(text)}},
      {dotInFolder, {incompatible + about(dotInFolder)}},
      {noExtension, {incompatible + about(noExtension)}},
      {shortWave, {std::string("Could not import file!\n") + importtest::kTooShort + about(shortWave)}},
  };
  Engine().SetSpectrum(5, 0.25f);
  Engine().SetMainSlot(77);
  for (const Case& c : refused) {
    SCOPED_TRACE(c.file.toStdString());
    DrawToolOn();
    Messages().clear();
    const QString before = InstrumentWindow()->StatusBar->SimpleText();
    FChoice = c.file;
    InstrumentWindow()->OpenFile();
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_FALSE(InstrumentWindow()->Drawing) << "the command ends the tools first";
    EXPECT_FALSE(Program->Stream().Playing());
    EXPECT_EQ(InstrumentWindow()->StatusBar->SimpleText(), before);
    EXPECT_EQ(Engine().SpectrumValue(5), 0.25f);
    EXPECT_EQ(Engine().MainSlot(), 77);
  }

  // Upper-case .WAV is a WAV.
  Messages().clear();
  FChoice = upperWave;
  InstrumentWindow()->OpenFile();
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(FDialogs.last(), "Open hmv file or import wav file.");
  const int main = Engine().MainSlot();
  EXPECT_NEAR(SlotFrequency[main], toneHz, 1.0);
  EXPECT_FLOAT_EQ(Engine().SpectrumValue(main), 1.0f);
  EXPECT_EQ(Engine().SpectrumValue(5), 0.0f);
  EXPECT_EQ(InstrumentWindow()->StatusBar->SimpleText(),
            "Wave file " + upperWave + " imported. Main frequency at: " + Fmt2(SlotFrequency[main]) + "Hz");

  // Cancelling changes nothing.
  const QString before = InstrumentWindow()->StatusBar->SimpleText();
  FChoice.clear();
  InstrumentWindow()->OpenFile();
  EXPECT_EQ(InstrumentWindow()->StatusBar->SimpleText(), before);
  EXPECT_EQ(Engine().MainSlot(), main);
  EXPECT_TRUE(Messages().empty());
}

// Save, clear, load: the instrument comes back and the status names the file.
TEST_F(InstrumentWindowTest, SaveAndLoad) {
  ShowWindow();
  const QString folder = platform::HarmovenSynthFolder();
  ASSERT_TRUE(QDir().mkpath(folder));
  DrawToolOn();
  InstrumentWindow()->ChartPress(100, 200);
  InstrumentWindow()->ChartDrag(900, 500);
  InstrumentWindow()->ChartRelease(900, 500);
  Engine().SetMainSlot(2222);
  std::vector<float> drawn(waves::SlotCount);
  for (int s = 0; s < waves::SlotCount; ++s) drawn[s] = Engine().SpectrumValue(s);

  const QString status = InstrumentWindow()->StatusBar->SimpleText();
  FChoice = QString::fromStdString(FDir.File("mine.HMV"));
  InstrumentWindow()->SaveFile();
  EXPECT_EQ(FDialogs.last(), "Save Harmoven Synth instrument.");
  EXPECT_FALSE(InstrumentWindow()->Drawing);
  EXPECT_EQ(InstrumentWindow()->StatusBar->SimpleText(), status) << "saving writes no status";
  EXPECT_EQ(std::filesystem::file_size(FChoice.toStdString()), instrument::FileBytes);

  InstrumentWindow()->ClearSpectrum();
  Engine().SetMainSlot(5);
  InstrumentWindow()->OpenFile();
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Engine().MainSlot(), 2222);
  for (int s = 0; s < waves::SlotCount; ++s) ASSERT_EQ(Engine().SpectrumValue(s), drawn[s]) << s;
  EXPECT_EQ(InstrumentWindow()->StatusBar->SimpleText(), "Instrument " + FChoice + " loaded");

  // A refused file changes nothing and writes no status.
  FChoice = QString::fromStdString(FDir.Write("bad.hmv", {'.', 'H', 'M', 'V', 1, 0, 0, 0}));
  InstrumentWindow()->ClearSpectrum();
  const QString cleared = InstrumentWindow()->StatusBar->SimpleText();
  InstrumentWindow()->OpenFile();
  EXPECT_EQ(Messages(), std::vector<std::string>{importtest::kCorrupted + ("\nFile: " + FChoice.toStdString())});
  EXPECT_TRUE(AllSilent());
  EXPECT_EQ(InstrumentWindow()->StatusBar->SimpleText(), cleared);
  // Both dialogs started in the documents folder's HarmovenSynth folder.
  ASSERT_EQ(FDialogDirs.size(), 3);
  for (const QString& dir : FDialogDirs) EXPECT_EQ(dir + "/", folder);
  QDir(folder).removeRecursively();
}

// The instruments that come with the program: in the open dialog's sidebar,
// where it starts until the player has a folder of their own, and every one
// of them loads.
TEST_F(InstrumentWindowTest, OpenDialogOffersTheBundledInstruments) {
  const QString bundled = platform::BundledInstrumentsFolder();
  ASSERT_FALSE(bundled.isEmpty()) << "the build makes them before the tests";
  EXPECT_TRUE(InstrumentWindow()->OpenDialog->sidebarUrls().contains(QUrl::fromLocalFile(bundled)));
  const QString folder = platform::HarmovenSynthFolder();
  ASSERT_FALSE(QDir(folder).exists());

  const QStringList files = QDir(bundled).entryList({"*.hmv"}, QDir::Files, QDir::Name);
  EXPECT_GE(files.size(), 10);
  for (const QString& name : files) {
    SCOPED_TRACE(name.toStdString());
    Engine().ClearSpectrum();
    FChoice = QDir(bundled).filePath(name);
    InstrumentWindow()->OpenFile();
    EXPECT_EQ(QDir(FDialogDirs.last()), QDir(bundled));
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(InstrumentWindow()->StatusBar->SimpleText(), "Instrument " + FChoice + " loaded");
    EXPECT_GT(SpectrumValue(Engine().MainSlot()), 0.0f) << "the main frequency sounds";
    float largest = 0.0f;
    for (int s = 0; s < waves::SlotCount; ++s) largest = std::max(largest, SpectrumValue(s));
    EXPECT_EQ(largest, 1.0f);
    EXPECT_GE(Settings().Position(settings::HighestNote),
              Settings().Position(settings::LowestNote) + 3);
  }
  // The organ brings its own range and the semitone stripes.
  FChoice = QDir(bundled).filePath("organ.hmv");
  InstrumentWindow()->OpenFile();
  EXPECT_EQ(Settings().Position(settings::LowestNote), 15);
  EXPECT_TRUE(Settings().StandardToneRange());

  // Once the player has a folder, both dialogs start there.
  ASSERT_TRUE(QDir().mkpath(folder));
  FChoice.clear();
  InstrumentWindow()->OpenFile();
  InstrumentWindow()->SaveFile();
  const QString own = QDir(folder).absolutePath();
  EXPECT_EQ(FDialogDirs.mid(FDialogDirs.size() - 2), QStringList({own, own}));
  QDir(folder).removeRecursively();
}

// A loaded spectrum is taken as stored; values no bar can show paint
// without harm: a huge one fills the column, negative and NaN show nothing.
TEST_F(InstrumentWindowTest, ExtremeLoadedValuesPaint) {
  ShowWindow();
  Engine().SetMainSlot(LastSlot);
  const float values[] = {1e30f, -1e30f, std::nanf(""), INFINITY, -0.25f, 3.0f};
  const int columns[] = {100, 200, 300, 400, 500, 600};
  const bool full[] = {true, false, false, true, false, true};
  const float step = InstrumentWindow()->ColumnStep();
  for (int i = 0; i < 6; ++i) Engine().SetSpectrum(InstrumentWindow()->SlotOfColumn(columns[i], step), values[i]);
  const QImage picture = Picture();
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const QColor expected = full[i] ? QColor(0, 128, 0) : QColor(255, 255, 255);
    EXPECT_EQ(picture.pixelColor(columns[i], DesignBottom - 1), expected);
    EXPECT_EQ(picture.pixelColor(columns[i], DesignTop0), expected);
  }
}

// Closing only hides the window: the draw tool stays on and keeps sounding.
TEST_F(InstrumentWindowTest, ClosingWhileDrawing) {
  ShowWindow();
  DrawToolOn();
  const auto preview = FDevice;
  EXPECT_TRUE(InstrumentWindow()->close());
  EXPECT_FALSE(InstrumentWindow()->isVisible());
  EXPECT_TRUE(InstrumentWindow()->Drawing);
  EXPECT_TRUE(Program->Stream().Playing());
  EXPECT_TRUE(preview->IsOpen());
  MainWindow()->ToggleInstrumentWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(InstrumentWindow(), 30000));
  EXPECT_EQ(InstrumentWindow()->DrawFrame->BevelOuter(), instrumentwindow::bvLowered);
  InstrumentWindow()->ChartPress(650, 342);
  InstrumentWindow()->ChartRelease(650, 342);
  ExpectLanes(2049, 0.5f);
  EXPECT_EQ(FDevice, preview) << "the same preview stream";
}

// Play in the main window ends the draw tool and its preview before the
// playback starts; a tool click while playing pauses first.
TEST_F(InstrumentWindowTest, PlayAndToolsExcludeEachOther) {
  ShowWindow();
  DrawToolOn();
  const auto preview = FDevice;
  MainWindow()->Play();
  EXPECT_FALSE(InstrumentWindow()->Drawing);
  EXPECT_EQ(InstrumentWindow()->DrawFrame->BevelOuter(), instrumentwindow::bvSpace);
  EXPECT_FALSE(preview->IsOpen()) << "the preview stream was stopped";
  ASSERT_NE(FDevice, preview);
  EXPECT_TRUE(FDevice->IsOpen()) << "playback has its own stream";
  EXPECT_TRUE(MainWindow()->Playing());
  EXPECT_EQ(InstrumentWindow()->StatusBar->SimpleText(), "Please draw the instrument volumes for each frequency.");

  const auto playback = FDevice;
  InstrumentWindow()->ToggleDrawTool();
  EXPECT_FALSE(MainWindow()->Playing());
  EXPECT_TRUE(MainWindow()->PlayButton->isVisibleTo(MainWindow()));
  EXPECT_FALSE(playback->IsOpen());
  EXPECT_NE(FDevice, playback);
  EXPECT_TRUE(FDevice->IsOpen()) << "the preview runs again";
  EXPECT_TRUE(InstrumentWindow()->Drawing);

  // The main-frequency tool pauses too, and stops the preview.
  InstrumentWindow()->ToggleDrawTool();
  MainWindow()->Play();
  ASSERT_TRUE(MainWindow()->Playing());
  InstrumentWindow()->ToggleMainFrequencyTool();
  EXPECT_FALSE(MainWindow()->Playing());
  EXPECT_FALSE(Program->Stream().Playing());
  MainWindow()->Play();
  EXPECT_FALSE(InstrumentWindow()->PickingMainFrequency);
  EXPECT_EQ(InstrumentWindow()->MainFrequencyFrame->BevelOuter(), instrumentwindow::bvSpace);
}

// The settings window's noise reduction repaints the chart.
TEST_F(InstrumentWindowTest, NoiseReductionRepaints) {
  ShowWindow();
  QApplication::processEvents();
  Engine().SetSpectrum(640, 0.0015f);
  PaintSpy spy;
  InstrumentWindow()->installEventFilter(&spy);
  guitest::AnswerMessageBox(QMessageBox::Yes);
  SettingsWindow()->NoiseSliderReleased();
  QApplication::processEvents();
  EXPECT_EQ(Engine().SpectrumValue(640), 0.0f);
  EXPECT_GT(spy.Paints, 0);
  EXPECT_EQ(spy.LastRect.width(), 1300);
  InstrumentWindow()->removeEventFilter(&spy);
}

// Every kind of change is one step of the history, and undo and redo (the
// keys and the buttons) give back each spectrum and main slot bit for bit.
TEST_F(InstrumentWindowTest, UndoAndRedoRestoreEveryStepExactly) {
  ShowWindow();
  using namespace importtest;
  const Bytes tone = Wave({}, Pcm16(40000, 1, [](int i, int) {
                            return static_cast<int>(std::lround(9000 * std::sin(2 * M_PI * 523.0 * i / 48000)));
                          }));
  const QString wave = QString::fromStdString(FDir.Write("tone.wav", tone));
  auto state = [] {
    instrument::TSpectrumState s;
    for (int k = 0; k < waves::SlotCount; ++k) s.Spectrum[k] = Engine().SpectrumValue(k);
    s.MainSlot = Engine().MainSlot();
    return s;
  };
  instrumentwindow::TInstrumentWindow* w = InstrumentWindow();
  EXPECT_FALSE(w->UndoButton->isEnabled());
  EXPECT_FALSE(w->RedoButton->isEnabled());

  std::vector<instrument::TSpectrumState> states{state()};
  const std::function<void()> edits[] = {
      [&] { ASSERT_TRUE(w->ImportFile(platform::BundledInstrumentsFolder() + "/organ.hmv")); },
      [&] {
        DrawToolOn();
        w->ChartPress(300, 200);
        w->ChartDrag(500, 400);
        w->ChartDrag(700, 150);
        w->ChartRelease(700, 150);
        w->ToggleDrawTool();
      },
      [&] {
        w->ToggleMainFrequencyTool();
        w->ChartPress(420, 300);
        w->ChartDrag(460, 300);
        w->ChartRelease(460, 300);
        w->ToggleMainFrequencyTool();
      },
      [&] { ASSERT_TRUE(w->ImportFile(wave)); },
      [&] {
        // A faint stroke, below the noise threshold.
        DrawToolOn();
        w->ChartPress(900, w->Bottom() - 2);
        w->ChartDrag(960, w->Bottom() - 2);
        w->ChartRelease(960, w->Bottom() - 2);
        w->ToggleDrawTool();
      },
      [&] {
        guitest::AnswerMessageBox(QMessageBox::Yes);
        SettingsWindow()->NoiseSliderReleased();
        QApplication::processEvents();
      },
      [&] { w->ClearSpectrum(); },
  };
  for (const auto& edit : edits) {
    edit();
    ASSERT_FALSE(state().SameAs(states.back())) << "step " << states.size() << " changed nothing";
    states.push_back(state());
  }
  EXPECT_EQ(w->History().UndoSteps(), static_cast<int>(std::size(edits)));
  // The keys are the window's: it has the focus.
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w, 30000));

  for (int k = static_cast<int>(states.size()) - 2; k >= 0; --k) {
    if (k % 2)
      QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier);
    else
      w->UndoButton->Click();
    ASSERT_TRUE(state().SameAs(states[k])) << "undone to step " << k;
  }
  EXPECT_FALSE(w->UndoButton->isEnabled());
  for (std::size_t k = 1; k < states.size(); ++k) {
    if (k % 2)
      QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    else
      w->RedoButton->Click();
    ASSERT_TRUE(state().SameAs(states[k])) << "redone to step " << k;
  }
  EXPECT_FALSE(w->RedoButton->isEnabled());
  EXPECT_TRUE(Messages().empty());
}

// A/B while a note sounds: the held note takes the instrument last loaded
// or saved and comes back to the player's changes; an edit made while B
// sounds applies to B, and a save makes the saved one the reference.
TEST_F(InstrumentWindowTest, CompareIsHeardWhileANoteIsHeld) {
  ShowWindow();
  instrumentwindow::TInstrumentWindow* w = InstrumentWindow();
  ASSERT_TRUE(w->ImportFile(platform::BundledInstrumentsFolder() + "/flute.hmv"));
  const int slot = w->SlotOfPointer(w->ColumnOfSlot(2400));
  const float before = SpectrumValue(slot);
  DrawToolOn();
  w->ChartPress(w->ColumnOfSlot(2400), 100);
  w->ChartRelease(w->ColumnOfSlot(2400), 100);
  w->ToggleDrawTool();
  ASSERT_NE(SpectrumValue(slot), before);
  const float drawn = SpectrumValue(slot);

  Play();
  Engine().NoteOn(1, waves::SlotFrequency[Engine().MainSlot()], 1.0f);
  // Loudness of the held note over its last 16 periods, once the glide
  // to a change has settled.
  auto level = [&] { return guitest::HeldLevel(*FDevice); };
  const double withChanges = level();
  w->CompareButton->Click();
  EXPECT_TRUE(w->History().ShowingReference());
  EXPECT_EQ(SpectrumValue(slot), before);
  const double reference = level();
  EXPECT_GT(std::fabs(reference - withChanges), 0.05 * withChanges) << "the held note changed";
  w->CompareButton->Click();
  EXPECT_EQ(SpectrumValue(slot), drawn);
  EXPECT_NEAR(level(), withChanges, 0.01 * withChanges) << "and came back";
  Engine().NoteOff(1);
  MainWindow()->Pause();

  // An edit to B: B as it sounded is one undo away, the A before it two.
  w->ToggleCompare();
  w->ClearSpectrum();
  EXPECT_FALSE(w->History().ShowingReference());
  w->Undo();
  EXPECT_EQ(SpectrumValue(slot), before);
  w->Undo();
  EXPECT_EQ(SpectrumValue(slot), drawn);

  // Saved, A is the reference: A/B then switches between two equal spectra.
  FChoice = QString::fromStdString(FDir.File("saved.hmv"));
  w->SaveFile();
  w->ToggleCompare();
  EXPECT_EQ(SpectrumValue(slot), drawn);
}

}  // namespace
