// Recording from the main window when files misbehave: a read-only pick in
// the save dialog, a disk that fills while recording.
#include <sys/resource.h>

#include <QAbstractProxyModel>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <csignal>
#include <fstream>

#include "engine/engine.h"
#include "gui_fixture.h"
#include "support/strict_wav.h"

namespace {

using namespace guitest;

using guitest::GuiTest;
using guitest::Status;

// File names the dialog lists in its current folder.
QStringList Listed(QFileDialog* dialog) {
  QAbstractProxyModel* shown = dialog->proxyModel();
  if (!shown) return {};
  auto* files = qobject_cast<QFileSystemModel*>(shown->sourceModel());
  if (!files) return {};
  const QModelIndex root = shown->mapFromSource(files->index(dialog->directory().absolutePath()));
  QStringList names;
  for (int r = 0; r < shown->rowCount(root); ++r) names << shown->index(r, 0, root).data().toString();
  return names;
}

TEST_F(GuiTest, SaveDialogHidesAndRefusesReadOnlyFiles) {
  QTemporaryDir dir;
  const QString locked = dir.filePath("locked.wav");
  {
    QFile f(locked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old take");
  }
  QFile(dir.filePath("open.wav")).open(QIODevice::WriteOnly);
  QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);

  QStringList listed;
  QString message;
  bool stayedOpen = false;
  guitest::WhenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(dir.path());
    EXPECT_TRUE(QTest::qWaitFor([&] { return Listed(dialog).contains("open.wav"); }, 5000));
    listed = Listed(dialog);
    // Typed in all the same: refused with a message, the dialog stays.
    guitest::AnswerMessageBox(QMessageBox::Ok, &message);
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    QTest::keyClicks(name, "locked.wav");
    static_cast<QDialog*>(dialog)->accept();
    stayedOpen = dialog->isVisible();
    dialog->reject();
  });
  MainWindow()->StartRecording();

  EXPECT_TRUE(listed.contains("open.wav")) << listed.join(", ").toStdString();
  EXPECT_FALSE(listed.contains("locked.wav")) << listed.join(", ").toStdString();
  EXPECT_TRUE(stayedOpen);
  EXPECT_TRUE(message.contains("locked.wav") && message.contains("read-only")) << message.toStdString();
  EXPECT_FALSE(Program->Stream().Recording().Recording());
  EXPECT_TRUE(MainWindow()->RecordButton->isVisible());
  QFile f(locked);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "old take");
}

// A file-size limit stands for a full disk: writes past it fail with EFBIG.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &FOld);
    rlimit limit = FOld;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
  }

 private:
  rlimit FOld{};
  void (*FOldHandler)(int);
};

// The disk fills while recording: the player is told why, the program keeps
// playing, the record button comes back and the file holds what was written.
TEST_F(GuiTest, DiskFullWhileRecordingStopsTheRecordingWithAMessage) {
  QTemporaryDir dir;
  const QString file = dir.filePath("take.wav");
  Play();
  guitest::WhenModal([file](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(file);
    static_cast<QDialog*>(dialog)->accept();
  });
  MainWindow()->StartRecording();
  ASSERT_TRUE(Program->Stream().Recording().Recording());

  QString message;
  {
    // Room for the take beside it (its opening holds the phases), not for
    // the sound.
    TFileSizeLimit full(44 + 20 * 2048 + 500);
    // Enough buffers to pass the limit at any block length (the low latency
    // settings play 256 frames or fewer a buffer).
    for (int k = 0; k < 128; ++k) ASSERT_TRUE(FDevice->Step());
    guitest::AnswerMessageBox(QMessageBox::Ok, &message);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !message.isEmpty(); }, 5000));
  }
  EXPECT_TRUE(message.contains(file) && message.contains("File too large")) << message.toStdString();
  EXPECT_TRUE(Status().startsWith("Recording stopped")) << Status().toStdString();
  EXPECT_FALSE(Program->Stream().Recording().Recording());
  EXPECT_TRUE(MainWindow()->RecordButton->isVisible());
  EXPECT_FALSE(MainWindow()->StopRecordButton->isVisible());
  EXPECT_TRUE(MainWindow()->Playing()) << "the music goes on";

  std::ifstream in(file.toStdString(), std::ios::binary);
  unsigned char h[44] = {};
  in.read(reinterpret_cast<char*>(h), 44);
  const uint32_t data = h[40] | h[41] << 8 | h[42] << 16 | uint32_t{h[43]} << 24;
  EXPECT_EQ(data, 20u * 2048u + 500u) << "every whole sample that reached the disk";
  EXPECT_EQ(QFileInfo(file).size(), data + 44);
  // Another program reads the cut recording as a whole file.
  const strictwav::TWav wav = strictwav::ReadWav(file.toStdString());
  ASSERT_TRUE(wav.Read);
  strictwav::ExpectProgramWav(wav);
  EXPECT_EQ(wav.DataSize, data);
  MainWindow()->Pause();
}

}  // namespace
