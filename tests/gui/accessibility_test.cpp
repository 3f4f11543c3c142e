// Every window's controls as a screen reader and a keyboard reach them: each
// control that can be operated has a name through QAccessible (and a picture
// button its hint), Tab reaches every one in reading order, and Space, Enter
// or the press action work a button.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAbstractSpinBox>
#include <QApplication>
#include <algorithm>
#include <string>
#include <vector>

#include <QAccessibleValueInterface>
#include <QLabel>
#include <QFile>
#include <QListWidget>

#include "browser/instrument_browser.h"
#include "gui_fixture.h"
#include "instrument/instrument_file.h"
#include "mainwindow/volume_bar.h"
#include "platform/qt_shell.h"
#include "widgets/number_text.h"

namespace {

using namespace guitest;

bool Operable(QWidget* W, QAccessibleInterface* A) {
  static const QAccessible::Role roles[] = {QAccessible::Button,      QAccessible::PushButton, QAccessible::CheckBox,
                                            QAccessible::RadioButton, QAccessible::ComboBox,   QAccessible::Slider,
                                            QAccessible::SpinBox,     QAccessible::EditableText, QAccessible::Dial};
  const bool control = std::find(std::begin(roles), std::end(roles), A->role()) != std::end(roles);
  return control || (W->focusPolicy() & Qt::TabFocus);
}

std::string Describe(QWidget* W) {
  return std::string(W->metaObject()->className()) + " '" + W->accessibleName().toStdString() + "' at (" +
         std::to_string(W->mapTo(W->window(), QPoint(0, 0)).x()) + ", " +
         std::to_string(W->mapTo(W->window(), QPoint(0, 0)).y()) + ")";
}

// The window's own controls that show, not those of its popups.
std::vector<QWidget*> Controls(QWidget* Window) {
  std::vector<QWidget*> controls;
  for (QWidget* w : Window->findChildren<QWidget*>()) {
    if (w->window() != Window || !w->isVisibleTo(Window)) continue;
    // A spin box's text field is part of the spin box, which has the focus.
    if (qobject_cast<QAbstractSpinBox*>(w->parentWidget())) continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    if (a && Operable(w, a)) controls.push_back(w);
  }
  return controls;
}

QRect Place(QWidget* W) { return QRect(W->mapTo(W->window(), QPoint(0, 0)), W->size()); }

// A reads before B: on one row (more than half of the lower one shared) from
// the left, else from the top.
bool ReadsBefore(const QRect& A, const QRect& B) {
  const int shared = std::min(A.bottom(), B.bottom()) - std::max(A.top(), B.top());
  if (shared > std::min(A.height(), B.height()) / 2) return A.left() < B.left();
  return A.center().y() < B.center().y();
}

// The widgets Tab visits from the window, once round.
std::vector<QWidget*> TabRound(QWidget* Window) {
  Window->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(Window));
  Window->setFocus(Qt::OtherFocusReason);
  std::vector<QWidget*> visited;
  for (int i = 0; i < 100; ++i) {
    QWidget* from = QApplication::focusWidget();
    QTest::keyClick(from ? from : Window, Qt::Key_Tab);
    QWidget* to = QApplication::focusWidget();
    if (!to || std::find(visited.begin(), visited.end(), to) != visited.end()) break;
    visited.push_back(to);
  }
  return visited;
}

TEST_F(GuiTest, EveryControlHasANameAndTabReachesItInReadingOrder) {
  // The webcam's panel out too (no camera here: only the video file entry).
  SettingsWindow()->InputList->setCurrentIndex(1);
  SettingsWindow()->InputChosen();
  ASSERT_TRUE(SettingsWindow()->WebcamPanel->isVisibleTo(SettingsWindow()));
  for (QWidget* window :
       std::initializer_list<QWidget*>{MainWindow(), SettingsWindow(), InstrumentWindow(), &Program->BrowserWindow()}) {
    SCOPED_TRACE(window->windowTitle().toStdString());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const std::vector<QWidget*> controls = Controls(window);
    ASSERT_GE(controls.size(), 4u);
    for (QWidget* w : controls) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
      EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty()) << Describe(w) << " has no name";
      if (dynamic_cast<TImageButton*>(w)) {
        EXPECT_EQ(a->role(), QAccessible::Button) << Describe(w);
        EXPECT_FALSE(w->toolTip().isEmpty()) << Describe(w) << ": a picture needs its hint";
      }
    }
    const std::vector<QWidget*> round = TabRound(window);
    for (QWidget* w : controls) {
      // Tab passes over a control that cannot be used now (Undo with nothing to undo).
      if (!w->isEnabled()) continue;
      EXPECT_NE(std::find(round.begin(), round.end(), w), round.end()) << "Tab never reaches " << Describe(w);
    }
    QWidget* before = nullptr;
    for (QWidget* w : round) {
      if (w == window) continue;
      if (before) {
        EXPECT_TRUE(ReadsBefore(Place(before), Place(w))) << Describe(w) << " after " << Describe(before);
      }
      before = w;
    }
  }
}

