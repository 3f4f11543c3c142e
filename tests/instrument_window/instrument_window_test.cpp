// The instrument window: its tools and their preview sound, the strokes and
// their clamps, the chart's picture, clearing, and import, load and save
// through the file dialogs (chosen by the tests).
#include <QFileDialog>
#include <QImage>
#include <QPaintEvent>
#include <chrono>
#include <cmath>
#include <thread>

#include "engine/noise_reduction.h"
#include "engine/engine.h"
#include "gui/gui_fixture.h"
#include "instrument/import_support.h"
#include "instrument/instrument_file.h"
#include "mainwindow/number_text.h"
#include "platform/qt_shell.h"

namespace {

using waves::SlotFrequency;

float SpectrumValue(int slot) { return ProgramEngine().SpectrumValue(slot); }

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
    GuiTest::SetUp();
    ASSERT_NE(FormInstrument, nullptr);
    waves::SetMessageSink(&FLog);
    FormInstrument->ExecuteDialog = [this](QFileDialog& dialog) {
      FDialogs << dialog.windowTitle();
      FDialogDirs << dialog.directory().absolutePath();
      return FChoice;
    };
  }

  void TearDown() override {
    if (FormInstrument) FormInstrument->LeaveEditModes();
    GuiTest::TearDown();
  }

  void ShowWindow() {
    FormInstrument->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FormInstrument));
  }

  // Shows the window with the given client size.
  void ShowWindow(int w, int h) {
    FormInstrument->resize(w, h);
    ShowWindow();
    ASSERT_EQ(FormInstrument->size(), QSize(w, h));
  }

  void DrawToolOn() {
    FormInstrument->btnDrawToolClick();
    ASSERT_TRUE(FormInstrument->DrawMode);
  }

  QImage Picture() { return FormInstrument->grab().toImage(); }

  // The colour at the bottom row of the drawing area in column x.
  QColor BarFoot(const QImage& picture, int x) { return picture.pixelColor(x, FormInstrument->Bottom() - 1); }

  // Columns whose bar foot is red.
  std::vector<int> RedColumns(const QImage& picture) {
    std::vector<int> red;
    for (int x = 0; x < picture.width(); ++x)
      if (BarFoot(picture, x) == QColor(255, 0, 0)) red.push_back(x);
    return red;
  }

  std::vector<std::string>& Messages() { return FLog.messages; }

  importtest::MessageLog FLog;
  importtest::TempDir FDir;
  QString FChoice;
  QStringList FDialogs;
  QStringList FDialogDirs;
};

