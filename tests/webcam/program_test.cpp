// The whole program with a stand-in camera: the settings window chooses the
// webcam, Play starts the capture, and a synthetic clip of a moving bright
// block goes the way of a camera's frames to the notes, the status texts and
// the marker.
#include <QAbstractItemView>
#include <QComboBox>
#include <QSignalSpy>
#include <QPainter>
#include <QScreen>
#include <cmath>
#include <thread>

#include "../gui/gui_fixture.h"
#include "clip_camera.h"

namespace {

using namespace guitest;

using webcamtest::TClipCamera;
using webcamtest::TClipFrame;

class WebcamProgramTest : public guitest::GuiTest {
 protected:
  void SetUp() override {
    FMore.VideoCaptures = [this] {
      auto camera = std::make_unique<TClipCamera>(FDevices);
      FCamera = camera.get();
      return std::unique_ptr<platform::TVideoCapture>(std::move(camera));
    };
    GuiTest::SetUp();
  }

  // The player picks "WebCam" in the settings window's input list.
  void ChooseWebcam() {
    SettingsWindow()->InputList->setCurrentIndex(1);
    SettingsWindow()->InputChosen();
  }
  // Lets the GUI thread handle what is posted to it, repaints included.
  static void Pump() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  }
  // The window as it is on the screen, without repainting it.
  static QImage Screen() { return MainWindow()->screen()->grabWindow(MainWindow()->winId()).toImage(); }
  // The player opens the list and picks entry Index (with the keys, as a
  // click's release right after the popup opens is ignored).
  static void Pick(QComboBox* Box, int Index) {
    Box->showPopup();
    QAbstractItemView* list = Box->view();
    list->setCurrentIndex(Box->model()->index(Index, 0));
    QTest::keyClick(list, Qt::Key_Return);
  }
  static QStringList Items(QComboBox* Box) {
    QStringList items;
    for (int i = 0; i < Box->count(); ++i) items << Box->itemText(i);
    return items;
  }

  std::vector<TClipCamera::TDevice> FDevices = {{"Test clip", {"Video RGB24 320 x 240", "Video RGB24 160 x 120"}},
                                                {"Second camera", {"Video YUYV 640 x 480"}}};
  TClipCamera* FCamera = nullptr;
};

TEST_F(WebcamProgramTest, WithoutACameraTheWindowSwitchesAndThePlayerIsTold) {
  FDevices.clear();
  ChooseWebcam();
  EXPECT_TRUE(Input().WebcamActive);
  EXPECT_EQ(SettingsWindow()->InputList->count(), 0);
  EXPECT_EQ(SettingsWindow()->VideoFormatList->count(), 0);
  EXPECT_FALSE(SettingsWindow()->WebcamPanel->isHidden());
  EXPECT_EQ(SettingsWindow()->StatusBar->SimpleText(), QString::fromLatin1(webcam::NoCameraText));
  Play();
  Pump();
  MainWindow()->Pause();
  Play();
  ASSERT_NE(FCamera, nullptr);
  EXPECT_FALSE(FCamera->Streaming());
}

TEST_F(WebcamProgramTest, SettingsWindowListsDriveTheCamera) {
  ChooseWebcam();
  EXPECT_EQ(Items(SettingsWindow()->InputList), (QStringList{"Test clip", "Second camera"}));
  EXPECT_EQ(SettingsWindow()->InputList->currentIndex(), 0);
  EXPECT_EQ(Items(SettingsWindow()->VideoFormatList), (QStringList{"Video RGB24 320 x 240", "Video RGB24 160 x 120"}));
  EXPECT_EQ(SettingsWindow()->VideoFormatList->currentIndex(), 0);
  ASSERT_NE(FCamera, nullptr);
  EXPECT_FALSE(FCamera->Streaming());
  FCamera->Log.clear();

  Play();
  SettingsWindow()->InputList->setCurrentIndex(1);
  SettingsWindow()->InputChosen();
  EXPECT_EQ(Items(SettingsWindow()->VideoFormatList), QStringList{"Video YUYV 640 x 480"});
  SettingsWindow()->VideoFormatList->setCurrentIndex(0);
  SettingsWindow()->VideoFormatChosen();
  MainWindow()->Pause();
  EXPECT_EQ(FCamera->Log,
            (std::vector<std::string>{"start 0 0", "stop", "open 1", "start 1 0", "stop", "start 1 0", "stop"}));
}

