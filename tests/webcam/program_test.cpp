// The whole program with a stand-in camera: the settings window chooses the
// webcam, Play starts the capture, and a synthetic clip of a moving bright
// block goes the way of a camera's frames to the notes, the status texts and
// the marker.
#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QPainter>
#include <QScreen>
#include <cmath>
#include <thread>

#include "../gui/gui_fixture.h"
#include "clip_camera.h"
#include "clip_file.h"
#include "engine/note_sink.h"

namespace {

using namespace guitest;

using webcamtest::TClipCamera;
using webcamtest::TClipFrame;

// What the note path plays, as the MIDI output would hear it.
class TNoteLog final : public waves::TNoteSink {
 public:
  void NoteOn(int32_t Id, float Frequency, float Volume) override { Add(Id, 'n', Frequency, Volume); }
  void NoteMove(int32_t Id, float Frequency, float Volume) override { Add(Id, 'm', Frequency, Volume); }
  void NoteOff(int32_t Id) override {
    // The webcam ends the note before it before each new one: those find nothing.
    if (Id != 0) Add(Id, 'f', 0.0f, 0.0f);
  }
  void ReleaseAll() override {}

  // From the first note-on to the first off after it, all of one note;
  // empty until then.
  std::vector<webcamtest::TNoteOp> FirstNote() const {
    std::vector<webcamtest::TNoteOp> note;
    int32_t id = 0;
    for (std::size_t i = 0; i < Ops.size(); ++i) {
      if (note.empty()) {
        if (Ops[i].Kind != 'n') continue;
        id = Ids[i];
      }
      EXPECT_EQ(Ids[i], id) << "operation " << note.size() << " is another note's";
      note.push_back(Ops[i]);
      if (Ops[i].Kind == 'f') return note;
    }
    return {};
  }
  std::vector<webcamtest::TNoteOp> Ops;
  std::vector<int32_t> Ids;

 private:
  void Add(int32_t Id, char Kind, float Hz, float Volume) {
    Ops.push_back({Kind, Hz, Volume});
    Ids.push_back(Id);
  }
};

class WebcamProgramTest : public guitest::GuiTest {
 protected:
  void SetUp() override {
    FMore.VideoCaptures = [this] {
      auto camera = std::make_unique<TClipCamera>(FDevices);
      FCamera = camera.get();
      return std::unique_ptr<platform::TVideoCapture>(std::move(camera));
    };
    FMore.Messages = [this](const QString& Text) { FMessages << Text; };
    GuiTest::SetUp();
    static_cast<waves::TNoteTee&>(Program->Notes()).SetEcho(&FLog);
  }
  void TearDown() override {
    static_cast<waves::TNoteTee&>(Program->Notes()).SetEcho(nullptr);
    GuiTest::TearDown();
  }
  // Answers the next file dialog with File, or cancels it when empty. The
  // name is typed, as Qt's open dialog takes a selection by code only while
  // its name field has no focus.
  static void AnswerFileDialog(const QString& File) {
    guitest::WhenModal([File](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      auto* name = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
      if (!name || File.isEmpty()) {
        EXPECT_TRUE(name) << "no file dialog with a name field";
        if (dialog)
          dialog->reject();
        else
          modal->close();
        return;
      }
      name->setText(File);
      static_cast<QDialog*>(dialog)->accept();
    });
  }