TEST_F(InstrumentWindowTest, FormAtStart) {
  EXPECT_FALSE(FormInstrument->isVisible()) << "shown only by the main window's toolbar";
  ShowWindow();
  TFormInstrument& f = *FormInstrument;
  EXPECT_EQ(f.windowTitle(), "Instrument");
  EXPECT_TRUE(f.windowFlags().testFlag(Qt::Tool));
  EXPECT_EQ(f.size(), QSize(1300, 651));
  EXPECT_EQ(f.minimumSize(), QSize(640, 480));
  EXPECT_EQ(f.maximumSize(), QSize(16000, 16000));
  EXPECT_EQ(f.Top0(), DesignTop0);
  EXPECT_EQ(f.Bottom(), DesignBottom);
  EXPECT_EQ(f.StatusBar1->SimpleText(),
            " Load or design an instrument by drawing the frequencies and setting the main frequency of your "
            "instrument.");
  EXPECT_FALSE(f.DrawMode || f.MainFreqMode || f.Dragging);

  // The toolbar from the left; the MIDI panel is never shown.
  const std::vector<std::pair<QWidget*, QString>> buttons = {
      {f.btnImport, "Load Instrument or Import Wav file"},
      {f.btnSave, "Save Instrument"},
      {f.btnDrawTool, "Draw Frequencies Tool, Double Click to Clear"},
      {f.btnBaseFreq, "Select Instrument Main Frequency"},
      {f.btnMidi, "Select Midi Instrument"}};
  int left = -1;
  for (const auto& [button, hint] : buttons) {
    EXPECT_EQ(button->toolTip(), hint);
    const int x = button->mapTo(f.Panel1, QPoint(0, 0)).x();
    EXPECT_GT(x, left) << hint.toStdString();
    left = x;
  }
  EXPECT_EQ(f.btnImport->width(), 64);
  EXPECT_EQ(f.btnSave->width(), 64);
  for (TFramePanel* panel : {f.PanelDrawTool, f.PanelBaseFreq, f.PanelMidi}) {
    EXPECT_EQ(panel->size(), QSize(68, 68));
    EXPECT_EQ(panel->BevelOuter(), bvSpace);
  }
  EXPECT_TRUE(f.PanelDrawTool->isVisible());
  EXPECT_TRUE(f.PanelBaseFreq->isVisible());
  EXPECT_FALSE(f.PanelMidi->isVisible());

  // The dialogs.
  EXPECT_EQ(f.OpenDialog1->windowTitle(), "Open hmv file or import wav file.");
  EXPECT_EQ(f.OpenDialog1->acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_EQ(f.OpenDialog1->fileMode(), QFileDialog::ExistingFile);
  EXPECT_EQ(f.OpenDialog1->defaultSuffix(), "hmv");
  EXPECT_EQ(f.OpenDialog1->nameFilters(), QStringList({"Harmoven Synth files (*.hmv)", "Wave files (*.wav)"}));
  EXPECT_EQ(f.SaveDialog1->windowTitle(), "Save Harmoven Synth instrument.");
  EXPECT_EQ(f.SaveDialog1->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(f.SaveDialog1->defaultSuffix(), "hmv");
  EXPECT_EQ(f.SaveDialog1->nameFilters(), QStringList({"Harmoven Synth files (*.hmv)"}));
  EXPECT_FALSE(f.SaveDialog1->testOption(QFileDialog::DontConfirmOverwrite));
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
    ProgramEngine().SetSpectrum(c.slot, 0.75f);
    QTest::mousePress(FormInstrument, Qt::LeftButton, {}, c.at);
    EXPECT_TRUE(FormInstrument->Dragging);
    ExpectLanes(c.slot, c.value);
    EXPECT_EQ(FormInstrument->StatusBar1->SimpleText(), DrawingText(c.slot, c.volume));
    QTest::mouseRelease(FormInstrument, Qt::LeftButton, {}, c.at);
    EXPECT_FALSE(FormInstrument->Dragging);
  }
  // Nothing else was touched.
  int touched = 0;
  for (int s = 0; s < waves::SlotCount; ++s) touched += ProgramEngine().SpectrumValue(s) != 0.0f;
  EXPECT_EQ(touched, 3);  // the slot set to 0.0 is silent again
}

// One move from slot 100 at 0.2 to slot 104 at 0.6, in a window where a
// pixel is a slot and a row a 545th: the gap is filled on a straight line.
TEST_F(InstrumentWindowTest, StrokeFillsTheGapEitherWay) {
  ShowWindow(4096, 652);
  ASSERT_EQ(FormInstrument->Bottom(), 616);
  ASSERT_EQ(FormInstrument->SlotOfPointer(100), 100);
  const QPoint low(100, 615 - 109);   // 0.2
  const QPoint high(104, 615 - 327);  // 0.6
  DrawToolOn();
  for (bool rightToLeft : {false, true}) {
    SCOPED_TRACE(rightToLeft ? "right to left" : "left to right");
    ProgramEngine().ClearSpectrum();
    const QPoint from = rightToLeft ? high : low;
    const QPoint to = rightToLeft ? low : high;
    FormInstrument->FormMouseDown(from.x(), from.y());
    FormInstrument->FormMouseMove(to.x(), to.y());
    ExpectLanes(100, 0.2f);
    for (int s = 101; s <= 103; ++s) EXPECT_NEAR(SpectrumValue(s), 0.2f + 0.1f * (s - 100), 1e-6) << s;
    ExpectLanes(104, 0.6f);
    ExpectLanes(99, 0.0f);
    ExpectLanes(105, 0.0f);
    EXPECT_EQ(FormInstrument->PrevSlot, to.x());
    EXPECT_FLOAT_EQ(FormInstrument->PrevValue.Lane[3], rightToLeft ? 0.2f : 0.6f);
    FormInstrument->FormMouseUp(to.x(), to.y());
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
  FormInstrument->FormMouseDown(650, 342);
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
    FormInstrument->FormMouseMove(m.to.x(), m.to.y());
    ExpectLanes(m.slot, m.value);
    EXPECT_EQ(FormInstrument->PrevSlot, m.slot);
  }
  FormInstrument->FormMouseUp(1299, -1);

  // The main-frequency tool clamps the same way, also through real events.
  FormInstrument->btnBaseFreqClick();
  QTest::mousePress(FormInstrument, Qt::LeftButton, {}, QPoint(650, 300));
  EXPECT_EQ(ProgramEngine().MainSlot(), 2049);
  EXPECT_EQ(FormInstrument->StatusBar1->SimpleText(), PointingText(2049));
  FormInstrument->FormMouseMove(-50, 300);
  EXPECT_EQ(ProgramEngine().MainSlot(), 0);
  FormInstrument->FormMouseMove(1500, -20);
  EXPECT_EQ(ProgramEngine().MainSlot(), LastSlot);
  EXPECT_EQ(FormInstrument->StatusBar1->SimpleText(), "Main frequency at: 12,000.00Hz");
  QTest::mouseRelease(FormInstrument, Qt::LeftButton, {}, QPoint(1500, -20));
  EXPECT_FALSE(FormInstrument->Dragging);
  // Moves without a press do nothing.
  FormInstrument->FormMouseMove(650, 300);
  EXPECT_EQ(ProgramEngine().MainSlot(), LastSlot);
}

// The full paint: one column per pixel, green bars of round(H * a) rows on
// white, and exactly one red column, the first whose slot reaches MainSlot.
TEST_F(InstrumentWindowTest, OneRedMarkerColumn) {
  ShowWindow();
  for (int s = 0; s < waves::SlotCount; ++s) ProgramEngine().SetSpectrum(s, 0.5f);
  const std::pair<int, int> cases[] = {{0, 0}, {LastSlot, 1299}, {2049, 650}, {2047, 650}, {2050, 651}};
  for (const auto& [mainSlot, column] : cases) {
    SCOPED_TRACE(mainSlot);
    ProgramEngine().SetMainSlot(mainSlot);
    FormInstrument->Repaint();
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
  const float step = FormInstrument->ColumnStep();
  EXPECT_NEAR(step, 6.408, 1e-3);
  const int own = FormInstrument->SlotOfColumn(100, step);
  ASSERT_EQ(own, 641);
  ASSERT_EQ(FormInstrument->SlotOfColumn(101, step), 647);
  ProgramEngine().SetMainSlot(LastSlot);
  for (int k = 0; k <= 5; ++k) {
    SCOPED_TRACE(k);
    ProgramEngine().ClearSpectrum();
    ProgramEngine().SetSpectrum(own + k, 1.0f);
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
  ProgramEngine().SetMainSlot(2049);
  DrawToolOn();
  QApplication::processEvents();
  PaintSpy spy;
  FormInstrument->installEventFilter(&spy);
  FormInstrument->FormMouseDown(640, 342);
  FormInstrument->FormMouseMove(660, 342);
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
  FormInstrument->FormMouseUp(660, 342);
  QApplication::processEvents();
  EXPECT_EQ(spy.LastRect.width(), 1300) << "the release repaints the whole chart";
  EXPECT_EQ(RedColumns(Picture()), std::vector<int>{650});
  FormInstrument->removeEventFilter(&spy);
}

// Tool transitions and the preview stream, step by step.
TEST_F(InstrumentWindowTest, ToolTransitions) {
  ShowWindow();
  TFormInstrument& f = *FormInstrument;
  ProgramEngine().SetMainSlot(2049);
  const QString finalized =
      "Instrument frequency selection is finallized. Main frequency at: " + Fmt2(SlotFrequency[2049]) + "Hz";
  struct Step {
    void (TFormInstrument::*click)();
    bool draw, mainFreq;
    const char* status;  // null: as before
  };
  const Step steps[] = {
      {&TFormInstrument::btnDrawToolClick, true, false, "Please draw the instrument volumes for each frequency."},
      {&TFormInstrument::btnDrawToolClick, false, false, "Instrument drawing is finallized."},
      {&TFormInstrument::btnBaseFreqClick, false, true, "Please point to the instrument main frequency."},
      {&TFormInstrument::btnBaseFreqClick, false, false, nullptr},
      {&TFormInstrument::btnDrawToolClick, true, false, "Please draw the instrument volumes for each frequency."},
      {&TFormInstrument::btnBaseFreqClick, false, true, "Please point to the instrument main frequency."},
      {&TFormInstrument::btnDrawToolClick, true, false, "Please draw the instrument volumes for each frequency."},
      {&TFormInstrument::LeaveEditModes, false, false, "Please draw the instrument volumes for each frequency."},
      {&TFormInstrument::btnBaseFreqClick, false, true, "Please point to the instrument main frequency."},
      {&TFormInstrument::btnMidiClick, false, false, "Please point to the instrument main frequency."},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    (f.*s.click)();
    EXPECT_EQ(f.DrawMode, s.draw);
    EXPECT_EQ(f.MainFreqMode, s.mainFreq);
    EXPECT_EQ(f.PanelDrawTool->BevelOuter(), s.draw ? bvLowered : bvSpace);
    EXPECT_EQ(f.PanelBaseFreq->BevelOuter(), s.mainFreq ? bvLowered : bvSpace);
    EXPECT_EQ(ProgramEngine().AudioPlaying(), s.draw) << "the preview runs exactly while drawing";
    EXPECT_EQ(f.StatusBar1->SimpleText(), s.status ? QString(s.status) : finalized);
  }
  // The hidden MIDI panel only toggles its look.
  EXPECT_EQ(f.PanelMidi->BevelOuter(), bvLowered);
  f.btnMidiClick();
  EXPECT_EQ(f.PanelMidi->BevelOuter(), bvSpace);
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
  QTest::mousePress(FormInstrument, Qt::LeftButton, {}, QPoint(650, 342));
  QTest::mouseRelease(FormInstrument, Qt::LeftButton, {}, QPoint(650, 342));
  step(5);
  EXPECT_GT(loud(), 0);
}

// A double click on the draw tool clears every slot, keeps the main slot and
// the tool.
TEST_F(InstrumentWindowTest, DoubleClickClears) {
  ShowWindow();
  DrawToolOn();
  FormInstrument->FormMouseDown(100, 200);
  FormInstrument->FormMouseMove(900, 400);
  FormInstrument->FormMouseUp(900, 400);
  ProgramEngine().SetMainSlot(1234);
  ASSERT_FALSE(AllSilent());
  FormInstrument->btnDrawToolDblClick();
  EXPECT_TRUE(AllSilent());
  EXPECT_EQ(ProgramEngine().MainSlot(), 1234);
  EXPECT_TRUE(FormInstrument->DrawMode);
  EXPECT_TRUE(ProgramEngine().AudioPlaying());
  EXPECT_EQ(FormInstrument->StatusBar1->SimpleText(), "Instrument has been cleared.");
  // And through the mouse on the button.
  ProgramEngine().SetSpectrum(7, 0.5f);
  QTest::mouseDClick(FormInstrument->btnDrawTool, Qt::LeftButton);
  EXPECT_TRUE(AllSilent());
  EXPECT_EQ(FormInstrument->StatusBar1->SimpleText(), "Instrument has been cleared.");
  EXPECT_EQ(ProgramEngine().MainSlot(), 1234);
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
  const Case refused[] = {
      {text, {incompatible}},
      {dotInFolder, {incompatible}},
      {noExtension, {incompatible}},
      {shortWave, {importtest::kTooShort, "Could not import file!"}},
  };
  ProgramEngine().SetSpectrum(5, 0.25f);
  ProgramEngine().SetMainSlot(77);
  for (const Case& c : refused) {
    SCOPED_TRACE(c.file.toStdString());
    DrawToolOn();
    Messages().clear();
    const QString before = FormInstrument->StatusBar1->SimpleText();
    FChoice = c.file;
    FormInstrument->btnImportClick();
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_FALSE(FormInstrument->DrawMode) << "the command ends the tools first";
    EXPECT_FALSE(ProgramEngine().AudioPlaying());
    EXPECT_EQ(FormInstrument->StatusBar1->SimpleText(), before);
    EXPECT_EQ(ProgramEngine().SpectrumValue(5), 0.25f);
    EXPECT_EQ(ProgramEngine().MainSlot(), 77);
  }

  // Upper-case .WAV is a WAV.
  Messages().clear();
  FChoice = upperWave;
  FormInstrument->btnImportClick();
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(FDialogs.last(), "Open hmv file or import wav file.");
  const int main = ProgramEngine().MainSlot();
  EXPECT_NEAR(SlotFrequency[main], toneHz, 1.0);
  EXPECT_FLOAT_EQ(ProgramEngine().SpectrumValue(main), 1.0f);
  EXPECT_EQ(ProgramEngine().SpectrumValue(5), 0.0f);
  EXPECT_EQ(FormInstrument->StatusBar1->SimpleText(),
            "Wave file " + upperWave + " imported. Main frequency at: " + Fmt2(SlotFrequency[main]) + "Hz");

  // Cancelling changes nothing.
  const QString before = FormInstrument->StatusBar1->SimpleText();
  FChoice.clear();
  FormInstrument->btnImportClick();
  EXPECT_EQ(FormInstrument->StatusBar1->SimpleText(), before);
  EXPECT_EQ(ProgramEngine().MainSlot(), main);
  EXPECT_TRUE(Messages().empty());
}

// Save, clear, load: the instrument comes back and the status names the file.
TEST_F(InstrumentWindowTest, SaveAndLoad) {
  ShowWindow();
  const QString folder = platform::HarmovenSynthFolder();
  ASSERT_TRUE(QDir().mkpath(folder));
  DrawToolOn();
  FormInstrument->FormMouseDown(100, 200);
  FormInstrument->FormMouseMove(900, 500);
  FormInstrument->FormMouseUp(900, 500);
  ProgramEngine().SetMainSlot(2222);
  std::vector<float> drawn(waves::SlotCount);
  for (int s = 0; s < waves::SlotCount; ++s) drawn[s] = ProgramEngine().SpectrumValue(s);

  const QString status = FormInstrument->StatusBar1->SimpleText();
  FChoice = QString::fromStdString(FDir.File("mine.HMV"));
  FormInstrument->btnSaveClick();
  EXPECT_EQ(FDialogs.last(), "Save Harmoven Synth instrument.");
  EXPECT_FALSE(FormInstrument->DrawMode);
  EXPECT_EQ(FormInstrument->StatusBar1->SimpleText(), status) << "saving writes no status";
  EXPECT_EQ(std::filesystem::file_size(FChoice.toStdString()), instrument::FileBytes);

  FormInstrument->btnDrawToolDblClick();
  ProgramEngine().SetMainSlot(5);
  FormInstrument->btnImportClick();
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(ProgramEngine().MainSlot(), 2222);
  for (int s = 0; s < waves::SlotCount; ++s) ASSERT_EQ(ProgramEngine().SpectrumValue(s), drawn[s]) << s;
  EXPECT_EQ(FormInstrument->StatusBar1->SimpleText(), "Instrument " + FChoice + " loaded");

  // A refused file changes nothing and writes no status.
  FChoice = QString::fromStdString(FDir.Write("bad.hmv", {'.', 'H', 'M', 'V', 1, 0, 0, 0}));
  FormInstrument->btnDrawToolDblClick();
  const QString cleared = FormInstrument->StatusBar1->SimpleText();
  FormInstrument->btnImportClick();
  EXPECT_EQ(Messages(), std::vector<std::string>{importtest::kCorrupted});
  EXPECT_TRUE(AllSilent());
  EXPECT_EQ(FormInstrument->StatusBar1->SimpleText(), cleared);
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
  EXPECT_TRUE(FormInstrument->OpenDialog1->sidebarUrls().contains(QUrl::fromLocalFile(bundled)));
  const QString folder = platform::HarmovenSynthFolder();
  ASSERT_FALSE(QDir(folder).exists());

  const QStringList files = QDir(bundled).entryList({"*.hmv"}, QDir::Files, QDir::Name);
  EXPECT_GE(files.size(), 10);
  for (const QString& name : files) {
    SCOPED_TRACE(name.toStdString());
    ProgramEngine().ClearSpectrum();
    FChoice = QDir(bundled).filePath(name);
    FormInstrument->btnImportClick();
    EXPECT_EQ(QDir(FDialogDirs.last()), QDir(bundled));
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(FormInstrument->StatusBar1->SimpleText(), "Instrument " + FChoice + " loaded");
    EXPECT_GT(SpectrumValue(ProgramEngine().MainSlot()), 0.0f) << "the main frequency sounds";
    float largest = 0.0f;
    for (int s = 0; s < waves::SlotCount; ++s) largest = std::max(largest, SpectrumValue(s));
    EXPECT_EQ(largest, 1.0f);
    EXPECT_GE(settings::Position(settings::TrackBarHighestPlayingNote),
              settings::Position(settings::TrackBarLowestPlayingNote) + 3);
  }
  // The organ brings its own range and the semitone stripes.
  FChoice = QDir(bundled).filePath("organ.hmv");
  FormInstrument->btnImportClick();
  EXPECT_EQ(settings::Position(settings::TrackBarLowestPlayingNote), 15);
  EXPECT_TRUE(settings::StandardToneRange());

  // Once the player has a folder, both dialogs start there.
  ASSERT_TRUE(QDir().mkpath(folder));
  FChoice.clear();
  FormInstrument->btnImportClick();
  FormInstrument->btnSaveClick();
  const QString own = QDir(folder).absolutePath();
  EXPECT_EQ(FDialogDirs.mid(FDialogDirs.size() - 2), QStringList({own, own}));
  QDir(folder).removeRecursively();
}

// A loaded spectrum is taken as stored; values no bar can show paint
// without harm: a huge one fills the column, negative and NaN show nothing.
TEST_F(InstrumentWindowTest, ExtremeLoadedValuesPaint) {
  ShowWindow();
  ProgramEngine().SetMainSlot(LastSlot);
  const float values[] = {1e30f, -1e30f, std::nanf(""), INFINITY, -0.25f, 3.0f};
  const int columns[] = {100, 200, 300, 400, 500, 600};
  const bool full[] = {true, false, false, true, false, true};
  const float step = FormInstrument->ColumnStep();
  for (int i = 0; i < 6; ++i) ProgramEngine().SetSpectrum(FormInstrument->SlotOfColumn(columns[i], step), values[i]);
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
  EXPECT_TRUE(FormInstrument->close());
  EXPECT_FALSE(FormInstrument->isVisible());
  EXPECT_TRUE(FormInstrument->DrawMode);
  EXPECT_TRUE(ProgramEngine().AudioPlaying());
  EXPECT_TRUE(preview->IsOpen());
  FormHarmovenSynth->btnInstrumentClick();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FormInstrument));
  EXPECT_EQ(FormInstrument->PanelDrawTool->BevelOuter(), bvLowered);
  FormInstrument->FormMouseDown(650, 342);
  FormInstrument->FormMouseUp(650, 342);
  ExpectLanes(2049, 0.5f);
  EXPECT_EQ(FDevice, preview) << "the same preview stream";
}

// Play in the main window ends the draw tool and its preview before the
// playback starts; a tool click while playing pauses first.
TEST_F(InstrumentWindowTest, PlayAndToolsExcludeEachOther) {
  ShowWindow();
  DrawToolOn();
  const auto preview = FDevice;
  FormHarmovenSynth->btnPlayClick();
  EXPECT_FALSE(FormInstrument->DrawMode);
  EXPECT_EQ(FormInstrument->PanelDrawTool->BevelOuter(), bvSpace);
  EXPECT_FALSE(preview->IsOpen()) << "the preview stream was stopped";
  ASSERT_NE(FDevice, preview);
  EXPECT_TRUE(FDevice->IsOpen()) << "playback has its own stream";
  EXPECT_TRUE(IsPlaying);
  EXPECT_EQ(FormInstrument->StatusBar1->SimpleText(), "Please draw the instrument volumes for each frequency.");

  const auto playback = FDevice;
  FormInstrument->btnDrawToolClick();
  EXPECT_FALSE(IsPlaying);
  EXPECT_TRUE(FormHarmovenSynth->btnPlay->isVisibleTo(FormHarmovenSynth));
  EXPECT_FALSE(playback->IsOpen());
  EXPECT_NE(FDevice, playback);
  EXPECT_TRUE(FDevice->IsOpen()) << "the preview runs again";
  EXPECT_TRUE(FormInstrument->DrawMode);

  // The main-frequency tool pauses too, and stops the preview.
  FormInstrument->btnDrawToolClick();
  FormHarmovenSynth->btnPlayClick();
  ASSERT_TRUE(IsPlaying);
  FormInstrument->btnBaseFreqClick();
  EXPECT_FALSE(IsPlaying);
  EXPECT_FALSE(ProgramEngine().AudioPlaying());
  FormHarmovenSynth->btnPlayClick();
  EXPECT_FALSE(FormInstrument->MainFreqMode);
  EXPECT_EQ(FormInstrument->PanelBaseFreq->BevelOuter(), bvSpace);
}

// The settings window's noise reduction repaints the chart.
TEST_F(InstrumentWindowTest, NoiseReductionRepaints) {
  ShowWindow();
  QApplication::processEvents();
  ProgramEngine().SetSpectrum(640, 0.0015f);
  PaintSpy spy;
  FormInstrument->installEventFilter(&spy);
  guitest::AnswerMessageBox(QMessageBox::Yes);
  FormSettings->TrackBarNoiseReductionMouseUp(0, 0);
  QApplication::processEvents();
  EXPECT_EQ(ProgramEngine().SpectrumValue(640), 0.0f);
  EXPECT_GT(spy.Paints, 0);
  EXPECT_EQ(spy.LastRect.width(), 1300);
  FormInstrument->removeEventFilter(&spy);
}

}  // namespace
