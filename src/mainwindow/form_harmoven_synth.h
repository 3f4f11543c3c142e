#pragma once
// The main window: toolbar, playing surface, mouse and touch input, volume
// bar. Its client area between the toolbar and the status bar is the surface:
// left is low, right is high, top is loud, bottom is silent.
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>

#include "mainwindow/lazy_file_dialog.h"
#include "midi/note_sink.h"

class QFileDialog;
class QPainter;
class QTimer;
class QTouchEvent;
class TImageButton;
class TPaintBox;
class TPanel;
class TStatusBar;

namespace waves {
class TEngine;
}

// Input and play state shared by the windows; all false (0) when the main
// window is created.
extern std::atomic<bool> IsPlaying;          // between Play and Pause
extern bool TouchDigitizer;                  // a multi-touch screen was found at start
extern bool TouchInputAvailable;             // the main window takes touch input
extern bool TouchInputActive;                // the touch screen is the selected input
extern std::atomic<bool> WebcamInputActive;  // the webcam was chosen; never cleared
extern bool VolumeDragging;
extern int32_t NoteIdCounter;  // fresh ids for mouse and webcam notes; the first is 1
extern int32_t MouseNoteId;
extern QString ProgramDir;  // the executable's folder, with a trailing separator

// One contact of a touch message, already in client pixels of the main window.
constexpr uint32_t TOUCHEVENTF_MOVE = 0x0001;
constexpr uint32_t TOUCHEVENTF_DOWN = 0x0002;
constexpr uint32_t TOUCHEVENTF_UP = 0x0004;
constexpr uint32_t MaxTouchInputs = 10;
struct TTouchInput {
  int32_t x;
  int32_t y;
  int32_t dwID;  // stable from the finger's touch-down to its lift-off
  uint32_t dwFlags;
};

// The webcam input, filled in by the webcam code at static initialisation.
// Empty operations do nothing, so without a camera module choosing the webcam
// only switches the settings window's lists.
struct TWebcamOps {
  std::function<void()> SetupWebcam;  // after WebcamInputActive is set: list cameras, select the first
  std::function<void(int)> SelectWebcam;
  std::function<void()> StartCapture;
  std::function<void()> StopCapture;
  std::function<void()> RestartCapture;
  std::function<void()> FreeWebcam;             // when the main window goes
  std::function<void(QPainter&)> PaintMarker;  // after FormPaint, on the surface
};
TWebcamOps& WebcamOps();

class TFormHarmovenSynth : public QWidget {
 public:
  // The engine is the program's; the window plays it and shuts its stream
  // and recording down when it goes.
  explicit TFormHarmovenSynth(waves::TEngine& Engine, QWidget* parent = nullptr);
  ~TFormHarmovenSynth() override;

  waves::TEngine& Engine() const { return FEngine; }

  // Where the mouse's, the fingers' and the webcam's notes are repeated as
  // well (the MIDI output); null: only the engine plays them.
  midi::TNoteSink* NoteEcho = nullptr;

  // The windows the toolbar shows and hides (none: the buttons do nothing).
  void SetCompanionWindows(QWidget* Settings, QWidget* Instrument);
  // Runs before Play starts the stream (the instrument window ends its tools).
  std::function<void()> BeforePlay;

  // Components, named as on the form.
  TPanel* Panel1;
  TImageButton* btnSettings;
  TImageButton* btnInstrument;
  TImageButton* btnReadme;
  TImageButton* btnSmooth;
  TImageButton* btnPiano;
  TImageButton* btnRecord;
  TImageButton* btnStopRecord;
  TImageButton* btnPlay;
  TImageButton* btnPause;
  TPaintBox* VolumeBar;
  TStatusBar* StatusBar1;
  QTimer* Timer1;
  TLazyFileDialog SaveDialogWav;

  bool MouseNoteHeld = false;
  bool WebcamMarkerDrawn = false;

  // Handlers.
  void FormCreate();
  void FormDestroy();
  void FormPaint(QPainter& Canvas);
  void FormResize();
  void FormMouseDown(int X, int Y);
  void FormMouseMove(int X, int Y);
  void FormMouseUp(int X, int Y);
  // Count as the message gives it; at most the first ten inputs are read.
  void WMTouch(uint32_t Count, const TTouchInput* Inputs);

  void btnPlayClick();
  void btnPauseClick();
  void btnRecordClick();
  void btnStopRecordClick();
  void btnSettingsClick();
  void btnInstrumentClick();
  void btnReadmeClick();
  void btnPianoClick();
  void btnSmoothClick();

  void VolumeBarMouseDown(int X, int Y);
  void VolumeBarMouseMove(int X, int Y);
  void VolumeBarMouseUp(int X, int Y);
  void VolumeBarPaint(QPainter& Canvas);
  void Timer1Timer();

  // The surface mappings with the current geometry, range and mode.
  float SurfaceFrequency(int X) const;
  float SurfaceVolume(int Y) const;

  // Webcam operations; see TWebcamOps.
  void SetupWebcam();
  void SelectWebcam(int Index);
  void StartCapture();
  void StopCapture();
  void RestartCapture();

  // The folder the save dialog starts in.
  QString SaveDialogWavInitialDir() const;

  // Ends the recording and switches the record buttons back; a failure to
  // complete the file, and blocks the disk lost, are told in messages. Why,
  // when given, goes to the status bar.
  void FinishRecording(const QString& Why);
  // Every 250 ms while recording: a write failure or the size limit ends the
  // recording; lost blocks are told in the status bar.
  void WatchRecording();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ArrangeToolbar();
  // Points are in Origin's coordinates: this window's, or a child's that a
  // contact began on.
  void TouchEvent(QTouchEvent* event, QWidget* Origin);
  waves::TEngine& FEngine;
  QWidget* FSettingsWindow = nullptr;
  QWidget* FInstrumentWindow = nullptr;
  bool InPlayingBand(int X, int Y) const;
  // Contacts that began outside the playing band, by id, with the toolbar
  // button each began on (null when none). Qt hands a second finger to the
  // widget that holds the first, so a tap on the toolbar while a finger plays
  // arrives here; it must press the button, never become a note.
  std::map<int32_t, QPointer<TImageButton>> FOffBandContacts;
  // Contacts that play, by id, where each was last seen.
  std::map<int32_t, QPoint> FSurfaceContacts;
  QTimer* FRecordWatch;
  uint64_t FDroppedShown = 0;
};

