#pragma once
// The webcam joined to the program once the player chooses it: the capture,
// the motion tracker, the choice of camera and format in the settings
// window, and the note and marker on the main window. The tracker runs on
// the capture's thread and posts typed events to the window's thread.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "mainwindow/main_window.h"
#include "mainwindow/webcam_view.h"
#include "platform/video_capture.h"
#include "webcam/webcam_control.h"
#include "webcam/webcam_tracker.h"
#include "widgets/lazy_file_dialog.h"

namespace platform {
class TQtVideoFile;
}
namespace settings {
class TSettings;
}
namespace settingswindow {
class TSettingsWindow;
}

namespace app {

class TWebcamInput {
 public:
  // The windows it plays on and is chosen in, and the settings it reads (all
  // the owner's: the program's or the plugin's editor's). Capture: where
  // frames come from; null for the system's cameras.
  TWebcamInput(mainwindow::TMainWindow& Main, settingswindow::TSettingsWindow& SettingsWindow,
               settings::TSettings& Settings, std::unique_ptr<platform::TVideoCapture> Capture);
  // Stops the capture; events still on their way are dropped.
  ~TWebcamInput();

  // The input list's entry that asks for a video file to play in place of a
  // camera.
  static const QString VideoFileEntry;

  // The settings window's calls for the webcam over an owner's (the
  // program's, the plugin's editor's), made by Setup when the player first
  // picks it: the cameras, a video file in a camera's place, another input
  // chosen, a format changed. One place, so that no owner misses one.
  static void Connect(settingswindow::TSettingsWindow& Window, const std::unique_ptr<TWebcamInput>& Webcam,
                      std::function<void()> Setup);

  // The cameras into the settings window's input list, the first chosen.
  void Setup();
  // Camera Camera plays (and at once while the surface plays). False when
  // nothing changed: the camera in use picked again, no such camera.
  bool SelectCamera(int Camera);
  // The file dialog for a video file: the chosen file, empty when cancelled.
  QString AskVideoFile();
  // Plays from a video file as from a camera, at once while the surface
  // plays. A file that cannot be played is told, with the reason, and
  // nothing changes; false then.
  bool UseVideoFile(const QString& FileName);
  bool UseVideoFile(std::unique_ptr<platform::TQtVideoFile> File);
  // Another input was chosen: the capture stops.
  void Leave();
  bool PlayingFile() const;
  // The camera in use, -1 when none is (a video file plays, or there is no
  // camera), and how many the list names.
  int SelectedCamera() const;
  int CameraCount() const;
  void StartCapture();
  void StopCapture();
  void RestartCapture();

  webcam::TWebcamTracker& Tracker() { return FTracker; }
  webcam::TWebcamControl& Control() { return FControl; }
  mainwindow::TWebcamNotes& Notes() { return FNotes; }

 private:
  class TSettingsLists;
  class TSources;
  class TMainWindowView;
  class TPaintWatch;
  class TOverlay;
  void Handle(webcam::TWebcamEvent Event);
  void PlayIfPlaying();

  mainwindow::TMainWindow& FMain;
  // Receives the tracker's events on the window's thread; its end drops
  // those still queued.
  QObject FReceiver;
  std::unique_ptr<TSources> FCapture;
  std::unique_ptr<TSettingsLists> FLists;
  TLazyFileDialog FVideoFileDialog;
  int FSelected = -1;  // the entry of the camera list in use
  std::unique_ptr<TMainWindowView> FView;
  webcam::TWebcamTracker FTracker;
  mainwindow::TWebcamNotes FNotes;
  webcam::TWebcamControl FControl;
  std::unique_ptr<TPaintWatch> FWatch;
  std::unique_ptr<TOverlay> FOverlay;
};

}  // namespace app
