#pragma once
// The webcam input around the tracker: choosing the camera and its format
// in the settings window, starting and stopping the capture with Play and
// Pause, and, on the GUI thread, turning the tracker's messages into notes,
// status texts and the position marker on the playing surface.
#include <QColor>
#include <QRect>
#include <QRegion>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "mainwindow/webcam_tracker.h"
#include "platform/video_capture.h"

namespace midi {
class TNoteSink;
}
class QPainter;

namespace waves {
class TEngine;
}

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
  virtual void ShowStatus(const QString& Text) = 0;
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

// The marker's bounding box on the main window: the ellipse spans X1..X2,
// Y1..Y2.
struct TWebcamMarkerRect {
  int32_t X1 = 0;
  int32_t X2 = 0;
  int32_t Y1 = 0;
  int32_t Y2 = 0;
  bool operator==(const TWebcamMarkerRect&) const = default;
};

// Centred on the surface point the mouse would press for the same note: W
// the client width, T the toolbar's height, S the status bar's top.
TWebcamMarkerRect WebcamMarkerBox(float XFraction, float Volume, int W, int T, int S);

// The pixels the marker touches, its pen included.
QRect WebcamMarkerBounds(const TWebcamMarkerRect& Box);

// The marker as an exclusive-or drawing: an ellipse outlined with a red pen
// 8 pixels wide and filled with the surface's last brush, each combined with
// what lies below by exclusive or, so drawing it twice restores the surface.
void PaintWebcamMarker(QPainter& Canvas, const TWebcamMarkerRect& Box, const QColor& Brush);

// The brush the surface's paint leaves behind: the highest note's key colour
// in the standard tone range, black in the smooth range.
QColor SurfaceBrushColor();

// The main window as the webcam messages see it.
class TWebcamView {
 public:
  virtual ~TWebcamView() = default;
  virtual void SetStatusText(const QString& Text) = 0;
  virtual int32_t NextNoteId() = 0;  // from the counter the mouse uses too
  virtual int ClientWidth() const = 0;
  virtual int ToolbarHeight() const = 0;
  virtual int StatusBarTop() const = 0;
  virtual void Invalidate(const QRect& Area) = 0;  // repaint later
};

// The main window's handling of the three messages, on the GUI thread. The
// marker is kept as state and painted by the surface's paint: shown after a
// note-on or a move, gone after a note-off, and wiped by any repaint of its
// place that the marker did not ask for, as a drawing straight on the
// window would be, until the next move draws it again.
class TWebcamNotes {
 public:
  TWebcamNotes(const TWebcamTracker& Tracker, TWebcamView& View, waves::TEngine& Engine);

  // True for the three webcam messages, which it handles; false for others.
  bool WndProc(uint32_t Message);

  int32_t WebcamNoteId = 0;
  midi::TNoteSink* NoteEcho = nullptr;  // the MIDI output, as the main window's
  TWebcamMarkerRect WebcamMarkerRect;
  bool WebcamMarkerDrawn = false;

  // Before the surface repaints Region.
  void SurfacePainting(const QRegion& Region);
  // After the surface has painted: the marker on top, if it is drawn.
  void PaintMarker(QPainter& Canvas) const;

 private:
  void StatusNote(float Frequency, float Volume);
  void DrawMarker(float XFraction, float Volume);
  void EraseMarker();

  const TWebcamTracker& FTracker;
  TWebcamView& FView;
  waves::TEngine& FEngine;
  QRegion FOwnRepaints;  // asked for by the marker, not yet painted
};

}  // namespace webcam
