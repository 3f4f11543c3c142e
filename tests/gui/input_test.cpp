// Mouse and touch input turned into note events and status texts.
#include <QPointingDevice>
#include <QTouchEvent>

#include "gui_fixture.h"

namespace {

using namespace guitest;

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
  EXPECT_EQ(voice->Amplitude, v * Engine().MasterGain()) << "id " << Id;
}

TEST_F(GuiTest, MousePressDragOutsideAndRelease) {
  Play();
  QWidget* w = MainWindow();
  QTest::mousePress(w, Qt::LeftButton, {}, QPoint(650, 368));
  EXPECT_EQ(MainWindow()->MouseNoteId, 1) << "the first mouse note gets id 1";
  const float f = MainWindow()->SurfaceFrequency(650);
  const float v = MainWindow()->SurfaceVolume(368);
  ExpectVoice(1, f, v);
  // The note's name beside its frequency: A#4 is 466.16 Hz, so 467.18 Hz
  // is 3.8 cents above it.
  EXPECT_EQ(Status(), "Note: 467.18Hz at volume: 0.499 (A#4 +4 cents)");

  // Above the band and beyond the right edge: full volume, highest note.
  QTest::mouseMove(w, QPoint(1450, 20));
  ExpectVoice(1, MainWindow()->SurfaceFrequency(1299), 1.0f);
  EXPECT_EQ(Status(), "Note: 7,902.13Hz at volume: 1.000 (B8)");
  // Below the band and left of the window: silence, lowest note.
  MainWindow()->SurfaceDrag(-30, 690);
  EXPECT_EQ(Status(), "Note: 27.50Hz at volume: 0.000 (A0)");
  ExpectVoice(1, 27.5f, 0.0f);

  QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(-30, 690));
  EXPECT_EQ(Status(), "Note released");
  EXPECT_FALSE(MainWindow()->MouseNoteHeld);
  EXPECT_EQ(SoundingVoices(), 0);
  EXPECT_EQ(Voices()[0].State, waves::vsRelease);
}

TEST_F(GuiTest, MouseCornerTextsAndSecondButton) {
  Play();
  MainWindow()->SurfacePress(0, 68);
  EXPECT_EQ(Status(), "Note: 27.50Hz at volume: 1.000 (A0)");
  // A second button while the first is held: the first note is released,
  // the new one takes the next id.
  MainWindow()->SurfacePress(1299, 667);
  EXPECT_EQ(MainWindow()->MouseNoteId, 2);
  EXPECT_EQ(SoundingVoice(1), nullptr);
  ExpectVoice(2, MainWindow()->SurfaceFrequency(1299), 0.0f);
  EXPECT_EQ(Status(), "Note: 7,902.13Hz at volume: 0.000 (B8)");
}

TEST_F(GuiTest, MouseIgnoredWhilePausedOrWithTouchSelected) {
  // Paused: silent, and the status bar says why and what to press.
  QTest::mousePress(MainWindow(), Qt::LeftButton, {}, QPoint(400, 300));
  QTest::mouseRelease(MainWindow(), Qt::LeftButton, {}, QPoint(400, 300));
  EXPECT_TRUE(Status().startsWith(" Paused: nothing sounds until you press Play")) << Status().toStdString();
  EXPECT_EQ(SoundingVoices(), 0);
  EXPECT_EQ(MainWindow()->LastNoteId(), 0);

  Play();
  Input().TouchActive = true;
  const QString playing = Status();
  QTest::mousePress(MainWindow(), Qt::LeftButton, {}, QPoint(400, 300));
  QTest::mouseRelease(MainWindow(), Qt::LeftButton, {}, QPoint(400, 300));
  EXPECT_EQ(Status(), playing) << "touch selected";
  EXPECT_EQ(SoundingVoices(), 0);
}

TEST_F(GuiTest, MouseOnToolbarOrStatusBarPlaysNothing) {
  Play();
  QTest::mousePress(MainWindow()->Toolbar, Qt::LeftButton, {}, QPoint(1037, 30));
  QTest::mousePress(MainWindow()->StatusBar, Qt::LeftButton, {}, QPoint(700, 10));
  EXPECT_EQ(SoundingVoices(), 0);
  EXPECT_FALSE(MainWindow()->MouseNoteHeld);
}