TEST_F(GuiTest, SpaceEnterAndThePressActionWorkTheToolbar) {
  ASSERT_TRUE(guitest::Still());
  MainWindow()->SettingsButton->setFocus(Qt::TabFocusReason);
  QTest::keyClick(MainWindow()->SettingsButton, Qt::Key_Space);
  EXPECT_TRUE(SettingsWindow()->isVisible());
  QTest::keyClick(MainWindow()->NotesButton, Qt::Key_Return);
  EXPECT_TRUE(Settings().StandardToneRange());
  QTest::keyClick(MainWindow()->SmoothButton, Qt::Key_Enter);
  EXPECT_FALSE(Settings().StandardToneRange());

  // Play by the press action; the focus goes on to Pause in its place.
  MainWindow()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(MainWindow()));
  MainWindow()->PlayButton->setFocus(Qt::TabFocusReason);
  QAccessibleInterface* play = QAccessible::queryAccessibleInterface(MainWindow()->PlayButton);
  ASSERT_NE(play->actionInterface(), nullptr);
  play->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(MainWindow()->Playing());
  EXPECT_TRUE(MainWindow()->PauseButton->hasFocus());
  QTest::keyClick(MainWindow()->PauseButton, Qt::Key_Space);
  EXPECT_FALSE(MainWindow()->Playing());
  EXPECT_TRUE(MainWindow()->PlayButton->hasFocus());

  // The volume bar from the keyboard, and a note key through a focused button.
  MainWindow()->VolumeBar->setFocus(Qt::TabFocusReason);
  QTest::keyClick(MainWindow()->VolumeBar, Qt::Key_Home);
  EXPECT_EQ(MainWindow()->VolumePosition, 0);
  QTest::keyClick(MainWindow()->VolumeBar, Qt::Key_Right);
  EXPECT_EQ(MainWindow()->VolumePosition, 190);
  EXPECT_EQ(Engine().MasterGain(), volumebar::PositionGain(190));
  QTest::keyClick(MainWindow()->VolumeBar, Qt::Key_End);
  EXPECT_EQ(MainWindow()->VolumePosition, volumebar::FullPosition);
  Play();
  QTest::keyPress(MainWindow()->SmoothButton, Qt::Key_Z);
  EXPECT_EQ(SoundingVoices(), 1) << "the window plays the keys a button leaves";
  QTest::keyRelease(MainWindow()->SmoothButton, Qt::Key_Z);
  EXPECT_EQ(SoundingVoices(), 0);
}

// What screen readers were told, while a test listens. Qt tells them only
// while a screen reader's bus is there (QAccessible::isActive): the offscreen
// platform has none, gui_screen_reader runs these with one (a private D-Bus
// session, its accessibility bus switched on, an X server of its own).
bool ScreenReaderListening() {
  if (!qEnvironmentVariableIsSet("HARMOVEN_SCREEN_READER_BUS")) return false;
  // The bridge joins the bus once the event loop runs.
  return QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000);
}
std::vector<std::pair<QObject*, QAccessible::Event>>& Told() {
  static std::vector<std::pair<QObject*, QAccessible::Event>> told;
  return told;
}

class TListen {
 public:
  TListen() {
    Told().clear();
    FBefore = QAccessible::installUpdateHandler([](QAccessibleEvent* e) { Told().emplace_back(e->object(), e->type()); });
  }
  ~TListen() { QAccessible::installUpdateHandler(FBefore); }
  static bool Heard(QObject* Object, QAccessible::Event Type) {
    return std::any_of(Told().begin(), Told().end(), [&](const auto& t) { return t.first == Object && t.second == Type; });
  }

 private:
  QAccessible::UpdateHandler FBefore;
};

