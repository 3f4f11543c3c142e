#pragma once
// Motion tracking of the webcam input. Every camera frame is compared with
// the one before; the topmost row in which something moves becomes one note:
// the horizontal place chooses the pitch within the playing range, the
// height the volume (high is loud), and the bottom quarter of the picture
// (less eight rows) ends the note. The tracker never calls the engine: it
// leaves its values in three atomics and posts an event for the GUI thread.
// Plain C++; the settings are read at every frame.
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/video_capture.h"
#include "settings/settings_store.h"

namespace webcam {

// What a frame did to the webcam's note.
enum class TWebcamEvent : uint8_t { NoteOn, NoteMove, NoteOff };

// Hands an event to the GUI thread, which must see them in the order posted.
// Called on the capture thread.
using TPostEvent = std::function<void(TWebcamEvent)>;

// A picture of 3 bytes per pixel, rows packed top down.
struct TPicture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;
  const uint8_t* Row(int r) const { return Pixels.data() + static_cast<size_t>(r) * Width * 3; }
};

// Widest picture analysed; wider frames lose their right part.
constexpr int MaxFrameWidth = 4096;

// The note values of a detection at Row of a picture FW x FH, where Pf is
// the mean distance of the counted pixels from the right edge, plus one.
struct TWebcamValues {
  float Volume;
  float XFraction;
  float Frequency;
};
// Reads the playing range and the tone-range mode from the settings.
TWebcamValues WebcamValues(const settings::TSettings& Settings, int Row, float Pf, int FW, int FH);

// Where a detection at XFraction of the picture's width lies in the playing
// range L..H: X notes above L, and its smooth pitch L + (X - 48) in
// semitones from A4, both in single precision as the frequency is taken.
struct TWebcamPosition {
  float X;
  float Pitch;
};
TWebcamPosition WebcamPosition(int L, int H, float XFraction);

// Silence zone: rows Z and below.
inline int SilenceRow(int FH) { return FH - (FH >> 2) + 8; }

class TWebcamTracker {
 public:
  TWebcamTracker(const settings::TSettings& Settings, TPostEvent PostEvent);

  // One call per frame, on the capture thread, never two at once.
  void Frame(const platform::TVideoFrame& Frame);

  // Written by the capture thread, read by the GUI thread when it handles an
  // event (the newest values, not those of the frame that posted it).
  std::atomic<float> WebcamXFraction{0.0f};
  std::atomic<float> WebcamVolume{0.0f};
  std::atomic<float> WebcamFrequency{0.0f};

  // Capture-thread state; look at it only while no frame is being handled.
  TPicture WebcamFrameA;
  TPicture WebcamFrameB;
  bool WebcamFrameToggle = false;
  uint32_t WebcamSmoothX = 0;  // distance from the right edge, in units of P
  uint32_t WebcamSmoothRow = 0;
  bool WebcamNoteSounding = false;

 private:
  void Analyse(const TPicture& R, const TPicture& Q);
  const settings::TSettings& FSettings;
  TPostEvent FPostEvent;
};

}  // namespace webcam
