// The toolbar: Play/Pause and Record/Stop Recording, the windows it shows
// and hides, the folder the save dialog starts in, and the readme.
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <thread>

#include "engine/engine.h"
#include "gui_fixture.h"
#include "widgets/message_box.h"
#include "toolbar_test.h"
#include "platform/qt_shell.h"

namespace {

using namespace guitest;

using guitest::GuiTest;
using guitest::Status;

// Visible buttons of the right-hand group, from the right edge.
QList<TImageButton*> RightGroup() {
  // Only direct children of the toolbar count, and hidden buttons are skipped, so Play and Pause,
  // which share a slot, never both appear. The group is the last four 64-pixel slots: at width
  // 1300 a button belongs to it from x = 1044 on.
  QList<TImageButton*> buttons;
  const int W = MainWindow()->width();
  for (QObject* child : MainWindow()->Toolbar->children()) {
    auto* b = dynamic_cast<TImageButton*>(child);
    if (b && b->isVisible() && b->x() >= W - 4 * 64) buttons << b;
  }
  // children() gives no left-to-right order, so the list is sorted by falling x and its first
  // entry is the rightmost button.
  std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() > b->x(); });
  return buttons;
}

// The order matters: the tests compare this list entry by entry with RightGroup(), which runs from
// the right edge inwards.
QList<TImageButton*> StartGroup() {
  return {MainWindow()->PlayButton, MainWindow()->RecordButton, MainWindow()->NotesButton,
          MainWindow()->SmoothButton};
}

TEST_F(GuiTest, ToolbarAtStart) {
  EXPECT_EQ(RightGroup(), StartGroup());
  EXPECT_EQ(MainWindow()->PlayButton->x(), 1300 - 64);
  EXPECT_EQ(MainWindow()->RecordButton->x(), 1300 - 128);
  EXPECT_FALSE(MainWindow()->PauseButton->isVisible());
  EXPECT_FALSE(MainWindow()->StopRecordButton->isVisible());
  EXPECT_EQ(MainWindow()->SettingsButton->x(), 0);
  EXPECT_EQ(MainWindow()->InstrumentButton->x(), 64);
  EXPECT_EQ(MainWindow()->ReadmeButton->x(), 128);
  EXPECT_FALSE(MainWindow()->Playing());
  EXPECT_EQ(Status(),
            " First load or create an instrument in the instrument window, after adjust the settings and select the "
            "input mode, then you can play your instrument in this window.");
  // The volume bar fills the room between the groups.
  EXPECT_GE(MainWindow()->VolumeBar->x(), 3 * 64);
  EXPECT_LE(MainWindow()->VolumeBar->geometry().right(), 1300 - 4 * 64);
}

// The right-hand slots are measured from the window's current width: at 800 pixels Play is at 736,
// Record at 672 and Smooth at 544.
TEST_F(GuiTest, ToolbarFollowsTheWindowWidth) {
  MainWindow()->resize(800, 600);
  EXPECT_EQ(MainWindow()->PlayButton->x(), 800 - 64);
  EXPECT_EQ(MainWindow()->RecordButton->x(), 800 - 128);
  EXPECT_EQ(MainWindow()->SmoothButton->x(), 800 - 256);
  EXPECT_LE(MainWindow()->VolumeBar->geometry().right(), 800 - 4 * 64);
  EXPECT_EQ(MainWindow()->StatusBar->y(), 600 - 36);
  // Pause was hidden during the resize, so this checks that a button shown later also lands by the
  // new width.
  MainWindow()->Play();
  EXPECT_EQ(MainWindow()->PauseButton->x(), 800 - 64);
  // The window keeps its limits.
  MainWindow()->resize(300, 200);
  EXPECT_EQ(MainWindow()->size(), QSize(640, 480));
}