QString LabelOf(QWidget* Control) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(Control);
  for (const auto& [label, relation] : a->relations(QAccessible::Label))
    if (label) return label->text(QAccessible::Name);
  return QString();
}

// Every list and slider of the settings window is named by the label beside
// it (on Linux a list's name is its current entry; screen readers read the
// label the relation points to), and each slider tells its value in the
// units its label shows.
TEST_F(GuiTest, LabelsNameTheControlsAndValuesAreInTheUnitsShown) {
  settingswindow::TSettingsWindow* w = SettingsWindow();
  const std::pair<QWidget*, const char*> labelled[] = {
      {w->AttackSlider, "Attack Time"},       {w->ReleaseSlider, "Release Time"},
      {w->LowestNoteSlider, "Lowest Playing Note"}, {w->HighestNoteSlider, "Highest Playing Note"},
      {w->NoiseSlider, "Noise Reduction"},    {w->InputList, "Select Input Method"},
      {w->MidiOutputList, "MIDI Output"},     {w->LatencyList, "Latency"},
      {w->ApiList, "Sound system"},           {w->DeviceList, "Device"},
      {w->ScaleList, "Scale"},                {w->MapList, "Keyboard map"},
      {w->RootList, "Root"},                  {w->StrengthSlider, "Rounding Strength"},
      {w->VideoFormatList, "Video format"},   {w->WebcamSensitivitySlider, "Sensitivity Webcam"},
  };
  for (const auto& [control, label] : labelled)
    EXPECT_TRUE(LabelOf(control).trimmed().startsWith(QString::fromLatin1(label)))
        << control->accessibleName().toStdString() << " is labelled \"" << LabelOf(control).toStdString() << '"';

  // The labels' own numbers: blocks of 1024 at 48 kHz in whole ms, the note
  // table, tenths of a percent, the webcam's percentage.
  struct TCase {
    TTrackBar* Bar;
    int Position;
    const char* Text;
    double Value;
  };
  const TCase cases[] = {
      {w->AttackSlider, 2, "42 ms", 42},          {w->ReleaseSlider, 200, "4266 ms", 4266},
      {w->LowestNoteSlider, 48, "A4 440.00 Hz", 440}, {w->HighestNoteSlider, 98, "B8 7,902.13 Hz", 7902.13},
      {w->NoiseSlider, 2, "0.20 %", 0.2},         {w->WebcamSensitivitySlider, 650, "83.33 %", 83.333},
      {w->StrengthSlider, 60, "60 %", 60},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Bar->accessibleName().toStdString());
    c.Bar->setValue(c.Position);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c.Bar);
    EXPECT_EQ(a->role(), QAccessible::Slider);
    EXPECT_EQ(a->text(QAccessible::Value), c.Text);
    ASSERT_NE(a->valueInterface(), nullptr);
    EXPECT_NEAR(a->valueInterface()->currentValue().toDouble(), c.Value, 0.01);
  }
  // Set in those units: 106 ms is five blocks.
  QAccessible::queryAccessibleInterface(w->AttackSlider)->valueInterface()->setCurrentValue(106.0);
  EXPECT_EQ(Settings().Position(settings::AttackTime), 5);
  EXPECT_EQ(w->AttackLabel->text(), "  Attack Time: 106ms");

  // The volume bar: a slider from 0 to 1, in the status bar's numbers.
  QAccessibleInterface* volume = QAccessible::queryAccessibleInterface(MainWindow()->VolumeBar);
  EXPECT_EQ(volume->role(), QAccessible::Slider);
  EXPECT_EQ(volume->text(QAccessible::Name), "Volume");
  EXPECT_EQ(volume->text(QAccessible::Value), "1.000");
  ASSERT_NE(volume->valueInterface(), nullptr);
  EXPECT_EQ(volume->valueInterface()->currentValue().toDouble(), 1.0);
  volume->valueInterface()->setCurrentValue(0.5);
  EXPECT_EQ(MainWindow()->VolumePosition, 1900);
  EXPECT_EQ(Engine().MasterGain(), volumebar::PositionGain(1900));
  EXPECT_EQ(volume->text(QAccessible::Value), "0.500");
}

