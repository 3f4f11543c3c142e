#pragma once
// How the surface is being played this run: found at start and changed by
// the settings window's input list. The program owns one; the windows and
// the remembered state read it on the user-interface thread.

namespace settings {

struct TInputState {
  bool TouchAvailable = false;  // a multi-touch screen was found: the main window takes touches
  bool TouchActive = false;     // the touch screen is the selected input
  bool WebcamActive = false;    // the webcam (a camera or a video file) is the selected input
  bool KeyboardOnly = false;    // the computer keyboard alone: the mouse on the surface plays nothing
};

}  // namespace settings
