#pragma once
// The webcam input joined to the program: it fills the main window's webcam
// operations (WebcamOps) at start, builds the capture, the tracker and the
// message handling when the player chooses the webcam, and frees them when
// the main window goes.
#include <functional>
#include <memory>

#include "mainwindow/webcam_control.h"
#include "mainwindow/webcam_tracker.h"
#include "platform/video_capture.h"

namespace webcam {

// Where the camera frames come from; an empty factory (the default) means
// the system's cameras through Qt. Takes effect at the next set-up.
using TVideoCaptureFactory = std::function<std::unique_ptr<platform::TVideoCapture>()>;
void SetVideoCaptureFactory(TVideoCaptureFactory Factory);

// The live parts, or nullptr before the webcam is chosen and after the main
// window has gone.
TWebcamTracker* ProgramTracker();
TWebcamNotes* ProgramNotes();
TWebcamControl* ProgramControl();

}  // namespace webcam