// With a screen reader's bus there, it is told as things change: a status
// message as it comes, a mode turned on, the volume moved, a slider's value,
// the spectrum's cursor on a partial.
TEST_F(GuiTest, AScreenReaderIsToldOfChanges) {
  if (!qEnvironmentVariableIsSet("HARMOVEN_SCREEN_READER_BUS"))
    GTEST_SKIP() << "needs a screen reader's bus; gui_screen_reader runs this with one";
  ASSERT_TRUE(ScreenReaderListening()) << "Qt did not join the accessibility bus";
  TListen listen;
  MainWindow()->SurfacePress(400, 300);  // paused: the hint
  EXPECT_TRUE(TListen::Heard(MainWindow()->StatusBar, QAccessible::NameChanged)) << "the status message";
  QTest::mouseClick(MainWindow()->NotesButton, Qt::LeftButton);
  EXPECT_TRUE(TListen::Heard(MainWindow()->NotesButton, QAccessible::StateChanged)) << "the mode turned on";
  QTest::keyClick(MainWindow()->VolumeBar, Qt::Key_Home);
  MainWindow()->VolumeBarKey(Qt::Key_Right);
  EXPECT_TRUE(TListen::Heard(MainWindow()->VolumeBar, QAccessible::ValueChanged)) << "the volume";
  SettingsWindow()->AttackSlider->setValue(7);
  EXPECT_TRUE(TListen::Heard(SettingsWindow()->AttackSlider, QAccessible::ValueChanged)) << "a slider";
  EXPECT_EQ(QAccessible::queryAccessibleInterface(SettingsWindow()->AttackSlider)->text(QAccessible::Value),
            "149 ms");
  ASSERT_TRUE(InstrumentWindow()->ImportFile(platform::BundledInstrumentsFolder() + "/organ.hmv", true));
  InstrumentWindow()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(InstrumentWindow()));
  InstrumentWindow()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(InstrumentWindow()));
  InstrumentWindow()->Spectrum->setFocus(Qt::TabFocusReason);
  Told().clear();
  QTest::keyClick(InstrumentWindow()->Spectrum, Qt::Key_Right);
  EXPECT_TRUE(TListen::Heard(InstrumentWindow()->Spectrum, QAccessible::Focus)) << "the cursor's partial";
}

// The mode and tool buttons say whether they are on, status messages are
// told as they come, and the windows are frames.
TEST_F(GuiTest, StatesStatusAndWindowsReachAScreenReader) {
  QAccessibleInterface* notes = QAccessible::queryAccessibleInterface(MainWindow()->NotesButton);
  QAccessibleInterface* smooth = QAccessible::queryAccessibleInterface(MainWindow()->SmoothButton);
  EXPECT_TRUE(notes->state().checkable);
  EXPECT_FALSE(notes->state().checked);
  EXPECT_TRUE(smooth->state().checked);
  notes->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(notes->state().checked);
  EXPECT_FALSE(smooth->state().checked);

  QAccessibleInterface* draw = QAccessible::queryAccessibleInterface(InstrumentWindow()->DrawButton);
  EXPECT_TRUE(draw->state().checkable);
  InstrumentWindow()->ToggleDrawTool();
  EXPECT_TRUE(draw->state().checked);
  InstrumentWindow()->ToggleMainFrequencyTool();
  EXPECT_FALSE(draw->state().checked);
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(InstrumentWindow()->MainFrequencyButton)->state().checked);
  InstrumentWindow()->LeaveTools();

  // A status message reads as the bar's name.
  MainWindow()->SurfacePress(400, 300);  // paused: the hint
  QAccessibleInterface* status = QAccessible::queryAccessibleInterface(MainWindow()->StatusBar);
  EXPECT_EQ(status->role(), QAccessible::StatusBar);
  EXPECT_EQ(status->text(QAccessible::Name), Status().trimmed());

  for (QWidget* window :
       std::initializer_list<QWidget*>{MainWindow(), SettingsWindow(), InstrumentWindow(), &Program->BrowserWindow()})
    EXPECT_EQ(QAccessible::queryAccessibleInterface(window)->role(), QAccessible::Window)
        << window->windowTitle().toStdString();
}

