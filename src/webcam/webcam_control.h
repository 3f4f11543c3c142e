#pragma once
// The webcam input around the tracker: choosing the camera and its format
// in the settings window, and starting and stopping the capture with Play
// and Pause.
#include <functional>
#include <string>

#include "platform/video_capture.h"
#include "webcam/webcam_tracker.h"

namespace webcam {

// Told to the player when choosing the webcam finds no camera.
extern const char* const NoCameraText;

// The settings window's camera list (the input list, once the webcam is
// chosen) and format list, and its status bar. Selecting by code must not run
// the lists' change handlers.
class TWebcamLists {
 public:
  virtual ~TWebcamLists() = default;
  virtual void AddCamera(const std::string& Name) = 0;
  virtual int CameraCount() const = 0;
  virtual void SelectCamera(int Index) = 0;
  virtual void ClearFormats() = 0;
  virtual void AddFormat(const std::string& Text) = 0;
  virtual int FormatCount() const = 0;
  virtual void SelectFormat(int Index) = 0;
  virtual int SelectedFormat() const = 0;  // -1: none
  virtual void ShowStatus(const std::string& Text) = 0;
};

// Camera and format choice and the capture's start and stop; GUI thread.
class TWebcamControl {
 public:
  // Settle runs between stopping and starting again: about 100 ms, then the
  // GUI's pending messages, then about 100 ms more, so the device and the
  // window finish what is pending before the capture is rebuilt.
  TWebcamControl(platform::TVideoCapture& Capture, TWebcamLists& Lists, platform::TVideoFrameHandler OnFrame,
                 std::function<void()> Settle);

  // Once, when the webcam is chosen: the cameras into the input list (which
  // the settings window has emptied), the first one selected with its formats.
  void SetupWebcam();
  // Camera Index of the list, its formats listed with the first selected;
  // a running capture stops and starts again from the new camera.
  void SelectWebcam(int Index);
  // From the selected camera in the selected format (or its default).
  void StartCapture();
  // Returns once no frame will reach the tracker any more.
  void StopCapture();
  // Applies a newly picked format now when capturing; otherwise at the next
  // start.
  void RestartCapture();
  bool Capturing() const { return FCapture.Streaming(); }

 private:
  platform::TVideoCapture& FCapture;
  TWebcamLists& FLists;
  platform::TVideoFrameHandler FOnFrame;
  std::function<void()> FSettle;
};

}  // namespace webcam