TEST_F(GuiTest, PausingKeepsAHeldMouseNote) {
  Play();
  MainWindow()->SurfacePress(650, 368);
  MainWindow()->Pause();
  MainWindow()->SurfaceDrag(700, 100);
  ExpectVoice(1, MainWindow()->SurfaceFrequency(700), MainWindow()->SurfaceVolume(100));
  MainWindow()->SurfaceRelease(700, 100);
  EXPECT_EQ(SoundingVoices(), 0);
  EXPECT_EQ(Status(), "Note released");
}

TEST_F(GuiTest, MouseReleaseWithoutPressChangesNothing) {
  Play();
  const QString before = Status();
  MainWindow()->SurfaceRelease(100, 100);
  MainWindow()->SurfaceDrag(100, 100);
  EXPECT_EQ(Status(), before);
  EXPECT_EQ(Voices()[0].State, waves::vsFree);
}

// ---- Touch ---------------------------------------------------------------

using mainwindow::TContact;

TContact Point(int32_t id, int x, int y, TContact::TPhase phase) { return {id, x, y, phase}; }

void Contacts(std::initializer_list<TContact> List) {
  MainWindow()->PlayContacts(std::span<const TContact>(List.begin(), List.size()));
}

TEST_F(GuiTest, TouchFingersDownMoveUp) {
  Play();
  Input().TouchActive = true;
  Contacts({Point(7, 650, 368, TContact::Down), Point(9, 0, 68, TContact::Down)});
  ExpectVoice(7, MainWindow()->SurfaceFrequency(650), MainWindow()->SurfaceVolume(368));
  ExpectVoice(9, 27.5f, 1.0f);
  EXPECT_EQ(Status(), "Playing: 467.18Hz at 0.499 27.50Hz at 1.000");

  // One finger moves out of the band (clamped), the other lifts.
  Contacts({Point(7, 5000, 900, TContact::Moved), Point(9, 0, 68, TContact::Up)});
  ExpectVoice(7, MainWindow()->SurfaceFrequency(1299), 0.0f);
  EXPECT_EQ(SoundingVoice(9), nullptr);
  EXPECT_EQ(Status(), "Playing: 7,902.13Hz at 0.000 27.50Hz released");
}

TEST_F(GuiTest, TouchReadsTenPointsAtMost) {
  Play();
  Input().TouchActive = true;
  TContact twelve[12];
  for (int i = 0; i < 12; ++i) twelve[i] = Point(100 + i, 50 + 100 * i, 300, TContact::Down);
  MainWindow()->PlayContacts(twelve);
  for (int i = 0; i < 10; ++i) EXPECT_NE(SoundingVoice(100 + i), nullptr) << i;
  EXPECT_EQ(SoundingVoice(110), nullptr);
  EXPECT_EQ(SoundingVoice(111), nullptr);
  EXPECT_EQ(Status().count("Hz at"), 10);
}

TEST_F(GuiTest, TouchDownRestartsASoundingIdAndAStillContactDoesNothing) {
  Play();
  Input().TouchActive = true;
  Contacts({Point(5, 650, 368, TContact::Down)});
  ASSERT_NE(SoundingVoice(5), nullptr);
  EXPECT_EQ(Voices()[0].Id, 5);
  // A new touch-down under the same id releases the old voice first.
  Contacts({Point(5, 100, 200, TContact::Down)});
  EXPECT_EQ(Voices()[0].State, waves::vsRelease);
  EXPECT_EQ(Voices()[1].Id, 5);
  EXPECT_EQ(Voices()[1].State, waves::vsRamp);
  EXPECT_EQ(SoundingVoices(), 1);
  // A contact that did not move does nothing.
  Contacts({Point(5, 900, 200, TContact::Still)});
  ExpectVoice(5, MainWindow()->SurfaceFrequency(100), MainWindow()->SurfaceVolume(200));
  EXPECT_EQ(Status(), "Playing:");
}

TEST_F(GuiTest, TouchIgnoredWhilePausedOrWithMouseSelected) {
  Input().TouchActive = true;
  Contacts({Point(1, 650, 368, TContact::Down)});
  EXPECT_EQ(SoundingVoices(), 0);
  EXPECT_TRUE(Status().startsWith(" Paused: nothing sounds until you press Play")) << Status().toStdString();
  Play();
  Input().TouchActive = false;
  Contacts({Point(1, 650, 368, TContact::Down)});
  EXPECT_EQ(SoundingVoices(), 0);
}

