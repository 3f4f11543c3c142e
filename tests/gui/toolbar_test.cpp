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

#include "engine/messages.h"
#include "engine/engine.h"
#include "gui_fixture.h"
#include "toolbar_test.h"
#include "platform/qt_shell.h"

namespace {

using guitest::GuiTest;
using guitest::Status;

// Visible buttons of the right-hand group, from the right edge.
QList<TImageButton*> RightGroup() {
  QList<TImageButton*> buttons;
  const int W = FormHarmovenSynth->width();
  for (QObject* child : FormHarmovenSynth->Panel1->children()) {
    auto* b = dynamic_cast<TImageButton*>(child);
    if (b && b->isVisible() && b->x() >= W - 4 * 64) buttons << b;
  }
  std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() > b->x(); });
  return buttons;
}

QList<TImageButton*> StartGroup() {
  return {FormHarmovenSynth->btnPlay, FormHarmovenSynth->btnRecord, FormHarmovenSynth->btnPiano,
          FormHarmovenSynth->btnSmooth};
}

TEST_F(GuiTest, ToolbarAtStart) {
  EXPECT_EQ(RightGroup(), StartGroup());
  EXPECT_EQ(FormHarmovenSynth->btnPlay->x(), 1300 - 64);
  EXPECT_EQ(FormHarmovenSynth->btnRecord->x(), 1300 - 128);
  EXPECT_FALSE(FormHarmovenSynth->btnPause->isVisible());
  EXPECT_FALSE(FormHarmovenSynth->btnStopRecord->isVisible());
  EXPECT_EQ(FormHarmovenSynth->btnSettings->x(), 0);
  EXPECT_EQ(FormHarmovenSynth->btnInstrument->x(), 64);
  EXPECT_EQ(FormHarmovenSynth->btnReadme->x(), 128);
  EXPECT_FALSE(IsPlaying);
  EXPECT_EQ(Status(),
            " First load or create an instrument in the instrument window, after adjust the settings and select the "
            "input mode, then you can play your instrument in this window.");
  // The volume bar fills the room between the groups.
  EXPECT_GE(FormHarmovenSynth->VolumeBar->x(), 3 * 64);
  EXPECT_LE(FormHarmovenSynth->VolumeBar->geometry().right(), 1300 - 4 * 64);
}

TEST_F(GuiTest, ToolbarFollowsTheWindowWidth) {
  FormHarmovenSynth->resize(800, 600);
  EXPECT_EQ(FormHarmovenSynth->btnPlay->x(), 800 - 64);
  EXPECT_EQ(FormHarmovenSynth->btnRecord->x(), 800 - 128);
  EXPECT_EQ(FormHarmovenSynth->btnSmooth->x(), 800 - 256);
  EXPECT_LE(FormHarmovenSynth->VolumeBar->geometry().right(), 800 - 4 * 64);
  EXPECT_EQ(FormHarmovenSynth->StatusBar1->y(), 600 - 36);
  FormHarmovenSynth->btnPlayClick();
  EXPECT_EQ(FormHarmovenSynth->btnPause->x(), 800 - 64);
  // The window keeps its limits.
  FormHarmovenSynth->resize(300, 200);
  EXPECT_EQ(FormHarmovenSynth->size(), QSize(640, 480));
}

TEST_F(GuiTest, MessagesShowAsModalBoxes) {
  QString text;
  guitest::AnswerMessageBox(QMessageBox::Ok, &text);
  waves::ShowMessage("Import file corrupted!");
  EXPECT_EQ(text, "Import file corrupted!");
  // From another thread the box comes on the GUI thread.
  std::thread other([] { waves::ShowMessage("Could not import file!"); });
  other.join();
  text.clear();
  guitest::AnswerMessageBox(QMessageBox::Ok, &text);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !text.isEmpty(); }, 5000)) << "no message box came";
  EXPECT_EQ(text, "Could not import file!");
}