TEST_F(GuiTest, MessagesShowAsModalBoxes) {
  QString text;
  // The answer has to be arranged before Tell(), which does not return until its modal box is
  // closed; the text can therefore be checked straight after.
  guitest::AnswerMessageBox(QMessageBox::Ok, &text);
  MainWindow()->Tell("Import file corrupted!");
  EXPECT_EQ(text, "Import file corrupted!");
  // From another thread the box comes on the GUI thread.
  std::thread other([] { ShowMessageBox(nullptr, "Could not import file!"); });
  // The GUI thread is blocked in this join, so ShowMessageBox must return on the other thread
  // without waiting for the box; waiting would deadlock both.
  other.join();
  // The first message is still in the string and would satisfy the wait below at once.
  text.clear();
  guitest::AnswerMessageBox(QMessageBox::Ok, &text);
  // Waiting here runs the event loop, which is what lets the box asked for by the other thread
  // appear.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !text.isEmpty(); }, 5000)) << "no message box came";
  EXPECT_EQ(text, "Could not import file!");
}

TEST_F(GuiTest, PlayThenPause) {
  QTest::mouseClick(MainWindow()->PlayButton, Qt::LeftButton);
  EXPECT_TRUE(MainWindow()->Playing());
  EXPECT_TRUE(Program->Stream().Playing());
  EXPECT_TRUE(MainWindow()->PauseButton->isVisible());
  EXPECT_FALSE(MainWindow()->PlayButton->isVisible());
  EXPECT_EQ(MainWindow()->PauseButton->x(), 1300 - 64) << "the play slot is the rightmost";
  ASSERT_NE(FDevice, nullptr);
  EXPECT_TRUE(FDevice->IsOpen());

  QTest::mouseClick(MainWindow()->PauseButton, Qt::LeftButton);
  EXPECT_FALSE(MainWindow()->Playing());
  EXPECT_FALSE(Program->Stream().Playing());
  EXPECT_EQ(RightGroup(), StartGroup());
}

TEST_F(GuiTest, PlayWithoutSoundDeviceSaysSo) {
  // The refusal must be set before Play(), which is where the device gets opened.
  FOptions.FailOpen = true;
  MainWindow()->Play();
  // The program's words, and the reason the device gave.
  EXPECT_EQ(Status(), "No sound output device could be opened. the virtual output refuses to open");
  // A failed open does not undo the playing state: the window still counts as playing and offers
  // Pause as the way back.
  EXPECT_TRUE(MainWindow()->Playing());
  EXPECT_TRUE(MainWindow()->PauseButton->isVisible());
  // The surface still takes notes; Pause returns to the start state.
  MainWindow()->SurfacePress(650, 368);
  EXPECT_EQ(guitest::SoundingVoices(), 1);
  MainWindow()->SurfaceRelease(650, 368);
  MainWindow()->Pause();
  EXPECT_FALSE(MainWindow()->Playing());
  EXPECT_EQ(RightGroup(), StartGroup());
}

// Arranges the answer to the next save dialog, so call it before the action that opens one. An
// empty path cancels the dialog. The path is captured by value because the handler runs after this
// function has returned.
void ChooseFile(const QString& path) {
  guitest::WhenModal([path](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Save recorded file as");
    if (path.isEmpty()) {
      dialog->reject();
    } else {
      dialog->selectFile(path);
      // accept() is protected in QFileDialog but public in QDialog. The cast only gets past the
      // access check; the call is virtual and still runs QFileDialog's version.
      static_cast<QDialog*>(dialog)->accept();
    }
  });
}

TEST_F(GuiTest, RecordCancelledChangesNothing) {
  ChooseFile(QString());
  MainWindow()->StartRecording();
  EXPECT_FALSE(Program->Stream().Recording().Recording());
  EXPECT_EQ(RightGroup(), StartGroup());
}