// Real touch events from a multi-touch screen, through Qt's routing: the
// window takes touch when it is created with such a screen present.
class TouchScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FScreen.reset(QTest::createTouchDevice());
    ASSERT_GT(FScreen->maximumPoints(), 1);
    FProgram = guitest::MakeProgram(&FOptions, nullptr);
    guitest::Program = FProgram.get();
    MainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainWindow()));
    // Qt routes a first touch by the active window's state; an early tap
    // would come to the button as a synthesized mouse click instead.
    MainWindow()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(MainWindow()));
  }
  void TearDown() override {
    FProgram.reset();
    guitest::Program = nullptr;
  }
  QTest::QTouchEventWidgetSequence Touch() { return QTest::touchEvent(MainWindow(), FScreen.get()); }
  // The middle of a control, in the main window's pixels.
  static QPoint Centre(QWidget* control) { return control->mapTo(MainWindow(), control->rect().center()); }

  std::unique_ptr<QPointingDevice> FScreen;
  platform::TVirtualAudioDevice::TOptions FOptions;
  std::unique_ptr<app::TProgram> FProgram;
};

TEST_F(TouchScreenTest, DetectedAtStartAndPlayedThroughQtTouchEvents) {
  EXPECT_TRUE(Input().TouchAvailable);
  EXPECT_TRUE(Input().TouchActive);
  EXPECT_TRUE(MainWindow()->testAttribute(Qt::WA_AcceptTouchEvents));
  // The touch screen is offered, third as it always was, and chosen.
  ASSERT_GE(SettingsWindow()->InputList->count(), 3);
  EXPECT_EQ(SettingsWindow()->InputList->currentIndex(), 2);
  EXPECT_EQ(SettingsWindow()->InputList->itemText(2), "Touch Screen (up to 10 notes at a time)");

  MainWindow()->Play();
  Touch().press(0, QPoint(650, 368)).press(1, QPoint(0, 68));
  ASSERT_EQ(guitest::SoundingVoices(), 2);
  EXPECT_EQ(guitest::Status(), "Playing: 467.18Hz at 0.499 27.50Hz at 1.000");
  const waves::TVoice* first = nullptr;
  for (const waves::TVoice& v : std::span(Voices(), waves::VoiceCount))
    if (v.State == waves::vsRamp && v.Slot == waves::NearestSlot(MainWindow()->SurfaceFrequency(650))) first = &v;
  ASSERT_NE(first, nullptr);
  const int32_t id = first->Id;
  Touch().move(0, QPoint(1299, 668)).stationary(1);
  Voices();  // the move reaches the voice at the next block
  EXPECT_EQ(first->Slot, waves::NearestSlot(MainWindow()->SurfaceFrequency(1299)));
  EXPECT_EQ(guitest::Status(), "Playing: 7,902.13Hz at 0.000");
  Touch().release(0, QPoint(1299, 668)).release(1, QPoint(0, 68));
  EXPECT_EQ(guitest::SoundingVoices(), 0);
  EXPECT_EQ(guitest::Status(), "Playing: 7,902.13Hz released 27.50Hz released");
  EXPECT_EQ(guitest::SoundingVoice(id), nullptr);

  // A contact the system cancels will send nothing more: its note ends.
  Touch().press(4, QPoint(650, 368));
  ASSERT_EQ(guitest::SoundingVoices(), 1);
  QEventPoint lost(4, QEventPoint::Stationary, QPointF(650, 368), MainWindow()->mapToGlobal(QPointF(650, 368)));
  QTouchEvent cancel(QEvent::TouchCancel, FScreen.get(), Qt::NoModifier, {lost});
  QApplication::sendEvent(MainWindow(), &cancel);
  EXPECT_EQ(guitest::SoundingVoices(), 0);
  // Qt's own cancel of a whole sequence names no contact: every finger on
  // the surface is lifted all the same, and a button held by a finger too.
  Touch().press(5, QPoint(650, 368)).press(6, QPoint(100, 200));
  Touch().press(7, Centre(MainWindow()->PauseButton)).stationary(5).stationary(6);
  ASSERT_EQ(guitest::SoundingVoices(), 2);
  QTouchEvent cancelAll(QEvent::TouchCancel, FScreen.get(), Qt::NoModifier, QList<QEventPoint>{});
  QApplication::sendEvent(MainWindow(), &cancelAll);
  EXPECT_EQ(guitest::SoundingVoices(), 0);
  EXPECT_TRUE(MainWindow()->Playing());

  // With the mouse chosen the fingers play nothing.
  SettingsWindow()->InputList->setCurrentIndex(0);
  SettingsWindow()->InputChosen();
  EXPECT_FALSE(Input().TouchActive);
  Touch().press(3, QPoint(650, 368));
  EXPECT_EQ(guitest::SoundingVoices(), 0);
  Touch().release(3, QPoint(650, 368));
  // ... and the mouse plays.
  MainWindow()->SurfacePress(650, 368);
  EXPECT_EQ(guitest::SoundingVoices(), 1);
}

