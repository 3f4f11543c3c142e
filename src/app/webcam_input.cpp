#include "app/webcam_input.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QPaintEvent>
#include <QSignalBlocker>

#include "settings/settings_store.h"
#include "platform/qt_shell.h"
#include "platform/qt_video_capture.h"
#include "platform/qt_video_file.h"
#include "platform/thread.h"
#include "settingswindow/settings_window.h"
#include "widgets/widgets.h"

namespace app {

// The settings window's input list (its cameras), format list and status
// bar. Selections by code leave the lists' handlers alone.
class TWebcamInput::TSettingsLists final : public webcam::TWebcamLists {
 public:
  explicit TSettingsLists(settingswindow::TSettingsWindow& Window) : FWindow(Window) {}
  void AddCamera(const std::string& Name) override { FWindow.AddCamera(QString::fromStdString(Name)); }
  int CameraCount() const override { return FWindow.CameraCount(); }
  void SelectCamera(int Index) override { FWindow.ShowCamera(Index); }
  void ClearFormats() override {
    QSignalBlocker quiet(FWindow.VideoFormatList);
    FWindow.VideoFormatList->clear();
  }
  void AddFormat(const std::string& Text) override {
    QSignalBlocker quiet(FWindow.VideoFormatList);
    FWindow.VideoFormatList->addItem(QString::fromStdString(Text));
  }
  int FormatCount() const override { return FWindow.VideoFormatList->count(); }
  void SelectFormat(int Index) override {
    QSignalBlocker quiet(FWindow.VideoFormatList);
    FWindow.VideoFormatList->setCurrentIndex(Index);
  }
  int SelectedFormat() const override { return FWindow.VideoFormatList->currentIndex(); }
  void ShowStatus(const std::string& Text) override { FWindow.StatusBar->SetSimpleText(QString::fromStdString(Text)); }
  // What the list shows while no camera is chosen.
  void SetPlaceholder(const QString& Text) { FWindow.InputList->setPlaceholderText(Text); }

 private:
  settingswindow::TSettingsWindow& FWindow;
};

// What the webcam control streams from: the cameras and, once the player has
// chosen one, a video file after them. Devices below the cameras' count are
// the cameras; the file is the next one.
class TWebcamInput::TSources final : public platform::TVideoCapture {
 public:
  explicit TSources(std::unique_ptr<platform::TVideoCapture> Cameras) : FCameras(std::move(Cameras)) {}
  ~TSources() override { Stop(); }

  std::vector<std::string> ListDevices() override {
    std::vector<std::string> names = FCameras->ListDevices();
    FCameraCount = static_cast<int>(names.size());
    FListed = true;
    if (FFile)
      for (std::string& name : FFile->ListDevices()) names.push_back(std::move(name));
    return names;
  }
  bool Open(int Index) override {
    Stop();
    if (!FListed) ListDevices();
    FActive = nullptr;
    if (Index >= 0 && Index < FCameraCount) {
      if (!FCameras->Open(Index)) return false;
      FActive = FCameras.get();
      return true;
    }
    if (FFile && Index == FCameraCount && FFile->Open(0)) {
      FActive = FFile.get();
      return true;
    }
    return false;
  }
  std::vector<std::string> ListFormats() override {
    return FActive ? FActive->ListFormats() : std::vector<std::string>{};
  }
  bool Start(int FormatIndex, platform::TVideoFrameHandler OnFrame) override {
    return FActive && FActive->Start(FormatIndex, std::move(OnFrame));
  }
  void Stop() override {
    if (FActive) FActive->Stop();
  }
  bool Streaming() const override { return FActive && FActive->Streaming(); }

  // The file in place of the one before, which stops if it streamed.
  void SetFile(std::unique_ptr<platform::TQtVideoFile> File) {
    if (FFile && FActive == FFile.get()) {
      FActive->Stop();
      FActive = nullptr;
    }
    FFile = std::move(File);
  }
  bool HasFile() const { return FFile != nullptr; }
  int CameraCount() const { return FCameraCount; }