  // The player picks "WebCam" in the settings window's input list.
  void ChooseWebcam() {
    SettingsWindow()->InputList->setCurrentIndex(1);
    SettingsWindow()->InputChosen();
  }
  // The webcam chosen, Play pressed and a note playing from the first
  // camera; the camera's log cleared. The note's id.
  int32_t PlayACameraNote() {
    ChooseWebcam();
    Play();
    EXPECT_TRUE(FCamera && FCamera->Streaming());
    if (!FCamera || !FCamera->Push(TClipFrame(320, 240).Block(280, 20, 16))) return 0;
    Pump();
    const int32_t id = Program->Webcam()->Notes().WebcamNoteId;
    EXPECT_NE(guitest::SoundingVoice(id), nullptr);
    FCamera->Log.clear();
    return id;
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
  TNoteLog FLog;
  QStringList FMessages;
};

TEST_F(WebcamProgramTest, WithoutACameraTheWindowSwitchesAndThePlayerIsTold) {
  FDevices.clear();
  ChooseWebcam();
  EXPECT_TRUE(Input().WebcamActive);
  // No camera to pick: the list says what to pick instead, and still
  // offers the mouse and the keyboard to go back to.
  EXPECT_EQ(Items(SettingsWindow()->InputList),
            (QStringList{"Mouse (only 1 note at a time)", "Computer keyboard (up to 10 notes at a time)", "Video file..."}));
  EXPECT_EQ(SettingsWindow()->InputList->currentIndex(), -1);
  EXPECT_EQ(SettingsWindow()->InputList->placeholderText(), "No camera found: pick Video file...");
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
  // The cameras in the place of "WebCam", the other inputs still there.
  EXPECT_EQ(Items(SettingsWindow()->InputList),
            (QStringList{"Mouse (only 1 note at a time)", "Test clip", "Second camera",
                         "Computer keyboard (up to 10 notes at a time)", "Video file..."}));
  EXPECT_EQ(SettingsWindow()->InputList->currentIndex(), 1);
  EXPECT_EQ(Items(SettingsWindow()->VideoFormatList), (QStringList{"Video RGB24 320 x 240", "Video RGB24 160 x 120"}));
  EXPECT_EQ(SettingsWindow()->VideoFormatList->currentIndex(), 0);
  ASSERT_NE(FCamera, nullptr);
  EXPECT_FALSE(FCamera->Streaming());
  FCamera->Log.clear();

  Play();
  SettingsWindow()->InputList->setCurrentIndex(2);
  SettingsWindow()->InputChosen();
  EXPECT_EQ(Items(SettingsWindow()->VideoFormatList), QStringList{"Video YUYV 640 x 480"});
  SettingsWindow()->VideoFormatList->setCurrentIndex(0);
  SettingsWindow()->VideoFormatChosen();
  MainWindow()->Pause();
  EXPECT_EQ(FCamera->Log,
            (std::vector<std::string>{"start 0 0", "stop", "open 1", "start 1 0", "stop", "start 1 0", "stop"}));
}

TEST_F(WebcamProgramTest, PickingTheRunningCameraAgainChangesNothing) {
  const int32_t id = PlayACameraNote();
  ASSERT_NE(id, 0);

  QSignalSpy picks(SettingsWindow()->InputList, &QComboBox::activated);
  Pick(SettingsWindow()->InputList, 1);
  ASSERT_EQ(picks.count(), 1) << "the list did not report the pick";
  EXPECT_TRUE(FCamera->Log.empty()) << "the capture was rebuilt";
  EXPECT_TRUE(FCamera->Streaming());
  EXPECT_NE(guitest::SoundingVoice(id), nullptr) << "the webcam's note was cut";

  // Another camera is a change: the capture moves to it, the notes end.
  Pick(SettingsWindow()->InputList, 2);
  ASSERT_EQ(picks.count(), 2);
  EXPECT_EQ(FCamera->Log, (std::vector<std::string>{"stop", "open 1", "start 1 0"}));
  EXPECT_EQ(guitest::SoundingVoice(id), nullptr);
  // And back to the first, which is now a change again.
  FCamera->Log.clear();
  Pick(SettingsWindow()->InputList, 1);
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

// ---- A video file in place of a camera ----------------------------------

// --video FILE: the webcam input chosen, the file in the camera list, playing.
// The square's note comes through the note path, and again when the clip
// starts over.
TEST_F(WebcamProgramTest, AVideoFilePlaysAsTheWebcamAndLoops) {
  const std::string clip = webcamtest::MovingSquareClip();
  ASSERT_FALSE(clip.empty());
  // A file that is not there: told, and nothing changes.
  EXPECT_FALSE(Program->PlayVideoFile("/nonexistent/clip.avi"));
  EXPECT_EQ(FMessages, QStringList{"Could not play the video file \"/nonexistent/clip.avi\": there is no such file."});
  EXPECT_FALSE(Input().WebcamActive);
  EXPECT_FALSE(MainWindow()->Playing());
  FMessages.clear();

  ASSERT_TRUE(Program->PlayVideoFile(QString::fromStdString(clip)));
  EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join('\n').toStdString();
  EXPECT_TRUE(Input().WebcamActive);
  EXPECT_TRUE(MainWindow()->Playing());
  EXPECT_EQ(Items(SettingsWindow()->InputList),
            (QStringList{"Mouse (only 1 note at a time)", "Test clip", "Second camera",
                         "Computer keyboard (up to 10 notes at a time)", "Video file: moving-square.avi",
                         "Video file..."}));
  EXPECT_EQ(SettingsWindow()->InputList->currentIndex(), 4);
  ASSERT_EQ(SettingsWindow()->VideoFormatList->count(), 1);
  EXPECT_TRUE(webcamtest::IsTheClipsFormat(SettingsWindow()->VideoFormatList->itemText(0).toStdString()))
      << SettingsWindow()->VideoFormatList->itemText(0).toStdString();
  ASSERT_NE(FCamera, nullptr);
  EXPECT_FALSE(FCamera->Streaming());

  auto seen = [&](char Kind, std::size_t From) {
    for (std::size_t i = From; i < FLog.Ops.size(); ++i)
      if (FLog.Ops[i].Kind == Kind) return true;
    return false;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen('f', 0); }, 30000)) << "the square's note never ended";
  webcamtest::ExpectTheSquaresNote(FLog.FirstNote());