// A first touch begun on a button: Qt stops it at the toolbar, which keeps
// mouse presses to itself; it must still be a tap, and the second one too
// (not a double click made of synthesized mouse presses).
TEST_F(TouchScreenTest, AFingerTapAloneWorksTheToolbar) {
  Touch().press(0, Centre(MainWindow()->PlayButton));
  Touch().release(0, Centre(MainWindow()->PlayButton));
  ASSERT_TRUE(MainWindow()->Playing());
  ASSERT_TRUE(MainWindow()->PauseButton->isVisible());
  Touch().press(1, Centre(MainWindow()->PauseButton));
  Touch().release(1, Centre(MainWindow()->PauseButton));
  EXPECT_FALSE(MainWindow()->Playing());
  EXPECT_TRUE(MainWindow()->PlayButton->isVisible());
  EXPECT_EQ(guitest::SoundingVoices(), 0);
}

// Qt gives a second finger to the widget that holds the first: a tap on the
// toolbar while a finger plays reaches the surface's window.
TEST_F(TouchScreenTest, AToolbarTapWithAFingerOnTheSurfacePressesTheButton) {
  MainWindow()->Play();
  Touch().press(0, QPoint(650, 368));
  ASSERT_EQ(guitest::SoundingVoices(), 1);
  const QPoint pause = Centre(MainWindow()->PauseButton);
  Touch().press(1, pause).stationary(0);
  EXPECT_EQ(guitest::SoundingVoices(), 1) << "the tap must not sound";
  EXPECT_TRUE(MainWindow()->Playing()) << "a button acts when the finger lifts";
  Touch().release(1, pause).stationary(0);
  EXPECT_FALSE(MainWindow()->Playing());
  EXPECT_TRUE(MainWindow()->PlayButton->isVisible());

  // Play again, the first finger still down.
  const QPoint play = Centre(MainWindow()->PlayButton);
  Touch().press(2, play).stationary(0);
  Touch().release(2, play).stationary(0);
  EXPECT_TRUE(MainWindow()->Playing());

  // A finger that slides off its button before lifting presses nothing.
  Touch().press(3, Centre(MainWindow()->PauseButton)).stationary(0);
  Touch().move(3, QPoint(400, 300)).stationary(0);
  Touch().release(3, QPoint(400, 300)).stationary(0);
  EXPECT_TRUE(MainWindow()->Playing());
  EXPECT_EQ(guitest::SoundingVoices(), 1) << "only the first finger's note";
}

TEST_F(TouchScreenTest, ContactsBeginningOffTheSurfaceNeverPlay) {
  MainWindow()->Play();
  // Alone: on the status bar and on the toolbar between the buttons.
  const QPoint statusBar(650, 690);
  const QPoint toolbar = Centre(MainWindow()->VolumeBar);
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
  EXPECT_TRUE(MainWindow()->Playing());
}

TEST_F(GuiTest, WithoutTouchScreenTouchStaysOff) {
  EXPECT_FALSE(Input().TouchAvailable);
  EXPECT_FALSE(Input().TouchAvailable);
  EXPECT_FALSE(Input().TouchActive);
  EXPECT_FALSE(MainWindow()->testAttribute(Qt::WA_AcceptTouchEvents));
}

}  // namespace
