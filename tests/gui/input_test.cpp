// Mouse and touch input turned into note events and status texts.
#include <QPointingDevice>
#include <QTouchEvent>

#include "gui_fixture.h"

namespace {

using guitest::GuiTest;
using guitest::SoundingVoice;
using guitest::SoundingVoices;
using guitest::Status;
using guitest::Voices;

// A voice playing frequency f at volume v sits on f's slot at v x MasterGain.
void ExpectVoice(int32_t Id, float f, float v) {
  const waves::TVoice* voice = SoundingVoice(Id);
  ASSERT_NE(voice, nullptr) << "no sounding voice with id " << Id;
  EXPECT_EQ(voice->Slot, waves::NearestSlot(f)) << "id " << Id;
  EXPECT_EQ(voice->Amplitude, v * ProgramEngine().MasterGain()) << "id " << Id;
}

TEST_F(GuiTest, MousePressDragOutsideAndRelease) {
  Play();
  QWidget* w = FormHarmovenSynth;
  QTest::mousePress(w, Qt::LeftButton, {}, QPoint(650, 368));
  EXPECT_EQ(MouseNoteId, 1) << "the first mouse note gets id 1";
  const float f = FormHarmovenSynth->SurfaceFrequency(650);
  const float v = FormHarmovenSynth->SurfaceVolume(368);
  ExpectVoice(1, f, v);
  EXPECT_EQ(Status(), "Note: 467.18Hz at volume: 0.499");

  // Above the band and beyond the right edge: full volume, highest note.
  QTest::mouseMove(w, QPoint(1450, 20));
  ExpectVoice(1, FormHarmovenSynth->SurfaceFrequency(1299), 1.0f);
  EXPECT_EQ(Status(), "Note: 7,902.13Hz at volume: 1.000");
  // Below the band and left of the window: silence, lowest note.
  FormHarmovenSynth->FormMouseMove(-30, 690);
  EXPECT_EQ(Status(), "Note: 27.50Hz at volume: 0.000");
  ExpectVoice(1, 27.5f, 0.0f);

  QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(-30, 690));
  EXPECT_EQ(Status(), "Note released");
  EXPECT_FALSE(FormHarmovenSynth->MouseNoteHeld);
  EXPECT_EQ(SoundingVoices(), 0);
  EXPECT_EQ(Voices()[0].State, waves::vsRelease);
}

TEST_F(GuiTest, MouseCornerTextsAndSecondButton) {
  Play();
  FormHarmovenSynth->FormMouseDown(0, 68);
  EXPECT_EQ(Status(), "Note: 27.50Hz at volume: 1.000");
  // A second button while the first is held: the first note is released,
  // the new one takes the next id.
  FormHarmovenSynth->FormMouseDown(1299, 667);
  EXPECT_EQ(MouseNoteId, 2);
  EXPECT_EQ(SoundingVoice(1), nullptr);
  ExpectVoice(2, FormHarmovenSynth->SurfaceFrequency(1299), 0.0f);
  EXPECT_EQ(Status(), "Note: 7,902.13Hz at volume: 0.000");
}

TEST_F(GuiTest, MouseIgnoredWhilePausedOrWithTouchSelected) {
  const QString before = Status();
  QTest::mousePress(FormHarmovenSynth, Qt::LeftButton, {}, QPoint(400, 300));
  QTest::mouseRelease(FormHarmovenSynth, Qt::LeftButton, {}, QPoint(400, 300));
  EXPECT_EQ(Status(), before) << "paused";
  EXPECT_EQ(SoundingVoices(), 0);
  EXPECT_EQ(NoteIdCounter, 0);

  Play();
  TouchInputActive = true;
  const QString playing = Status();
  QTest::mousePress(FormHarmovenSynth, Qt::LeftButton, {}, QPoint(400, 300));
  QTest::mouseRelease(FormHarmovenSynth, Qt::LeftButton, {}, QPoint(400, 300));
  EXPECT_EQ(Status(), playing) << "touch selected";
  EXPECT_EQ(SoundingVoices(), 0);
}

