#pragma once
// The webcam joined to the program once the player chooses it: the capture,
// the motion tracker, the choice of camera and format in the settings
// window, and the note and marker on the main window. The tracker runs on
// the capture's thread and posts typed events to the window's thread.
#include <QObject>
#include <memory>

#include "mainwindow/main_window.h"
#include "mainwindow/webcam_view.h"
#include "platform/video_capture.h"
#include "webcam/webcam_control.h"
#include "webcam/webcam_tracker.h"

namespace app {

class TProgram;

class TWebcamInput {
 public:
  // Capture: where frames come from; null for the system's cameras.
  TWebcamInput(TProgram& Program, std::unique_ptr<platform::TVideoCapture> Capture);
  // Stops the capture; events still on their way are dropped.
  ~TWebcamInput();

  // The cameras into the settings window's input list, the first chosen.
  void Setup();
  void SelectCamera(int Index);
  void StartCapture();
  void StopCapture();
  void RestartCapture();

  webcam::TWebcamTracker& Tracker() { return FTracker; }
  webcam::TWebcamControl& Control() { return FControl; }
  mainwindow::TWebcamNotes& Notes() { return FNotes; }

 private:
  class TSettingsLists;
  class TMainWindowView;
  class TPaintWatch;
  class TOverlay;
  void Handle(webcam::TWebcamEvent Event);

  TProgram& FProgram;
  // Receives the tracker's events on the window's thread; its end drops
  // those still queued.
  QObject FReceiver;
  std::unique_ptr<platform::TVideoCapture> FCapture;
  std::unique_ptr<TSettingsLists> FLists;
  std::unique_ptr<TMainWindowView> FView;
  webcam::TWebcamTracker FTracker;
  mainwindow::TWebcamNotes FNotes;
  webcam::TWebcamControl FControl;
  std::unique_ptr<TPaintWatch> FWatch;
  std::unique_ptr<TOverlay> FOverlay;
};

}  // namespace app