TEST_F(GuiTest, PlayThenPause) {
  QTest::mouseClick(FormHarmovenSynth->btnPlay, Qt::LeftButton);
  EXPECT_TRUE(IsPlaying);
  EXPECT_TRUE(ProgramEngine().AudioPlaying());
  EXPECT_TRUE(FormHarmovenSynth->btnPause->isVisible());
  EXPECT_FALSE(FormHarmovenSynth->btnPlay->isVisible());
  EXPECT_EQ(FormHarmovenSynth->btnPause->x(), 1300 - 64) << "the play slot is the rightmost";
  ASSERT_NE(FDevice, nullptr);
  EXPECT_TRUE(FDevice->IsOpen());

  QTest::mouseClick(FormHarmovenSynth->btnPause, Qt::LeftButton);
  EXPECT_FALSE(IsPlaying);
  EXPECT_FALSE(ProgramEngine().AudioPlaying());
  EXPECT_EQ(RightGroup(), StartGroup());
}

TEST_F(GuiTest, PlayWithoutSoundDeviceSaysSo) {
  FOptions.FailOpen = true;
  FormHarmovenSynth->btnPlayClick();
  EXPECT_EQ(Status(), "No sound output device could be opened.");
  EXPECT_TRUE(IsPlaying);
  EXPECT_TRUE(FormHarmovenSynth->btnPause->isVisible());
  // The surface still takes notes; Pause returns to the start state.
  FormHarmovenSynth->FormMouseDown(650, 368);
  EXPECT_EQ(guitest::SoundingVoices(), 1);
  FormHarmovenSynth->FormMouseUp(650, 368);
  FormHarmovenSynth->btnPauseClick();
  EXPECT_FALSE(IsPlaying);
  EXPECT_EQ(RightGroup(), StartGroup());
}

void ChooseFile(const QString& path) {
  guitest::WhenModal([path](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Save recorded file as");
    if (path.isEmpty()) {
      dialog->reject();
    } else {
      dialog->selectFile(path);
      static_cast<QDialog*>(dialog)->accept();
    }
  });
}

TEST_F(GuiTest, RecordCancelledChangesNothing) {
  ChooseFile(QString());
  FormHarmovenSynth->btnRecordClick();
  EXPECT_FALSE(ProgramEngine().Recorder().Recording());
  EXPECT_EQ(RightGroup(), StartGroup());
}

TEST_F(GuiTest, RecordAndStop) {
  QTemporaryDir dir;
  const QString file = dir.filePath("take.wav");
  ChooseFile(file);
  QTest::mouseClick(FormHarmovenSynth->btnRecord, Qt::LeftButton);
  EXPECT_TRUE(ProgramEngine().Recorder().Recording());
  EXPECT_TRUE(FormHarmovenSynth->btnStopRecord->isVisible());
  EXPECT_FALSE(FormHarmovenSynth->btnRecord->isVisible());
  EXPECT_EQ(FormHarmovenSynth->btnStopRecord->x(), 1300 - 128) << "second slot from the right";
  EXPECT_EQ(RightGroup(), (QList<TImageButton*>{FormHarmovenSynth->btnPlay, FormHarmovenSynth->btnStopRecord,
                                                FormHarmovenSynth->btnPiano, FormHarmovenSynth->btnSmooth}));
  // Recording and playing are independent machines.
  FormHarmovenSynth->btnPlayClick();
  FormHarmovenSynth->btnPauseClick();
  EXPECT_TRUE(ProgramEngine().Recorder().Recording());

  QTest::mouseClick(FormHarmovenSynth->btnStopRecord, Qt::LeftButton);
  EXPECT_FALSE(ProgramEngine().Recorder().Recording());
  EXPECT_EQ(RightGroup(), StartGroup());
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
    chosen = dialog->selectedFiles().value(0);
    guitest::AnswerMessageBox(QMessageBox::Ok, &message);
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
  });
  FormHarmovenSynth->btnRecordClick();
  EXPECT_TRUE(chosen.endsWith("harmoven-no-such-folder/take.wav")) << chosen.toStdString();
  EXPECT_EQ(message, "Unable to create file \"" + chosen + "\": No such file or directory");
  EXPECT_FALSE(ProgramEngine().Recorder().Recording());
  EXPECT_EQ(RightGroup(), StartGroup()) << "the toolbar must not claim to record";
}