  // From the start again: the square plays once more, a note of its own.
  const std::size_t once = FLog.Ops.size();
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen('n', once); }, 30000)) << "the clip did not start over";
  EXPECT_NE(FLog.Ids.back(), FLog.Ids.front());
  MainWindow()->Pause();
  EXPECT_FALSE(Program->Webcam()->Control().Capturing());
}

// The camera list's last entry asks for a file: cancelled or refused,
// nothing changes; a clip that plays takes a camera's place until a camera
// is picked again.
TEST_F(WebcamProgramTest, TheCameraListOffersAVideoFile) {
  const std::string clip = webcamtest::MovingSquareClip();
  ASSERT_FALSE(clip.empty());
  QTemporaryDir dir;
  const QString damaged = dir.filePath("damaged.avi");
  {
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("RIFF\x10\0\0\0AVI LIST", 16).repeated(64));
  }
  const int32_t id = PlayACameraNote();
  ASSERT_NE(id, 0);
  QComboBox* list = SettingsWindow()->InputList;
  const QStringList cameras{"Mouse (only 1 note at a time)", "Test clip", "Second camera",
                            "Computer keyboard (up to 10 notes at a time)", "Video file..."};

  for (const QString& answer : {QString(), damaged}) {
    SCOPED_TRACE(answer.toStdString());
    AnswerFileDialog(answer);
    Pick(list, 4);
    EXPECT_EQ(Items(list), cameras);
    EXPECT_EQ(list->currentIndex(), 1);
    EXPECT_TRUE(FCamera->Log.empty()) << "the camera was touched";
    EXPECT_TRUE(FCamera->Streaming());
    EXPECT_NE(guitest::SoundingVoice(id), nullptr) << "the webcam's note was cut";
  }
  ASSERT_EQ(FMessages.size(), 1);
  EXPECT_TRUE(FMessages[0].startsWith("Could not play the video file \"" + damaged + "\": "))
      << FMessages[0].toStdString();

  AnswerFileDialog(QString::fromStdString(clip));
  Pick(list, 4);
  EXPECT_EQ(Items(list), (QStringList{"Mouse (only 1 note at a time)", "Test clip", "Second camera",
                                      "Computer keyboard (up to 10 notes at a time)", "Video file: moving-square.avi",
                                      "Video file..."}));
  EXPECT_EQ(list->currentIndex(), 4);
  ASSERT_EQ(SettingsWindow()->VideoFormatList->count(), 1);
  EXPECT_TRUE(webcamtest::IsTheClipsFormat(SettingsWindow()->VideoFormatList->itemText(0).toStdString()))
      << SettingsWindow()->VideoFormatList->itemText(0).toStdString();
  EXPECT_EQ(FCamera->Log, std::vector<std::string>{"stop"});
  EXPECT_EQ(guitest::SoundingVoice(id), nullptr) << "a new source ends the notes";
  // The tracker's note outlives a change of source: the square moves it
  // first (a released voice), as a new camera's picture would.
  const std::size_t before = FLog.Ops.size();
  EXPECT_TRUE(QTest::qWaitFor([&] { return FLog.Ops.size() > before; }, 30000)) << "the file played nothing";

  // A camera again.
  FCamera->Log.clear();
  Pick(list, 1);
  EXPECT_EQ(list->currentIndex(), 1);
  EXPECT_EQ(FCamera->Log, (std::vector<std::string>{"open 0", "start 0 0"}));
  EXPECT_EQ(FMessages.size(), 1);
}