TEST_F(GuiTest, MouseOnToolbarOrStatusBarPlaysNothing) {
  Play();
  QTest::mousePress(FormHarmovenSynth->Panel1, Qt::LeftButton, {}, QPoint(1037, 30));
  QTest::mousePress(FormHarmovenSynth->StatusBar1, Qt::LeftButton, {}, QPoint(700, 10));
  EXPECT_EQ(SoundingVoices(), 0);
  EXPECT_FALSE(FormHarmovenSynth->MouseNoteHeld);
}

TEST_F(GuiTest, PausingKeepsAHeldMouseNote) {
  Play();
  FormHarmovenSynth->FormMouseDown(650, 368);
  FormHarmovenSynth->btnPauseClick();
  FormHarmovenSynth->FormMouseMove(700, 100);
  ExpectVoice(1, FormHarmovenSynth->SurfaceFrequency(700), FormHarmovenSynth->SurfaceVolume(100));
  FormHarmovenSynth->FormMouseUp(700, 100);
  EXPECT_EQ(SoundingVoices(), 0);
  EXPECT_EQ(Status(), "Note released");
}

TEST_F(GuiTest, MouseReleaseWithoutPressChangesNothing) {
  Play();
  const QString before = Status();
  FormHarmovenSynth->FormMouseUp(100, 100);
  FormHarmovenSynth->FormMouseMove(100, 100);
  EXPECT_EQ(Status(), before);
  EXPECT_EQ(Voices()[0].State, waves::vsFree);
}

// ---- Touch ---------------------------------------------------------------

TTouchInput Point(int32_t id, int x, int y, uint32_t flags) { return {x, y, id, flags}; }

TEST_F(GuiTest, TouchFingersDownMoveUp) {
  Play();
  TouchInputActive = true;
  const TTouchInput down[] = {Point(7, 650, 368, TOUCHEVENTF_DOWN), Point(9, 0, 68, TOUCHEVENTF_DOWN)};
  FormHarmovenSynth->WMTouch(2, down);
  ExpectVoice(7, FormHarmovenSynth->SurfaceFrequency(650), FormHarmovenSynth->SurfaceVolume(368));
  ExpectVoice(9, 27.5f, 1.0f);
  EXPECT_EQ(Status(), "Playing: 467.18Hz at 0.499 27.50Hz at 1.000");

  // One finger moves out of the band (clamped), the other lifts.
  const TTouchInput next[] = {Point(7, 5000, 900, TOUCHEVENTF_MOVE), Point(9, 0, 68, TOUCHEVENTF_UP)};
  FormHarmovenSynth->WMTouch(2, next);
  ExpectVoice(7, FormHarmovenSynth->SurfaceFrequency(1299), 0.0f);
  EXPECT_EQ(SoundingVoice(9), nullptr);
  EXPECT_EQ(Status(), "Playing: 7,902.13Hz at 0.000 27.50Hz released");
}

TEST_F(GuiTest, TouchReadsTenPointsAtMost) {
  Play();
  TouchInputActive = true;
  TTouchInput twelve[12];
  for (int i = 0; i < 12; ++i) twelve[i] = Point(100 + i, 50 + 100 * i, 300, TOUCHEVENTF_DOWN);
  FormHarmovenSynth->WMTouch(12, twelve);
  for (int i = 0; i < 10; ++i) EXPECT_NE(SoundingVoice(100 + i), nullptr) << i;
  EXPECT_EQ(SoundingVoice(110), nullptr);
  EXPECT_EQ(SoundingVoice(111), nullptr);
  EXPECT_EQ(Status().count("Hz at"), 10);
}

