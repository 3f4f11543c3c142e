/*
 * Runs the camera capture and turns the tracker's messages into sound, status text and a marker.
 * TWebcamControl fills the lists, opens a camera and passes FOnFrame to the capture at each start.
 * TWebcamNotes gets only a message number and reads the values from the tracker itself, then plays
 * the engine and, if set, NoteEcho under one id. The marker is never painted from a message: the
 * message changes its state and invalidates its area, and the next paint runs SurfacePainting and
 * then PaintMarker.
 */
#include "mainwindow/webcam_control.h"

#include "midi/note_sink.h"

#include <QPainter>
#include <cmath>
#include <utility>

#include "engine/engine.h"
#include "mainwindow/number_text.h"
#include "settings/settings_store.h"
#include "tuning/surface.h"

namespace webcam {

const char* const NoCameraText =
    " No webcam found: connect a camera and start the program again to play by moving in front of it.";

// ---- Camera and format choice, capture -----------------------------------

TWebcamControl::TWebcamControl(platform::TVideoCapture& Capture, TWebcamLists& Lists,
                               platform::TVideoFrameHandler OnFrame, std::function<void()> Settle)
    : FCapture(Capture), FLists(Lists), FOnFrame(std::move(OnFrame)), FSettle(std::move(Settle)) {}

void TWebcamControl::SetupWebcam() {
  for (const std::string& name : FCapture.ListDevices()) FLists.AddCamera(name);
  // The list is counted, not the devices found, so an entry left in it from before would pass for
  // a camera.
  if (FLists.CameraCount() == 0) {
    FLists.ShowStatus(QString::fromLatin1(NoCameraText));
    return;
  }
  FLists.SelectCamera(0);
  // Selecting in the list runs no handler, so the camera is opened here by hand.
  SelectWebcam(0);
}

void TWebcamControl::SelectWebcam(int Index) {
  // Kept in a variable because Capturing() asks the capture itself, which StopCapture changes
  // before the second test.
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
  // With no capture running there is nothing to rebuild: StartCapture reads the selected format
  // afresh each time.
  if (!Capturing()) return;
  StopCapture();
  FSettle();
  StartCapture();
}

// ---- Marker --------------------------------------------------------------

TWebcamMarkerRect WebcamMarkerBox(float XFraction, float Volume, int W, int T, int S) {
  const float x = static_cast<float>(W - 1) * XFraction;
  // Volume 1 lies at T and volume 0 at S - 1. With T = 40, S = 541 and volume 0.25, y = 40 + 0.75
  // * 500 = 415, so the box spans 409 to 421.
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
  Canvas.save();
  // Smoothed edges would mix colours in partly covered pixels, and exclusive or could not undo
  // that.
  Canvas.setRenderHint(QPainter::Antialiasing, false);
  Canvas.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  Canvas.setPen(QPen(QColor(255, 0, 0), 8));
  // A black brush leaves the inside unchanged, since exclusive or with 0 keeps each colour.
  Canvas.setBrush(QBrush(Brush, Qt::SolidPattern));
  Canvas.drawEllipse(QRectF(Box.X1, Box.Y1, Box.X2 - Box.X1, Box.Y2 - Box.Y1));
  Canvas.restore();
}

QColor SurfaceBrushColor() {
  if (!settings::StandardToneRange()) return QColor(0, 0, 0);
  const uint32_t c = surface::KeyColors[settings::Position(settings::TrackBarHighestPlayingNote)];
  // Red is in the lowest byte: 0x336699 gives red 0x99, green 0x66 and blue 0x33.
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// ---- Messages ------------------------------------------------------------

TWebcamNotes::TWebcamNotes(const TWebcamTracker& Tracker, TWebcamView& View, waves::TEngine& Engine)
    : FTracker(Tracker), FView(View), FEngine(Engine) {}

bool TWebcamNotes::WndProc(uint32_t Message) {
  switch (Message) {
    case WM_WEBCAM_NOTEON: {
      // The newest values: a later frame may have replaced those of the
      // frame that posted this message.
      const float f = FTracker.WebcamFrequency;
      const float v = FTracker.WebcamVolume;
      const float q = FTracker.WebcamXFraction;
      // WebcamNoteId is the one record of the sounding note, so that note is released before the
      // id is replaced.
      FEngine.NoteOff(WebcamNoteId);
      if (NoteEcho) NoteEcho->NoteOff(WebcamNoteId);
      WebcamNoteId = FView.NextNoteId();
      FEngine.NoteOn(WebcamNoteId, f, v);
      if (NoteEcho) NoteEcho->NoteOn(WebcamNoteId, f, v);
      StatusNote(f, v);
      DrawMarker(q, v);
      return true;
    }
    case WM_WEBCAM_NOTEMOVE: {
      const float f = FTracker.WebcamFrequency;
      const float v = FTracker.WebcamVolume;
      const float q = FTracker.WebcamXFraction;
      FEngine.NoteMove(WebcamNoteId, f, v);
      if (NoteEcho) NoteEcho->NoteMove(WebcamNoteId, f, v);
      StatusNote(f, v);
      // DrawMarker overwrites the rectangle, so the old place must be invalidated first or it
      // would keep the old picture.
      if (WebcamMarkerDrawn) EraseMarker();
      DrawMarker(q, v);
      return true;
    }
    case WM_WEBCAM_NOTEOFF:
      FEngine.NoteOff(WebcamNoteId);
      if (NoteEcho) NoteEcho->NoteOff(WebcamNoteId);
      FView.SetStatusText(QStringLiteral("Note released"));
      if (WebcamMarkerDrawn) EraseMarker();
      return true;
    default:
      return false;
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
  // Noted so that SurfacePainting recognises the coming repaint as the marker's own.
  FOwnRepaints += area;
  FView.Invalidate(area);
}

void TWebcamNotes::EraseMarker() {
  WebcamMarkerDrawn = false;
  const QRect area = WebcamMarkerBounds(WebcamMarkerRect);
  FOwnRepaints += area;
  FView.Invalidate(area);
}

void TWebcamNotes::SurfacePainting(const QRegion& Region) {
  // Worked out before the next line forgets the requests; otherwise the marker's own repaint would
  // count as foreign and wipe it.
  const QRegion foreign = Region - FOwnRepaints;
  // Only the part being painted is struck off; areas still waiting stay the marker's own.
  FOwnRepaints -= Region;
  if (WebcamMarkerDrawn && foreign.intersects(WebcamMarkerBounds(WebcamMarkerRect))) WebcamMarkerDrawn = false;
}

void TWebcamNotes::PaintMarker(QPainter& Canvas) const {
  if (WebcamMarkerDrawn) PaintWebcamMarker(Canvas, WebcamMarkerRect, SurfaceBrushColor());
}

}  // namespace webcam