 private:
  std::unique_ptr<platform::TVideoCapture> FCameras;
  std::unique_ptr<platform::TQtVideoFile> FFile;
  platform::TVideoCapture* FActive = nullptr;
  int FCameraCount = 0;
  bool FListed = false;
};

// The main window as the webcam's note sees it.
class TWebcamInput::TMainWindowView final : public mainwindow::TWebcamView {
 public:
  explicit TMainWindowView(mainwindow::TMainWindow& Window) : FWindow(Window) {}
  void SetStatusText(const QString& Text) override { FWindow.StatusBar->SetSimpleText(Text); }
  int32_t NextNoteId() override { return FWindow.NextNoteId(); }
  int ClientWidth() const override { return FWindow.width(); }
  int ToolbarHeight() const override { return FWindow.Toolbar->height(); }
  int StatusBarTop() const override { return FWindow.StatusBar->y(); }
  void Invalidate(const QRect& Area) override { FWindow.update(Area); }

 private:
  mainwindow::TMainWindow& FWindow;
};

// Tells the marker about every repaint of the main window before it happens.
class TWebcamInput::TPaintWatch final : public QObject {
 public:
  explicit TPaintWatch(mainwindow::TWebcamNotes& Notes) : FNotes(Notes) {}
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() == QEvent::Paint) FNotes.SurfacePainting(static_cast<QPaintEvent*>(Event)->region());
    return false;
  }

 private:
  mainwindow::TWebcamNotes& FNotes;
};

// The marker on top of the surface's paint.
class TWebcamInput::TOverlay final : public mainwindow::TSurfaceOverlay {
 public:
  explicit TOverlay(mainwindow::TWebcamNotes& Notes) : FNotes(Notes) {}
  void Paint(QPainter& Canvas) override { FNotes.PaintMarker(Canvas); }

 private:
  mainwindow::TWebcamNotes& FNotes;
};

namespace {

// Between stopping and starting the capture. User input waits until the
// capture is up again, so a click cannot start or stop it half way.
void Settle() {
  platform::SleepMilliseconds(100);
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  platform::SleepMilliseconds(100);
}

}  // namespace

const QString TWebcamInput::VideoFileEntry = QStringLiteral("Video file...");

void TWebcamInput::Connect(settingswindow::TSettingsWindow& Window, const std::unique_ptr<TWebcamInput>& Webcam,
                           std::function<void()> Setup) {
  const std::unique_ptr<TWebcamInput>* webcam = &Webcam;
  Window.SetupWebcam = std::move(Setup);
  Window.SelectWebcam = [webcam](int Camera) { return *webcam && (*webcam)->SelectCamera(Camera); };
  Window.AskVideoFile = [webcam] { return *webcam ? (*webcam)->AskVideoFile() : QString(); };
  Window.PlayVideoFile = [webcam](const QString& File) { return *webcam && (*webcam)->UseVideoFile(File); };
  Window.LeaveWebcam = [webcam] {
    if (*webcam) (*webcam)->Leave();
  };
  Window.RestartCapture = [webcam] {
    if (*webcam) (*webcam)->RestartCapture();
  };
}

TWebcamInput::TWebcamInput(mainwindow::TMainWindow& Main, settingswindow::TSettingsWindow& SettingsWindow,
                           settings::TSettings& Settings, std::unique_ptr<platform::TVideoCapture> Capture)
    : FMain(Main),
      FCapture(std::make_unique<TSources>(Capture ? std::move(Capture)
                                                  : std::make_unique<platform::TQtVideoCapture>())),
      FLists(std::make_unique<TSettingsLists>(SettingsWindow)),
      FView(std::make_unique<TMainWindowView>(Main)),
      // The capture thread posts; the window's thread handles the events in
      // their order.
      FTracker(Settings,
               [this](webcam::TWebcamEvent Event) {
                 QMetaObject::invokeMethod(&FReceiver, [this, Event] { Handle(Event); }, Qt::QueuedConnection);
               }),
      FNotes(FTracker, *FView, Main.Glides(), Settings),
      FControl(*FCapture, *FLists, [this](const platform::TVideoFrame& Frame) { FTracker.Frame(Frame); }, Settle),
      FWatch(std::make_unique<TPaintWatch>(FNotes)),
      FOverlay(std::make_unique<TOverlay>(FNotes)) {
  Main.installEventFilter(FWatch.get());
  Main.SetOverlay(FOverlay.get());
  FVideoFileDialog.Define(&SettingsWindow, QStringLiteral("Play a video file as the webcam"),
                          [](QFileDialog& d) {
                            d.setAcceptMode(QFileDialog::AcceptOpen);
                            d.setFileMode(QFileDialog::ExistingFile);
                            d.setNameFilters({QStringLiteral("Video files (*.avi *.mkv *.webm *.mp4 *.m4v *.mov "
                                                             "*.ogv *.ogg *.mpg *.mpeg *.wmv)"),
                                              QStringLiteral("All files (*)")});
                          });
}