TEST_F(WebcamProgramTest, PickingTheRunningCameraAgainChangesNothing) {
  ChooseWebcam();
  Play();
  ASSERT_TRUE(FCamera && FCamera->Streaming());
  ASSERT_TRUE(FCamera->Push(TClipFrame(320, 240).Block(280, 20, 16)));
  Pump();
  const int32_t id = Program->Webcam()->Notes().WebcamNoteId;
  ASSERT_NE(guitest::SoundingVoice(id), nullptr);
  FCamera->Log.clear();

  QSignalSpy picks(SettingsWindow()->InputList, &QComboBox::activated);
  Pick(SettingsWindow()->InputList, 0);
  ASSERT_EQ(picks.count(), 1) << "the list did not report the pick";
  EXPECT_TRUE(FCamera->Log.empty()) << "the capture was rebuilt";
  EXPECT_TRUE(FCamera->Streaming());
  EXPECT_NE(guitest::SoundingVoice(id), nullptr) << "the webcam's note was cut";

  // Another camera is a change: the capture moves to it, the notes end.
  Pick(SettingsWindow()->InputList, 1);
  ASSERT_EQ(picks.count(), 2);
  EXPECT_EQ(FCamera->Log, (std::vector<std::string>{"stop", "open 1", "start 1 0"}));
  EXPECT_EQ(guitest::SoundingVoice(id), nullptr);
  // And back to the first, which is now a change again.
  FCamera->Log.clear();
  Pick(SettingsWindow()->InputList, 0);
  EXPECT_EQ(FCamera->Log, (std::vector<std::string>{"stop", "open 0", "start 0 0"}));
}

