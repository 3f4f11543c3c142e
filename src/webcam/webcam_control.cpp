/*
 * Fills the camera and format lists from the capture device and runs the capture with the format
 * selected there. A camera is opened before its formats are listed, and the lists are filled
 * before a start reads them. Switching the camera or format while capturing goes through stop,
 * settle and start in that order.
 */
#include "webcam/webcam_control.h"

#include <utility>

namespace webcam {

const char* const NoCameraText =
    " No webcam found: connect a camera and start the program again to play by moving in front of it, or pick"
    " \"Video file...\" to play from a recording.";

// ---- Camera and format choice, capture -----------------------------------

TWebcamControl::TWebcamControl(platform::TVideoCapture& Capture, TWebcamLists& Lists,
                               platform::TVideoFrameHandler OnFrame, std::function<void()> Settle)
    : FCapture(Capture), FLists(Lists), FOnFrame(std::move(OnFrame)), FSettle(std::move(Settle)) {}

void TWebcamControl::SetupWebcam() {
  for (const std::string& name : FCapture.ListDevices()) FLists.AddCamera(name);
  if (FLists.CameraCount() == 0) {
    FLists.ShowStatus(NoCameraText);
    return;
  }
  FLists.SelectCamera(0);
  // Selecting in the list runs no change handler, so the camera must be opened here.
  SelectWebcam(0);
}

void TWebcamControl::SelectWebcam(int Index) {
  // Read before the stop, because Capturing() asks the device for its state at that moment.
  const bool wasCapturing = Capturing();
  if (wasCapturing) {
    StopCapture();
    FSettle();
  }
  FCapture.Open(Index);
  FLists.ClearFormats();
  for (const std::string& text : FCapture.ListFormats()) FLists.AddFormat(text);
  if (FLists.FormatCount() > 0) FLists.SelectFormat(0);
  if (wasCapturing) {
    FSettle();
    StartCapture();
  }
}

void TWebcamControl::StartCapture() {
  // Without a camera (none found, or the chosen one gone) nothing starts and
  // no frame arrives.
  FCapture.Start(FLists.SelectedFormat(), FOnFrame);
}

void TWebcamControl::StopCapture() { FCapture.Stop(); }

void TWebcamControl::RestartCapture() {
  if (!Capturing()) return;
  StopCapture();
  FSettle();
  StartCapture();
}

}  // namespace webcam