TEST_F(GuiTest, RecordAndStop) {
  QTemporaryDir dir;
  const QString file = dir.filePath("take.wav");
  ChooseFile(file);
  QTest::mouseClick(MainWindow()->RecordButton, Qt::LeftButton);
  EXPECT_TRUE(Program->Stream().Recording().Recording());
  EXPECT_TRUE(MainWindow()->StopRecordButton->isVisible());
  EXPECT_FALSE(MainWindow()->RecordButton->isVisible());
  EXPECT_EQ(MainWindow()->StopRecordButton->x(), 1300 - 128) << "second slot from the right";
  // The extra parentheses keep the commas of the braced list from being read as further macro
  // arguments.
  EXPECT_EQ(RightGroup(), (QList<TImageButton*>{MainWindow()->PlayButton, MainWindow()->StopRecordButton,
                                                MainWindow()->NotesButton, MainWindow()->SmoothButton}));
  // Recording and playing are independent machines.
  MainWindow()->Play();
  MainWindow()->Pause();
  EXPECT_TRUE(Program->Stream().Recording().Recording());

  QTest::mouseClick(MainWindow()->StopRecordButton, Qt::LeftButton);
  EXPECT_FALSE(Program->Stream().Recording().Recording());
  EXPECT_EQ(RightGroup(), StartGroup());
  // 44 bytes are the 12 of the RIFF header, 24 of the format chunk and 8 of the data chunk's
  // header. Play and Pause ran above, but no note was pressed.
  EXPECT_EQ(QFileInfo(file).size(), 44) << "a recording with nothing played is the bare header";
}

TEST_F(GuiTest, RecordIntoAFileThatCannotBeCreated) {
  // A name in a folder that does not exist: the system refuses to create it.
  const QString file = QDir::tempPath() + "/harmoven-no-such-folder/take.wav";
  QString message, chosen;
  guitest::WhenModal([file, &message, &chosen](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(file);
    // The expected message is built from the path as the dialog reports it, which need not be
    // spelled like the one passed in.
    chosen = dialog->selectedFiles().value(0);
    // The error box comes up inside StartRecording(), after the dialog closes and before control
    // returns to the test, so its answer is arranged while the dialog is still open.
    guitest::AnswerMessageBox(QMessageBox::Ok, &message);
    // done() closes the dialog as accepted without passing through QFileDialog::accept() and its
    // own checks of the file name, so the path reaches the recorder.
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
  });
  MainWindow()->StartRecording();
  EXPECT_TRUE(chosen.endsWith("harmoven-no-such-folder/take.wav")) << chosen.toStdString();
  EXPECT_EQ(message, "Unable to create file \"" + chosen + "\": No such file or directory");
  EXPECT_FALSE(Program->Stream().Recording().Recording());
  EXPECT_EQ(RightGroup(), StartGroup()) << "the toolbar must not claim to record";
}

TEST_F(GuiTest, SettingsAndInstrumentWindowsToggleAtTheirOffsets) {
  MainWindow()->move(100, 50);
  QTest::mouseClick(MainWindow()->SettingsButton, Qt::LeftButton);
  ASSERT_TRUE(SettingsWindow()->isVisible());
  // At its offset, moved up as far as it must to be whole on the screen.
  const QRect room = MainWindow()->screen()->availableGeometry();
  // The frame's height is used because pos() and the screen limit both include the title bar and
  // borders.
  const int frameHeight = SettingsWindow()->frameGeometry().height();
  // QRect::bottom() is the last row inside, hence the + 1. On a room of rows 0 to 899, a frame 800
  // high may start at 100 at the lowest, so the wanted 50 + 128 = 178 becomes 100.
  EXPECT_EQ(SettingsWindow()->pos(),
            QPoint(MainWindow()->x() + 64, std::min(MainWindow()->y() + 128, room.bottom() + 1 - frameHeight)));
  EXPECT_TRUE(room.contains(SettingsWindow()->frameGeometry()));
  QTest::mouseClick(MainWindow()->SettingsButton, Qt::LeftButton);
  EXPECT_FALSE(SettingsWindow()->isVisible());

  QTest::mouseClick(MainWindow()->InstrumentButton, Qt::LeftButton);
  ASSERT_TRUE(InstrumentWindow()->isVisible());
  EXPECT_EQ(InstrumentWindow()->pos(), MainWindow()->pos() + QPoint(128, 192));
  QTest::mouseClick(MainWindow()->InstrumentButton, Qt::LeftButton);
  EXPECT_FALSE(InstrumentWindow()->isVisible());
}