TWebcamInput::~TWebcamInput() {
  FControl.StopCapture();
  FMain.SetOverlay(nullptr);
  FMain.removeEventFilter(FWatch.get());
}

void TWebcamInput::Setup() {
  FControl.SetupWebcam();
  // Without a camera nothing is chosen, so that the list says what to pick.
  if (FCapture->CameraCount() == 0) FLists->SetPlaceholder(QStringLiteral("No camera found: pick ") + VideoFileEntry);
  FSelected = FCapture->CameraCount() > 0 ? 0 : -1;
}

void TWebcamInput::PlayIfPlaying() {
  // Chosen while the surface plays: heard at once, not from the next Play.
  if (FMain.Playing() && !FControl.Capturing()) FControl.StartCapture();
}

bool TWebcamInput::SelectCamera(int Camera) {
  if (Camera < 0 || Camera >= FCapture->CameraCount()) return false;
  if (Camera == FSelected) {
    // The one chosen before the webcam was left: it plays again.
    if (FControl.Capturing()) return false;
    PlayIfPlaying();
    return true;
  }
  FSelected = Camera;
  FControl.SelectWebcam(Camera);
  PlayIfPlaying();
  return true;
}

QString TWebcamInput::AskVideoFile() {
  FVideoFileDialog->setDirectory(platform::DialogStartFolder());
  if (FVideoFileDialog->exec() != QDialog::Accepted || FVideoFileDialog->selectedFiles().isEmpty()) return QString();
  return FVideoFileDialog->selectedFiles().first();
}

bool TWebcamInput::UseVideoFile(const QString& FileName) {
  return UseVideoFile(std::make_unique<platform::TQtVideoFile>(QFile::encodeName(FileName).toStdString()));
}

bool TWebcamInput::UseVideoFile(std::unique_ptr<platform::TQtVideoFile> File) {
  if (const platform::TStatus loaded = File->Load(); !loaded) {
    FMain.Tell(QStringLiteral("Could not play the video file \"") +
                               QFile::decodeName(File->FileName().c_str()) + QStringLiteral("\": ") +
                               QString::fromStdString(loaded.Reason()) + QStringLiteral("."));
    return false;
  }
  const int at = FCapture->CameraCount();
  const bool capturing = FControl.Capturing();
  FCapture->SetFile(std::move(File));
  FSelected = at;
  FControl.SelectWebcam(at);
  // A new file in place of one that streamed, which stopped with it; or the
  // first source while the surface plays.
  if (capturing && !FControl.Capturing()) FControl.StartCapture();
  PlayIfPlaying();
  return true;
}

void TWebcamInput::Leave() {
  FControl.StopCapture();
  // The marker goes with the webcam.
  FMain.update();
}

bool TWebcamInput::PlayingFile() const { return FSelected >= 0 && FSelected == FCapture->CameraCount(); }

int TWebcamInput::SelectedCamera() const { return FSelected < FCapture->CameraCount() ? FSelected : -1; }

int TWebcamInput::CameraCount() const { return FCapture->CameraCount(); }
void TWebcamInput::StartCapture() { FControl.StartCapture(); }
void TWebcamInput::StopCapture() { FControl.StopCapture(); }
void TWebcamInput::RestartCapture() { FControl.RestartCapture(); }

void TWebcamInput::Handle(webcam::TWebcamEvent Event) { FNotes.Handle(Event); }

}  // namespace app