// Without a camera, while the surface plays: a video file picked in the list
// sounds at once (no Pause and Play needed); the mouse in the same list
// takes the webcam back, and the file's entry, named, plays it again.
TEST_F(WebcamProgramTest, AVideoFilePickedWhilePlayingSoundsAtOnceAndTheMouseTakesItBack) {
  using settingswindow::TSettingsWindow;
  const std::string clip = webcamtest::MovingSquareClip();
  ASSERT_FALSE(clip.empty());
  FDevices.clear();
  ChooseWebcam();
  Play();
  QComboBox* list = SettingsWindow()->InputList;
  AnswerFileDialog(QString::fromStdString(clip));
  Pick(list, SettingsWindow()->InputRow(TSettingsWindow::ikOpenVideoFile));
  ASSERT_TRUE(Input().WebcamActive);
  EXPECT_TRUE(Program->Webcam()->Control().Capturing()) << "picked while playing, it waits for the next Play";
  EXPECT_TRUE(QTest::qWaitFor([&] { return !FLog.Ops.empty(); }, 30000)) << "the file played nothing";
  EXPECT_EQ(list->currentText(), "Video file: moving-square.avi");

  // Back to the mouse: the webcam stops, its panel goes, the mouse plays.
  Pick(list, SettingsWindow()->InputRow(TSettingsWindow::ikMouse));
  EXPECT_FALSE(Input().WebcamActive);
  EXPECT_FALSE(Program->Webcam()->Control().Capturing());
  EXPECT_FALSE(SettingsWindow()->WebcamPanel->isVisible());
  MainWindow()->SurfacePress(650, 368);
  EXPECT_EQ(guitest::SoundingVoice(MainWindow()->MouseNoteId) != nullptr, true) << "the mouse does not play";
  MainWindow()->SurfaceRelease(650, 368);
  // The file is still offered, by its name, and plays again at once.
  const int file = SettingsWindow()->InputRow(TSettingsWindow::ikVideoFile);
  ASSERT_GE(file, 0);
  EXPECT_EQ(list->itemText(file), "Video file: moving-square.avi");
  const std::size_t before = FLog.Ops.size();
  Pick(list, file);
  EXPECT_TRUE(Input().WebcamActive);
  EXPECT_TRUE(QTest::qWaitFor([&] { return FLog.Ops.size() > before; }, 30000)) << "the file did not play again";
  MainWindow()->Pause();
}

// The video file chosen is kept for the next start: offered by its name,
// and, when it was what played, playing again from the first Play.
TEST_F(WebcamProgramTest, TheVideoFileComesBackAtTheNextStart) {
  using settingswindow::TSettingsWindow;
  const std::string clip = webcamtest::MovingSquareClip();
  ASSERT_FALSE(clip.empty());
  // What a run keeps goes to this test's own settings (its home is its own).
  QCoreApplication::setOrganizationName(QStringLiteral("harmoven-webcam-test"));
  QCoreApplication::setApplicationName(QStringLiteral("harmoven-synth"));
  ASSERT_TRUE(Program->PlayVideoFile(QString::fromStdString(clip)));
  MainWindow()->Pause();
  Program->Session().Save();
  static_cast<waves::TNoteTee&>(Program->Notes()).SetEcho(nullptr);
  Restart();
  static_cast<waves::TNoteTee&>(Program->Notes()).SetEcho(&FLog);
  Program->Session().Restore(false);
  EXPECT_TRUE(Input().WebcamActive);
  QComboBox* list = SettingsWindow()->InputList;
  EXPECT_EQ(list->currentText(), "Video file: moving-square.avi");
  EXPECT_EQ(SettingsWindow()->VideoFile(), QString::fromStdString(clip));
  FLog.Ops.clear();
  Play();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !FLog.Ops.empty(); }, 30000)) << "the kept file does not play";
  MainWindow()->Pause();
  // Chosen away from, it is still offered at the start after.
  Pick(list, SettingsWindow()->InputRow(TSettingsWindow::ikMouse));
  Program->Session().Save();
  static_cast<waves::TNoteTee&>(Program->Notes()).SetEcho(nullptr);
  Restart();
  static_cast<waves::TNoteTee&>(Program->Notes()).SetEcho(&FLog);
  Program->Session().Restore(false);
  EXPECT_FALSE(Input().WebcamActive);
  EXPECT_GE(SettingsWindow()->InputRow(TSettingsWindow::ikVideoFile), 0);
  EXPECT_EQ(SettingsWindow()->InputList->currentText(), "Mouse (only 1 note at a time)");
}
}  // namespace