TEST_F(GuiTest, TouchDownWithMoveIsADownAndRestartsASoundingId) {
  Play();
  TouchInputActive = true;
  const TTouchInput first[] = {Point(5, 650, 368, TOUCHEVENTF_DOWN | TOUCHEVENTF_MOVE)};
  FormHarmovenSynth->WMTouch(1, first);
  ASSERT_NE(SoundingVoice(5), nullptr) << "down+move must start the note";
  EXPECT_EQ(Voices()[0].Id, 5);
  // A new touch-down under the same id releases the old voice first.
  const TTouchInput again[] = {Point(5, 100, 200, TOUCHEVENTF_DOWN)};
  FormHarmovenSynth->WMTouch(1, again);
  EXPECT_EQ(Voices()[0].State, waves::vsRelease);
  EXPECT_EQ(Voices()[1].Id, 5);
  EXPECT_EQ(Voices()[1].State, waves::vsRamp);
  EXPECT_EQ(SoundingVoices(), 1);
  // A stationary point (no flag) does nothing.
  const TTouchInput still[] = {Point(5, 900, 200, 0)};
  FormHarmovenSynth->WMTouch(1, still);
  ExpectVoice(5, FormHarmovenSynth->SurfaceFrequency(100), FormHarmovenSynth->SurfaceVolume(200));
  EXPECT_EQ(Status(), "Playing:");
}

TEST_F(GuiTest, TouchIgnoredWhilePausedOrWithMouseSelected) {
  TouchInputActive = true;
  const QString before = Status();
  const TTouchInput down[] = {Point(1, 650, 368, TOUCHEVENTF_DOWN)};
  FormHarmovenSynth->WMTouch(1, down);
  EXPECT_EQ(SoundingVoices(), 0);
  EXPECT_EQ(Status(), before);
  Play();
  TouchInputActive = false;
  FormHarmovenSynth->WMTouch(1, down);
  EXPECT_EQ(SoundingVoices(), 0);
}

// Real touch events from a multi-touch screen, through Qt's routing: the
// window takes touch when it is created with such a screen present.
class TouchScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
    settings::ResetDefaults();
    FScreen.reset(QTest::createTouchDevice());
    ASSERT_GT(FScreen->maximumPoints(), 1);
    platform::SetAudioDeviceFactory(
        [] { return std::make_shared<platform::TVirtualAudioDevice>(platform::TVirtualAudioDevice::TOptions{}); });
    CreateForms();
    FormHarmovenSynth->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FormHarmovenSynth));
    // Qt routes a first touch by the active window's state; an early tap
    // would come to the button as a synthesized mouse click instead.
    FormHarmovenSynth->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(FormHarmovenSynth));
  }
  void TearDown() override {
    DestroyForms();
    platform::SetAudioDeviceFactory({});
  }
  QTest::QTouchEventWidgetSequence Touch() { return QTest::touchEvent(FormHarmovenSynth, FScreen.get()); }
  // The middle of a control, in the main window's pixels.
  static QPoint Centre(QWidget* control) { return control->mapTo(FormHarmovenSynth, control->rect().center()); }

  std::unique_ptr<QPointingDevice> FScreen;
};