TEST_F(GuiTest, SettingsAndInstrumentWindowsToggleAtTheirOffsets) {
  FormHarmovenSynth->move(100, 50);
  QTest::mouseClick(FormHarmovenSynth->btnSettings, Qt::LeftButton);
  ASSERT_TRUE(FormSettings->isVisible());
  EXPECT_EQ(FormSettings->pos(), FormHarmovenSynth->pos() + QPoint(64, 128));
  QTest::mouseClick(FormHarmovenSynth->btnSettings, Qt::LeftButton);
  EXPECT_FALSE(FormSettings->isVisible());

  QTest::mouseClick(FormHarmovenSynth->btnInstrument, Qt::LeftButton);
  ASSERT_TRUE(FormInstrument->isVisible());
  EXPECT_EQ(FormInstrument->pos(), FormHarmovenSynth->pos() + QPoint(128, 192));
  QTest::mouseClick(FormHarmovenSynth->btnInstrument, Qt::LeftButton);
  EXPECT_FALSE(FormInstrument->isVisible());
}

// Both windows' dialogs open in the documents folder's "HarmovenSynth" when
// it exists, else in the documents folder itself (Qt would otherwise ignore
// a missing folder and open wherever it was last).
TEST_F(GuiTest, DialogsStartInTheDocumentsSubFolderWhenItExists) {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  const QString sub = documents + "/HarmovenSynth";
  for (const bool subFolderExists : {false, true}) {
    SCOPED_TRACE(subFolderExists);
    if (subFolderExists) {
      ASSERT_TRUE(QDir(documents).mkdir("HarmovenSynth"));
    }
    const QString expected = QDir(subFolderExists ? sub : documents).canonicalPath();
    EXPECT_TRUE(QDir(documents).exists()) << "the documents folder is created if missing";

    QString recordDir;
    guitest::WhenModal([&recordDir](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      recordDir = QDir(dialog->directory()).canonicalPath();
      dialog->reject();
    });
    FormHarmovenSynth->btnRecordClick();
    EXPECT_EQ(recordDir, expected);

    QStringList instrumentDirs;
    FormInstrument->ExecuteDialog = [&instrumentDirs](QFileDialog& dialog) {
      instrumentDirs << QDir(dialog.directory()).canonicalPath();
      return QString();
    };
    FormInstrument->btnImportClick();
    FormInstrument->btnSaveClick();
    // Until the player has a folder of their own, the open dialog starts
    // among the bundled instruments, when the program has them.
    const QString bundled = platform::BundledInstrumentsFolder();
    const QString expectedOpen =
        subFolderExists || bundled.isEmpty() ? expected : QDir(bundled).canonicalPath();
    EXPECT_EQ(instrumentDirs, QStringList({expectedOpen, expected}));
  }
  EXPECT_FALSE(ProgramEngine().Recorder().Recording());
  QDir(sub).removeRecursively();
}

TEST_F(GuiTest, ReadmeOpensTheFileBesideTheProgram) {
  TUrlCatcher catcher;
  QDesktopServices::setUrlHandler("file", &catcher, "Open");
  QTest::mouseClick(FormHarmovenSynth->btnReadme, Qt::LeftButton);
  QDesktopServices::unsetUrlHandler("file");
  ASSERT_EQ(catcher.Urls.size(), 1);
  EXPECT_EQ(catcher.Urls[0].toLocalFile(), QDir::fromNativeSeparators(ProgramDir) + "readme.txt");
  EXPECT_EQ(QDir::fromNativeSeparators(ProgramDir), QCoreApplication::applicationDirPath() + "/");
}

TEST(Readme, SitsBesideTheBuiltProgram) {
  const QString readme = QString(HARMOVEN_SYNTH_DIR) + "/readme.txt";
  QFile file(readme);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << readme.toStdString();
  const QString text = QString::fromUtf8(file.readAll());
  for (const char* topic : {"Play", "Record", "Settings", "Instrument", "webcam", "touch", ".hmv"})
    EXPECT_TRUE(text.contains(topic, Qt::CaseInsensitive)) << topic;
}

}  // namespace
