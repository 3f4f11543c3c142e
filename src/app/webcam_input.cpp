#include "app/webcam_input.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QSignalBlocker>

#include "app/program.h"
#include "platform/qt_video_capture.h"
#include "platform/thread.h"
#include "settingswindow/settings_window.h"
#include "widgets/widgets.h"

namespace app {

// The settings window's input list (now the cameras), format list and status
// bar. Selections by code leave the lists' handlers alone.
class TWebcamInput::TSettingsLists final : public webcam::TWebcamLists {
 public:
  explicit TSettingsLists(settingswindow::TSettingsWindow& Window) : FWindow(Window) {}
  void AddCamera(const std::string& Name) override { FWindow.InputList->addItem(QString::fromStdString(Name)); }
  int CameraCount() const override { return FWindow.InputList->count(); }
  void SelectCamera(int Index) override {
    QSignalBlocker quiet(FWindow.InputList);
    FWindow.InputList->setCurrentIndex(Index);
  }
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

 private:
  settingswindow::TSettingsWindow& FWindow;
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

TWebcamInput::TWebcamInput(TProgram& Program, std::unique_ptr<platform::TVideoCapture> Capture)
    : FProgram(Program),
      FCapture(Capture ? std::move(Capture) : std::make_unique<platform::TQtVideoCapture>()),
      FLists(std::make_unique<TSettingsLists>(Program.SettingsWindow())),
      FView(std::make_unique<TMainWindowView>(Program.MainWindow())),
      // The capture thread posts; the window's thread handles the events in
      // their order.
      FTracker(Program.Settings(),
               [this](webcam::TWebcamEvent Event) {
                 QMetaObject::invokeMethod(&FReceiver, [this, Event] { Handle(Event); }, Qt::QueuedConnection);
               }),
      FNotes(FTracker, *FView, Program.MainWindow().Glides(), Program.Settings()),
      FControl(*FCapture, *FLists, [this](const platform::TVideoFrame& Frame) { FTracker.Frame(Frame); }, Settle),
      FWatch(std::make_unique<TPaintWatch>(FNotes)),
      FOverlay(std::make_unique<TOverlay>(FNotes)) {
  Program.MainWindow().installEventFilter(FWatch.get());
  Program.MainWindow().SetOverlay(FOverlay.get());
}

TWebcamInput::~TWebcamInput() {
  FControl.StopCapture();
  FProgram.MainWindow().SetOverlay(nullptr);
  FProgram.MainWindow().removeEventFilter(FWatch.get());
}

void TWebcamInput::Setup() { FControl.SetupWebcam(); }
void TWebcamInput::SelectCamera(int Index) { FControl.SelectWebcam(Index); }
void TWebcamInput::StartCapture() { FControl.StartCapture(); }
void TWebcamInput::StopCapture() { FControl.StopCapture(); }
void TWebcamInput::RestartCapture() { FControl.RestartCapture(); }

void TWebcamInput::Handle(webcam::TWebcamEvent Event) { FNotes.Handle(Event); }

}  // namespace app