TEST_F(WebcamProgramTest, MovingBlockPlaysMovesAndEndsANote) {
  ChooseWebcam();
  Play();
  ASSERT_TRUE(FCamera && FCamera->Streaming());
  webcam::TWebcamTracker* tracker = &Program->Webcam()->Tracker();
  mainwindow::TWebcamNotes* notes = &Program->Webcam()->Notes();
  ASSERT_TRUE(tracker && notes);
  Pump();

  // The block appears near the top right: a note at row 20 of 240 (silence
  // from row 188), 32.5 from the right edge of 320.
  ASSERT_TRUE(FCamera->Push(TClipFrame(320, 240).Block(280, 20, 16)));
  Pump();
  const int32_t id = notes->WebcamNoteId;
  EXPECT_EQ(id, MainWindow()->LastNoteId());
  const waves::TVoice* voice = guitest::SoundingVoice(id);
  ASSERT_NE(voice, nullptr);
  const double firstHz = 440.0 * std::pow(2.0, (98.0 * 32.5 / 319.0 - 48.0) / 12.0);
  EXPECT_NEAR(tracker->WebcamFrequency, firstHz, firstHz * 1e-6);
  EXPECT_EQ(voice->Slot, waves::NearestSlot(tracker->WebcamFrequency));
  EXPECT_EQ(guitest::Status(),
            "Note: " + QString::number(firstHz, 'f', 2) + "Hz at volume: " + QString::number(168.0 / 188.0, 'f', 3));
  EXPECT_TRUE(Program->Webcam()->Notes().WebcamMarkerDrawn);  // its own repaint kept it

  // The marker is on the screen, combined with the surface by exclusive or.
  const mainwindow::TWebcamMarkerRect box = notes->WebcamMarkerRect;
  const QPoint ring(box.X1 - 3, (box.Y1 + box.Y2) / 2);
  const QImage withMarker = Screen();
  MainWindow()->update();  // a repaint of the whole surface wipes it
  Pump();
  EXPECT_FALSE(Program->Webcam()->Notes().WebcamMarkerDrawn);
  const QImage clean = Screen();
  EXPECT_EQ((withMarker.pixel(ring) ^ clean.pixel(ring)) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(withMarker.pixel(box.X1 + 6, box.Y1 + 6), clean.pixel(box.X1 + 6, box.Y1 + 6));  // black brush
  // Nothing else was drawn.
  QImage outsideA = withMarker, outsideB = clean;
  for (QImage* image : {&outsideA, &outsideB}) QPainter(image).fillRect(mainwindow::WebcamMarkerBounds(box), Qt::black);
  EXPECT_EQ(outsideA, outsideB);

  // Leftwards in the picture (the player's right, as the camera faces
  // them): the pitch rises, the same voice follows.
  for (int x = 276; x >= 220; x -= 4) {
    ASSERT_TRUE(FCamera->Push(TClipFrame(320, 240).Block(x, 20, 16)));
    Pump();
  }
  EXPECT_EQ(notes->WebcamNoteId, id);
  EXPECT_EQ(guitest::SoundingVoice(id), voice);
  EXPECT_GT(tracker->WebcamFrequency, firstHz);
  EXPECT_EQ(voice->Slot, waves::NearestSlot(tracker->WebcamFrequency));
  EXPECT_TRUE(Program->Webcam()->Notes().WebcamMarkerDrawn);

  // Downwards: quieter, until the block reaches the silence zone. The top
  // row the block leaves is the detection row.
  QString lastNote;
  for (int y = 24; y <= 188; y += 4) {
    ASSERT_TRUE(FCamera->Push(TClipFrame(320, 240).Block(220, y, 16)));
    Pump();
    ASSERT_EQ(guitest::SoundingVoice(id), voice) << "y " << y;
    EXPECT_FLOAT_EQ(tracker->WebcamVolume, static_cast<float>((188.0 - (y - 4)) / 188.0)) << "y " << y;
    EXPECT_FLOAT_EQ(voice->Amplitude, tracker->WebcamVolume * Engine().MasterGain()) << "y " << y;
    lastNote = guitest::Status();
  }
  EXPECT_TRUE(lastNote.startsWith("Note: ")) << lastNote.toStdString();
  EXPECT_TRUE(lastNote.endsWith("Hz at volume: " + QString::number(4.0 / 188.0, 'f', 3))) << lastNote.toStdString();
  ASSERT_TRUE(FCamera->Push(TClipFrame(320, 240).Block(220, 192, 16)));  // old top row 188: silence
  Pump();
  EXPECT_EQ(guitest::Status(), QString("Note released"));
  EXPECT_EQ(guitest::SoundingVoices(), 0);
  EXPECT_EQ(voice->State, waves::vsRelease);
  EXPECT_FALSE(Program->Webcam()->Notes().WebcamMarkerDrawn);

  // Every frame was analysed off the GUI thread.
  for (std::thread::id t : FCamera->HandlerThreads()) EXPECT_NE(t, std::this_thread::get_id());

  // Pause stops the frames and posts nothing.
  MainWindow()->Pause();
  EXPECT_FALSE(FCamera->Streaming());
  EXPECT_FALSE(FCamera->Push(TClipFrame(320, 240).Block(280, 20, 16)));
}

TEST_F(WebcamProgramTest, PauseKeepsTheNoteAndPlayCarriesOn) {
  ChooseWebcam();
  Play();
  webcam::TWebcamTracker* tracker = &Program->Webcam()->Tracker();
  ASSERT_TRUE(FCamera->Push(TClipFrame(320, 240).Block(280, 20, 16)));
  Pump();
  const int32_t id = Program->Webcam()->Notes().WebcamNoteId;
  ASSERT_NE(guitest::SoundingVoice(id), nullptr);
  MainWindow()->Pause();
  Pump();
  EXPECT_TRUE(tracker->WebcamNoteSounding);
  EXPECT_NE(guitest::SoundingVoice(id), nullptr);
  Play();
  ASSERT_TRUE(FCamera->Push(TClipFrame(320, 240).Block(276, 20, 16)));
  Pump();
  EXPECT_EQ(Program->Webcam()->Notes().WebcamNoteId, id);
  EXPECT_NE(guitest::SoundingVoice(id), nullptr);
  EXPECT_TRUE(guitest::Status().startsWith("Note: "));
}

}  // namespace
