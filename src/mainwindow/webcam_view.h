#pragma once
// The webcam's note on the main window, on the GUI thread: the tracker's
// events become notes, status texts and a position marker on the surface.
#include <QColor>
#include <QRect>
#include <QRegion>
#include <QString>
#include <cstdint>

#include "mainwindow/note_glides.h"
#include "settings/settings_store.h"
#include "tuning/surface.h"
#include "tuning/tuning.h"
#include "webcam/webcam_tracker.h"

class QPainter;

namespace mainwindow {

using webcam::TWebcamEvent;
using webcam::TWebcamTracker;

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
QColor SurfaceBrushColor(const settings::TSettings& Settings);

// The webcam's pitch at XFraction of the playing range: the tracker's own
// smooth pitch, and the tuning's note nearest it decided as the tracker
// rounds in the standard tone range.
surface::TSurfacePitch WebcamPitch(const tuning::TTuning& Tuning, const settings::TSettings& Settings,
                                   float XFraction);

// The main window as the webcam's notes see it.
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

// The main window's handling of the tracker's events, on the GUI thread. The
// note plays through the surface's glides, from the position the tracker
// found (its pitch and the tuning's note nearest it). The marker is kept as
// state and painted by the surface's paint: shown after a note-on or a move,
// gone after a note-off, and wiped by any repaint of its place that the
// marker did not ask for, as a drawing straight on the window would be, until
// the next move draws it again.
class TWebcamNotes {
 public:
  TWebcamNotes(const TWebcamTracker& Tracker, TWebcamView& View, TNoteGlides& Notes,
               const settings::TSettings& Settings);

  void Handle(TWebcamEvent Event);

  int32_t WebcamNoteId = 0;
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
  TNoteGlides& FNotes;
  const settings::TSettings& FSettings;
  QRegion FOwnRepaints;  // asked for by the marker, not yet painted
};

}  // namespace mainwindow