TEST_F(TouchScreenTest, DetectedAtStartAndPlayedThroughQtTouchEvents) {
  EXPECT_TRUE(TouchDigitizer);
  EXPECT_TRUE(TouchInputAvailable);
  EXPECT_TRUE(TouchInputActive);
  EXPECT_TRUE(FormHarmovenSynth->testAttribute(Qt::WA_AcceptTouchEvents));
  ASSERT_EQ(FormSettings->ComboBoxInput->count(), 3);
  EXPECT_EQ(FormSettings->ComboBoxInput->currentIndex(), 2);
  EXPECT_EQ(FormSettings->ComboBoxInput->itemText(2), "Touch Screen (up to 10 notes at a time)");

  FormHarmovenSynth->btnPlayClick();
  Touch().press(0, QPoint(650, 368)).press(1, QPoint(0, 68));
  ASSERT_EQ(guitest::SoundingVoices(), 2);
  EXPECT_EQ(guitest::Status(), "Playing: 467.18Hz at 0.499 27.50Hz at 1.000");
  const waves::TVoice* first = nullptr;
  for (const waves::TVoice& v : std::span(Voices(), waves::VoiceCount))
    if (v.State == waves::vsRamp && v.Slot == waves::NearestSlot(FormHarmovenSynth->SurfaceFrequency(650))) first = &v;
  ASSERT_NE(first, nullptr);
  const int32_t id = first->Id;
  Touch().move(0, QPoint(1299, 668)).stationary(1);
  Voices();  // the move reaches the voice at the next block
  EXPECT_EQ(first->Slot, waves::NearestSlot(FormHarmovenSynth->SurfaceFrequency(1299)));
  EXPECT_EQ(guitest::Status(), "Playing: 7,902.13Hz at 0.000");
  Touch().release(0, QPoint(1299, 668)).release(1, QPoint(0, 68));
  EXPECT_EQ(guitest::SoundingVoices(), 0);
  EXPECT_EQ(guitest::Status(), "Playing: 7,902.13Hz released 27.50Hz released");
  EXPECT_EQ(guitest::SoundingVoice(id), nullptr);

  // A contact the system cancels will send nothing more: its note ends.
  Touch().press(4, QPoint(650, 368));
  ASSERT_EQ(guitest::SoundingVoices(), 1);
  QEventPoint lost(4, QEventPoint::Stationary, QPointF(650, 368), FormHarmovenSynth->mapToGlobal(QPointF(650, 368)));
  QTouchEvent cancel(QEvent::TouchCancel, FScreen.get(), Qt::NoModifier, {lost});
  QApplication::sendEvent(FormHarmovenSynth, &cancel);
  EXPECT_EQ(guitest::SoundingVoices(), 0);
  // Qt's own cancel of a whole sequence names no contact: every finger on
  // the surface is lifted all the same, and a button held by a finger too.
  Touch().press(5, QPoint(650, 368)).press(6, QPoint(100, 200));
  Touch().press(7, Centre(FormHarmovenSynth->btnPause)).stationary(5).stationary(6);
  ASSERT_EQ(guitest::SoundingVoices(), 2);
  QTouchEvent cancelAll(QEvent::TouchCancel, FScreen.get(), Qt::NoModifier, QList<QEventPoint>{});
  QApplication::sendEvent(FormHarmovenSynth, &cancelAll);
  EXPECT_EQ(guitest::SoundingVoices(), 0);
  EXPECT_TRUE(IsPlaying);

  // With the mouse chosen the fingers play nothing.
  FormSettings->ComboBoxInput->setCurrentIndex(0);
  FormSettings->ComboBoxInputChange();
  EXPECT_FALSE(TouchInputActive);
  Touch().press(3, QPoint(650, 368));
  EXPECT_EQ(guitest::SoundingVoices(), 0);
  Touch().release(3, QPoint(650, 368));
  // ... and the mouse plays.
  FormHarmovenSynth->FormMouseDown(650, 368);
  EXPECT_EQ(guitest::SoundingVoices(), 1);
}

// A first touch begun on a button: Qt stops it at the toolbar, which keeps
// mouse presses to itself; it must still be a tap, and the second one too
// (not a double click made of synthesized mouse presses).
TEST_F(TouchScreenTest, AFingerTapAloneWorksTheToolbar) {
  Touch().press(0, Centre(FormHarmovenSynth->btnPlay));
  Touch().release(0, Centre(FormHarmovenSynth->btnPlay));
  ASSERT_TRUE(IsPlaying);
  ASSERT_TRUE(FormHarmovenSynth->btnPause->isVisible());
  Touch().press(1, Centre(FormHarmovenSynth->btnPause));
  Touch().release(1, Centre(FormHarmovenSynth->btnPause));
  EXPECT_FALSE(IsPlaying);
  EXPECT_TRUE(FormHarmovenSynth->btnPlay->isVisible());
  EXPECT_EQ(guitest::SoundingVoices(), 0);
}