// Both windows' dialogs open in the documents folder's "HarmovenSynth" when
// it exists, else in the documents folder itself (Qt would otherwise ignore
// a missing folder and open wherever it was last).
TEST_F(GuiTest, DialogsStartInTheDocumentsSubFolderWhenItExists) {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  const QString sub = documents + "/HarmovenSynth";
  // The case without the folder has to come first, since the second pass creates it.
  for (const bool subFolderExists : {false, true}) {
    SCOPED_TRACE(subFolderExists);
    if (subFolderExists) {
      // mkdir() fails for a folder that already exists, so this also proves that the first pass
      // ran without one.
      ASSERT_TRUE(QDir(documents).mkdir("HarmovenSynth"));
    }
    // Paths are compared in canonical form so that symbolic links and spelling do not matter.
    // canonicalPath() is empty for a missing folder.
    const QString expected = QDir(subFolderExists ? sub : documents).canonicalPath();
    EXPECT_TRUE(QDir(documents).exists()) << "the documents folder is created if missing";

    QString recordDir;
    guitest::WhenModal([&recordDir](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      recordDir = QDir(dialog->directory()).canonicalPath();
      // Rejecting the dialog ends StartRecording() without a recording, which is checked after the
      // loop.
      dialog->reject();
    });
    MainWindow()->StartRecording();
    EXPECT_EQ(recordDir, expected);

    QStringList instrumentDirs;
    // The hook stands in for running the dialog: it notes the folder and returns an empty name, as
    // a cancelled dialog would. It is set anew in each pass because it captures that pass's list.
    InstrumentWindow()->ExecuteDialog = [&instrumentDirs](QFileDialog& dialog) {
      instrumentDirs << QDir(dialog.directory()).canonicalPath();
      return QString();
    };
    InstrumentWindow()->OpenFile();
    InstrumentWindow()->SaveFile();
    // Until the player has a folder of their own, the open dialog starts
    // among the bundled instruments, when the program has them.
    const QString bundled = platform::BundledInstrumentsFolder();
    const QString expectedOpen =
        subFolderExists || bundled.isEmpty() ? expected : QDir(bundled).canonicalPath();
    // The open dialog's folder comes first because OpenFile() was called before SaveFile(). With
    // bundled instruments, the first pass expects their folder and then the documents folder; the
    // second expects the subfolder twice.
    EXPECT_EQ(instrumentDirs, QStringList({expectedOpen, expected}));
  }
  EXPECT_FALSE(Program->Stream().Recording().Recording());
  // Removed so that a later run finds the documents folder without it again.
  QDir(sub).removeRecursively();
}

TEST_F(GuiTest, ReadmeOpensTheFileBesideTheProgram) {
  TUrlCatcher catcher;
  // Qt calls the handler's slot by its name, "Open", so renaming that slot in TUrlCatcher means
  // changing this string too.
  QDesktopServices::setUrlHandler("file", &catcher, "Open");
  QTest::mouseClick(MainWindow()->ReadmeButton, Qt::LeftButton);
  // Unregistered before the assertion below, which may leave the test early and destroy the
  // catcher.
  QDesktopServices::unsetUrlHandler("file");
  ASSERT_EQ(catcher.Urls.size(), 1);
  EXPECT_EQ(catcher.Urls[0].toLocalFile(), QDir::fromNativeSeparators(platform::ProgramFolder()) + "readme.txt");
  EXPECT_EQ(QDir::fromNativeSeparators(platform::ProgramFolder()), QCoreApplication::applicationDirPath() + "/");
}

// Needs no window, so it is a plain TEST; the folder comes from a macro set at build time.
TEST(Readme, SitsBesideTheBuiltProgram) {
  const QString readme = QString(HARMOVEN_SYNTH_DIR) + "/readme.txt";
  QFile file(readme);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << readme.toStdString();
  const QString text = QString::fromUtf8(file.readAll());
  // Each topic is matched as a substring in any case, so "Play" is also found inside "display".
  for (const char* topic : {"Play", "Record", "Settings", "Instrument", "webcam", "touch", ".hmv"})
    EXPECT_TRUE(text.contains(topic, Qt::CaseInsensitive)) << topic;
}

}  // namespace
