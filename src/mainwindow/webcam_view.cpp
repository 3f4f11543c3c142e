/*
 * Plays the tracker's events as notes through TNoteGlides and shows them as status text and a
 * marker. Handle takes volume and horizontal position from the tracker, turns the position into a
 * pitch with WebcamPitch and displays the frequency that the glides return. Marker changes only
 * alter state and invalidate an area; painting follows later, with SurfacePainting before the
 * surface is drawn and PaintMarker after it.
 */
#include "mainwindow/webcam_view.h"

#include <QPainter>
#include <cmath>

#include "tuning/surface.h"
#include "widgets/number_text.h"

namespace mainwindow {

// ---- Marker --------------------------------------------------------------

TWebcamMarkerRect WebcamMarkerBox(float XFraction, float Volume, int W, int T, int S) {
  // The fraction runs over columns 0 to W - 1: with W = 801 and 0.5, x is 400 and the box spans
  // 394 to 406.
  const float x = static_cast<float>(W - 1) * XFraction;
  const float y = static_cast<float>(T) + (1.0f - Volume) * static_cast<float>(S - 1 - T);
  TWebcamMarkerRect box;
  box.X1 = static_cast<int32_t>(std::nearbyint(x - 6.0f));
  box.X2 = static_cast<int32_t>(std::nearbyint(x + 6.0f));
  const int32_t Y = static_cast<int32_t>(std::nearbyint(y));
  box.Y1 = Y - 6;
  box.Y2 = Y + 6;
  return box;
}

QRect WebcamMarkerBounds(const TWebcamMarkerRect& Box) {
  // Half the pen's width outside the box, and a pixel to spare.
  return QRect(QPoint(Box.X1, Box.Y1), QPoint(Box.X2, Box.Y2)).adjusted(-5, -5, 5, 5);
}

void PaintWebcamMarker(QPainter& Canvas, const TWebcamMarkerRect& Box, const QColor& Brush) {
  // Saved and restored so that the exclusive-or mode, pen and brush do not carry over into later
  // painting.
  Canvas.save();
  Canvas.setRenderHint(QPainter::Antialiasing, false);
  Canvas.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  Canvas.setPen(QPen(QColor(255, 0, 0), 8));
  Canvas.setBrush(QBrush(Brush, Qt::SolidPattern));
  Canvas.drawEllipse(QRectF(Box.X1, Box.Y1, Box.X2 - Box.X1, Box.Y2 - Box.Y1));
  Canvas.restore();
}

QColor SurfaceBrushColor(const settings::TSettings& Settings) {
  if (!Settings.StandardToneRange()) return QColor(0, 0, 0);
  // The table is read only in the standard tone range; the smooth range has returned above.
  const uint32_t c = surface::KeyColors[Settings.Position(settings::HighestNote)];
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

surface::TSurfacePitch WebcamPitch(const tuning::TTuning& Tuning, const settings::TSettings& Settings,
                                   float XFraction) {
  // The range is read at each call, so a changed setting counts from the next event, even within a
  // held note.
  const int L = Settings.Position(settings::LowestNote);
  const int H = Settings.Position(settings::HighestNote);
  const webcam::TWebcamPosition p = webcam::WebcamPosition(L, H, XFraction);
  // The nearest note is searched from p.X, not from the smooth pitch, and the lowest position is
  // passed less 48: position 60 becomes 12.
  return {p.Pitch, Tuning.NearestPitch(L - 48, p.X)};
}

// ---- Notes ---------------------------------------------------------------

TWebcamNotes::TWebcamNotes(const TWebcamTracker& Tracker, TWebcamView& View, TNoteGlides& Notes,
                           const settings::TSettings& Settings)
    : FTracker(Tracker), FView(View), FNotes(Notes), FSettings(Settings) {}

void TWebcamNotes::Handle(TWebcamEvent Event) {
  switch (Event) {
    case TWebcamEvent::NoteOn: {
      // The newest values: a later frame may have replaced those of the
      // frame that posted this message.
      const float v = FTracker.WebcamVolume;
      const float q = FTracker.WebcamXFraction;
      // The old note is let go while its id is still known; the next line replaces it.
      FNotes.Off(TPlayer::Webcam, WebcamNoteId);
      WebcamNoteId = FView.NextNoteId();
      const float f = FNotes.On(TPlayer::Webcam, WebcamNoteId, WebcamPitch(FNotes.Tuning(), FSettings, q), v);
      StatusNote(f, v);
      DrawMarker(q, v);
      return;
    }
    case TWebcamEvent::NoteMove: {
      const float v = FTracker.WebcamVolume;
      const float q = FTracker.WebcamXFraction;
      // The id stays the same, so the sounding note changes instead of a new one starting.
      const float f = FNotes.Move(TPlayer::Webcam, WebcamNoteId, WebcamPitch(FNotes.Tuning(), FSettings, q), v);
      StatusNote(f, v);
      // If a foreign repaint has already wiped the marker, its old place needs no further repaint.
      if (WebcamMarkerDrawn) EraseMarker();
      DrawMarker(q, v);
      return;
    }
    case TWebcamEvent::NoteOff:
      FNotes.Off(TPlayer::Webcam, WebcamNoteId);
      FView.SetStatusText(QStringLiteral("Note released"));
      if (WebcamMarkerDrawn) EraseMarker();
      return;
  }
}

void TWebcamNotes::StatusNote(float Frequency, float Volume) {
  FView.SetStatusText("Note: " + Fmt2(Frequency) + "Hz at volume: " + Fmt3(Volume));
}

void TWebcamNotes::DrawMarker(float XFraction, float Volume) {
  WebcamMarkerRect = WebcamMarkerBox(XFraction, Volume, FView.ClientWidth(), FView.ToolbarHeight(),
                                     FView.StatusBarTop());
  WebcamMarkerDrawn = true;
  const QRect area = WebcamMarkerBounds(WebcamMarkerRect);
  FOwnRepaints += area;
  FView.Invalidate(area);
}

void TWebcamNotes::EraseMarker() {
  // Only the flag is cleared; the rectangle is still needed for the area to repaint.
  WebcamMarkerDrawn = false;
  const QRect area = WebcamMarkerBounds(WebcamMarkerRect);
  FOwnRepaints += area;
  FView.Invalidate(area);
}

void TWebcamNotes::SurfacePainting(const QRegion& Region) {
  // If the marker asked for columns 100 to 122 and the whole window is repainted, those columns
  // are not foreign and the marker stays.
  const QRegion foreign = Region - FOwnRepaints;
  FOwnRepaints -= Region;
  if (WebcamMarkerDrawn && foreign.intersects(WebcamMarkerBounds(WebcamMarkerRect))) WebcamMarkerDrawn = false;
}

void TWebcamNotes::PaintMarker(QPainter& Canvas) const {
  // The brush colour is looked up at each paint, so it follows the current settings.
  if (WebcamMarkerDrawn) PaintWebcamMarker(Canvas, WebcamMarkerRect, SurfaceBrushColor(FSettings));
}

}  // namespace mainwindow