// Qt gives a second finger to the widget that holds the first: a tap on the
// toolbar while a finger plays reaches the surface's window.
TEST_F(TouchScreenTest, AToolbarTapWithAFingerOnTheSurfacePressesTheButton) {
  FormHarmovenSynth->btnPlayClick();
  Touch().press(0, QPoint(650, 368));
  ASSERT_EQ(guitest::SoundingVoices(), 1);
  const QPoint pause = Centre(FormHarmovenSynth->btnPause);
  Touch().press(1, pause).stationary(0);
  EXPECT_EQ(guitest::SoundingVoices(), 1) << "the tap must not sound";
  EXPECT_TRUE(IsPlaying) << "a button acts when the finger lifts";
  Touch().release(1, pause).stationary(0);
  EXPECT_FALSE(IsPlaying);
  EXPECT_TRUE(FormHarmovenSynth->btnPlay->isVisible());

  // Play again, the first finger still down.
  const QPoint play = Centre(FormHarmovenSynth->btnPlay);
  Touch().press(2, play).stationary(0);
  Touch().release(2, play).stationary(0);
  EXPECT_TRUE(IsPlaying);

  // A finger that slides off its button before lifting presses nothing.
  Touch().press(3, Centre(FormHarmovenSynth->btnPause)).stationary(0);
  Touch().move(3, QPoint(400, 300)).stationary(0);
  Touch().release(3, QPoint(400, 300)).stationary(0);
  EXPECT_TRUE(IsPlaying);
  EXPECT_EQ(guitest::SoundingVoices(), 1) << "only the first finger's note";
}

TEST_F(TouchScreenTest, ContactsBeginningOffTheSurfaceNeverPlay) {
  FormHarmovenSynth->btnPlayClick();
  // Alone: on the status bar and on the toolbar between the buttons.
  const QPoint statusBar(650, 690);
  const QPoint toolbar = Centre(FormHarmovenSynth->VolumeBar);
  Touch().press(0, statusBar);
  Touch().move(0, QPoint(650, 368));
  EXPECT_EQ(guitest::SoundingVoices(), 0);
  Touch().release(0, QPoint(650, 368));

  // Beside a finger that plays: the same contacts, and moves into the band.
  Touch().press(1, QPoint(650, 368));
  ASSERT_EQ(guitest::SoundingVoices(), 1);
  const waves::TVoice playing = *guitest::SoundingVoice(1);
  const struct {
    const char* name;
    QPoint at;
  } places[] = {{"status bar", statusBar}, {"volume bar", toolbar}, {"toolbar edge", QPoint(1299, 0)}};
  int32_t id = 10;
  for (const auto& p : places) {
    SCOPED_TRACE(p.name);
    ++id;
    Touch().press(id, p.at).stationary(1);
    Touch().move(id, QPoint(300, 200)).stationary(1);
    Touch().move(id, QPoint(900, 500)).stationary(1);
    EXPECT_EQ(guitest::SoundingVoices(), 1);
    EXPECT_EQ(guitest::SoundingVoice(id), nullptr);
    Touch().release(id, QPoint(900, 500)).stationary(1);
    const waves::TVoice* still = guitest::SoundingVoice(1);
    ASSERT_NE(still, nullptr) << "the playing finger's note goes on";
    EXPECT_EQ(still->Slot, playing.Slot);
    EXPECT_EQ(still->Amplitude, playing.Amplitude);
  }
  EXPECT_TRUE(IsPlaying);
}

TEST_F(GuiTest, WithoutTouchScreenTouchStaysOff) {
  EXPECT_FALSE(TouchDigitizer);
  EXPECT_FALSE(TouchInputAvailable);
  EXPECT_FALSE(TouchInputActive);
  EXPECT_FALSE(FormHarmovenSynth->testAttribute(Qt::WA_AcceptTouchEvents));
}

}  // namespace