// The instrument's spectrum: a chart whose children are the partials, each
// named by its frequency with its level as value, which a screen reader may
// set; and the keyboard goes from partial to partial and edits them.
TEST_F(GuiTest, TheSpectrumIsReadAndEditedFromTheKeyboard) {
  const QString organ = platform::BundledInstrumentsFolder() + "/organ.hmv";
  ASSERT_TRUE(InstrumentWindow()->ImportFile(organ, true));
  auto file = std::make_unique<instrument::TInstrumentFile>();
  ASSERT_TRUE(instrument::ReadInstrumentFile(QFile::encodeName(organ).toStdString(), *file));
  std::vector<int> partials;
  for (int s = 0; s < waves::SlotCount; ++s)
    if (file->Spectrum[s] != 0.0f) partials.push_back(s);
  ASSERT_GE(partials.size(), 3u);

  instrumentwindow::TInstrumentWindow* w = InstrumentWindow();
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  w->Spectrum->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(w->Spectrum->hasFocus());
  QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(w->Spectrum);
  EXPECT_EQ(chart->role(), QAccessible::Chart);
  EXPECT_EQ(chart->text(QAccessible::Name), "Spectrum");
  ASSERT_EQ(chart->childCount(), static_cast<int>(partials.size()));
  for (int i = 0; i < chart->childCount(); ++i) {
    QAccessibleInterface* p = chart->child(i);
    const int slot = partials[static_cast<std::size_t>(i)];
    EXPECT_TRUE(p->text(QAccessible::Name).startsWith(Fmt2(waves::SlotFrequency[slot]) + " Hz"))
        << p->text(QAccessible::Name).toStdString();
    EXPECT_EQ(p->text(QAccessible::Value), Fmt3(file->Spectrum[slot]));
    EXPECT_EQ(chart->indexOfChild(p), i);
  }
  // The main frequency is said so.
  const auto main = std::find(partials.begin(), partials.end(), file->MainSlot);
  ASSERT_NE(main, partials.end());
  EXPECT_TRUE(chart->child(static_cast<int>(main - partials.begin()))->text(QAccessible::Name).endsWith("(main frequency)"));

  // From the main frequency, Right goes to the next partial up, and the
  // screen reader's focus follows it.
  ASSERT_EQ(w->Cursor(), file->MainSlot);
  const int next = *(main + 1);
  QTest::keyClick(w->Spectrum, Qt::Key_Right);
  EXPECT_EQ(w->Cursor(), next);
  ASSERT_NE(chart->focusChild(), nullptr);
  EXPECT_EQ(chart->indexOfChild(chart->focusChild()), static_cast<int>(main - partials.begin()) + 1);
  // Its level, a hundredth and a tenth at a time.
  const float level = Engine().SpectrumValue(next);
  QTest::keyClick(w->Spectrum, Qt::Key_Up);
  EXPECT_NEAR(Engine().SpectrumValue(next), level + 0.01f, 1e-6);
  QTest::keyClick(w->Spectrum, Qt::Key_PageDown);
  EXPECT_NEAR(Engine().SpectrumValue(next), level + 0.01f - 0.1f, 1e-6);
  const float changed = Engine().SpectrumValue(next);
  // Its frequency: one oscillator up, the level with it.
  QTest::keyClick(w->Spectrum, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(Engine().SpectrumValue(next), 0.0f);
  EXPECT_EQ(Engine().SpectrumValue(next + 1), changed);
  EXPECT_EQ(w->Cursor(), next + 1);
  // Each key is a step of the history.
  w->Undo();
  EXPECT_EQ(Engine().SpectrumValue(next), changed);
  EXPECT_EQ(Engine().SpectrumValue(next + 1), 0.0f);
  // A screen reader sets a level itself; Delete takes a partial away,
  // Insert puts one at half level, M makes the cursor's the main frequency.
  chart->child(0)->valueInterface()->setCurrentValue(0.25);
  EXPECT_EQ(Engine().SpectrumValue(partials[0]), 0.25f);
  w->SetCursor(next);
  QTest::keyClick(w->Spectrum, Qt::Key_Delete);
  EXPECT_EQ(Engine().SpectrumValue(next), 0.0f);
  QTest::keyClick(w->Spectrum, Qt::Key_Insert);
  EXPECT_EQ(Engine().SpectrumValue(next), 0.5f);
  QTest::keyClick(w->Spectrum, Qt::Key_M);
  EXPECT_EQ(Engine().MainSlot(), next);
  // Ctrl goes one oscillator at a time, silent ones too.
  QTest::keyClick(w->Spectrum, Qt::Key_Left, Qt::ControlModifier);
  EXPECT_EQ(w->Cursor(), next - 1);
  EXPECT_EQ(InstrumentWindow()->StatusBar->SimpleText(),
            "Freq: " + Fmt2(waves::SlotFrequency[next - 1]) + "Hz  Volume: " + Fmt3(0.0));
}

}  // namespace
