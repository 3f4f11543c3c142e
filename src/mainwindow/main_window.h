#pragma once
// The main window: toolbar, playing surface, mouse and touch input, volume
// bar. Its client area between the toolbar and the status bar is the surface:
// left is low, right is high, top is loud, bottom is silent. It plays through
// the note sink it is given, and starts and stops the sound stream.
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <span>

#include "mainwindow/keyboard_keys.h"
#include "mainwindow/note_glides.h"
#include "mainwindow/touch_contacts.h"
#include "settings/input_state.h"
#include "widgets/lazy_file_dialog.h"

class QKeyEvent;
class QPainter;
class TGuideWindow;
class QTimer;
class QTouchEvent;
class TImageButton;
class TPaintBox;
class TPanel;
class TStatusBar;

namespace waves {
class TNoteSink;
}
namespace audio {
class TAudioStream;
}
namespace instrument {
class TInstrumentModel;
}
namespace settings {
class TSettings;
}
namespace tuning {
class TTuningSettings;
}

namespace mainwindow {

// What the webcam draws on the surface; set while the webcam is chosen.
class TSurfaceOverlay {
 public:
  virtual ~TSurfaceOverlay() = default;
  // After the surface has painted.
  virtual void Paint(QPainter& Canvas) = 0;
};

// What the window works with; all of it its owner's (the program's, or the
// plugin's editor's), living longer.
struct TMainWindowParts {
  instrument::TInstrumentModel& Instrument;  // the gain and the clip indicator
  // Play, Pause and the recording. None in the plugin's editor, where the
  // host plays: those buttons are not shown and the surface always sounds.
  audio::TAudioStream* Stream;
  settings::TSettings& Settings;  // the playing range and the range mode
  settings::TInputState& Input;
  waves::TNoteSink& Notes;  // where the mouse's and the fingers' notes go
  tuning::TTuningSettings& Tuning;  // the notes the surface shows and rounds to
};

class TMainWindow : public QWidget {
 public:
  explicit TMainWindow(TMainWindowParts Parts, QWidget* parent = nullptr);
  ~TMainWindow() override;

  // The windows the toolbar shows and hides (none: the buttons do nothing).
  void SetCompanionWindows(QWidget* Settings, QWidget* Instrument);
  // The instrument browser's window; Page Up and Page Down on the surface
  // step through its instruments (StepInstrument, -1 or 1).
  void SetBrowserWindow(QWidget* Browser);
  std::function<void(int)> StepInstrument;
  // How Help asks the desktop to open the guide; false when it cannot (the
  // guide then shows in a window of the program's own). Unset: the desktop.
  std::function<bool(const QString& FileName)> OpenWithDesktop;
  // Runs before Play starts the stream (the instrument window ends its tools).
  std::function<void()> BeforePlay;
  // Runs when the window is closing, while the tool windows still show (Qt
  // closes them too on its way out).
  std::function<void()> Closing;
  // Run after Play started the stream and after Pause stopped it (the
  // webcam's capture follows them).
  std::function<void()> AfterPlay;
  std::function<void()> AfterPause;
  // Painted over the surface; null when nothing is.
  void SetOverlay(TSurfaceOverlay* Overlay) { FOverlay = Overlay; }

  // The toolbar, the surface's status bar, the volume bar and its timer.
  TPanel* Toolbar;
  TImageButton* SettingsButton;
  TImageButton* InstrumentButton;
  TImageButton* ReadmeButton;
  TImageButton* BrowserButton;
  TImageButton* SmoothButton;
  TImageButton* NotesButton;
  TImageButton* RecordButton;
  TImageButton* StopRecordButton;
  TImageButton* PlayButton;
  TImageButton* PauseButton;
  TPaintBox* VolumeBar;
  TStatusBar* StatusBar;
  QTimer* ClipTimer;  // every 250 ms: the clip indicator and the gain
  TLazyFileDialog RecordDialog;
  // Where the record dialog starts (a session's takes folder); empty: the
  // documents' HarmovenSynth folder, or the documents.
  QString RecordFolder;

  // What the toolbar's buttons do.
  void Play();
  void Pause();
  void StartRecording();
  void StopRecording();
  void ToggleSettingsWindow();
  void ToggleInstrumentWindow();
  void ToggleBrowserWindow();
  void OpenReadme();
  // The guide's own window, once Help has needed it; null before.
  TGuideWindow* Guide() const { return FGuide; }
  void SetSmoothRange();
  void SetNoteRange();
  bool Playing() const { return FPlaying; }
  // Until Play or Pause is first pressed, the first note on the surface
  // presses Play itself, so that a new player hears the first touch.
  void SetPlayWithFirstNote(bool On) { FPlayWithFirstNote = On; }
  bool PlayWithFirstNote() const { return FPlayWithFirstNote; }

  // The surface: the mappings with the current geometry, range and mode,
  // the paint, and the mouse (one note at a time). SurfaceFrequency is what
  // a new contact at X plays; a held one glides from there (Glides()).
  float SurfaceFrequency(int X) const;
  // The finger's own pitch at X and the tuning's note nearest it.
  surface::TSurfacePitch SurfacePitch(int X) const;
  float SurfaceVolume(int Y) const;
  void PaintSurface(QPainter& Canvas);
  void SurfacePress(int X, int Y);
  void SurfaceDrag(int X, int Y);
  void SurfaceRelease(int X, int Y);
  bool MouseNoteHeld = false;
  int32_t MouseNoteId = 0;
  // Fresh ids for the mouse's and the webcam's notes; the first is 1.
  int32_t NextNoteId() { return ++FNoteIdCounter; }
  int32_t LastNoteId() const { return FNoteIdCounter; }
  // Every note of the surface goes through these on its way to the note
  // sink: the mouse's, the fingers' and the webcam's.
  TNoteGlides& Glides() { return FGlides; }

  // The computer keyboard as a piano (keyboard_keys.h), beside any input
  // method: each held key plays a note of its own at KeyboardLoudness tenths
  // of the top's volume, through the same note sink. Left and Right move the
  // rows an octave (KeyboardOctave is the bottom row's), Up and Down change
  // the loudness; auto-repeat does nothing, and the keys are let go when the
  // window is left. Keys are known by their scan codes where the platform's
  // are known (KeyboardScanCodeOffset, -1: by their letters).
  int KeyboardOctave = keys::DefaultOctave;
  int KeyboardLoudness = keys::DefaultLoudness;
  int KeyboardScanCodeOffset = -1;
  void ReleaseKeys();

  // Fingers on the surface, as one touch event reports them: at most the
  // first MaxContacts are read. Plays only while playing with the touch
  // screen as the input.
  void PlayContacts(std::span<const TContact> Contacts);
  // A finger from the network (the OSC input), at X across and Y up the
  // surface, 0..1 each whatever the window's size; it plays as a finger
  // does, with the glides, beside any input method. Id is the sender's
  // (0..RemoteTouchIdBase - 1); the caller sends Down once per finger, then
  // Moved, then Up. False when a finger that comes down cannot
  // play (not playing, and not the first note of a first start).
  bool PlayRemote(int32_t Id, double X, double Y, TContact::TPhase Phase);

  // The volume bar: its position (0..3800, the full gain at 3800), the
  // mouse on it, its paint and the clip timer.
  int VolumePosition = 0;
  bool VolumeDragging = false;
  void VolumeBarPress(int X, int Y);
  void VolumeBarDrag(int X, int Y);
  void VolumeBarRelease(int X, int Y);
  // With the keyboard focus on the bar: the arrows move it a twentieth,
  // Page Up and Page Down a fifth, Home and End to its ends.
  bool VolumeBarKey(int Key);
  void PaintVolumeBar(QPainter& Canvas);
  void ClipTimerTick();

  // Ends the recording and switches the record buttons back; a failure to
  // complete the file, and blocks the disk lost, are told in messages. Why,
  // when given, goes to the status bar.
  void FinishRecording(const QString& Why);
  // Every 250 ms while recording: a write failure or the size limit ends the
  // recording; lost blocks are told in the status bar.
  void WatchRecording();

  // Tells the player: a message box over this window, or what Messages does
  // when set. Detail, when given, says which file (below the message).
  void Tell(const QString& Text, const QString& Detail = QString());
  std::function<void(const QString&)> Messages;

  // A note from a MIDI controller, for the status bar.
  void ShowMidiNote(float Frequency, float Volume);
  // The name of the note nearest a frequency in the tuning, with the cents
  // from it when it is not on it: "A4", "A4 +20 cents".
  QString PitchName(float Frequency) const;
  // The smallest the window may be where the screen has room.
  static constexpr int DesignMinimumWidth = 640;
  static constexpr int DesignMinimumHeight = 480;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ArrangeToolbar();
  void SetVolumePosition(int Position);
  // Shows Shown in Hidden's place, with the keyboard focus if Hidden had it.
  static void SwapButtons(TImageButton* Hidden, TImageButton* Shown);
  void AcceptTouch(bool On);
  // Points are in Origin's coordinates: this window's, or a child's that a
  // contact began on.
  void TouchEvent(QTouchEvent* event, QWidget* Origin);
  bool InPlayingBand(int X, int Y) const;
  // Whether a note may start now, pressing Play first for the first note.
  bool ReadyToPlay();
  // A key by its place (its scan code) where known, else by its code.
  uint64_t KeyOf(const QKeyEvent& Event) const;
  int SemitoneOf(const QKeyEvent& Event) const;
  void KeyboardStatus();
  void PaintLanes(QPainter& Canvas, bool Stripes);
  // The range buttons show which mode is on.
  void ShowRangeMode();
  // Why a note did not sound: paused.
  void PausedHint();

  instrument::TInstrumentModel& FInstrument;
  audio::TAudioStream* FStream;
  settings::TSettings& FSettings;
  settings::TInputState& FInput;
  waves::TNoteSink& FNotes;
  tuning::TTuningSettings& FTuning;
  TNoteGlides FGlides;
  QWidget* FSettingsWindow = nullptr;
  QWidget* FInstrumentWindow = nullptr;
  QWidget* FBrowserWindow = nullptr;
  TGuideWindow* FGuide = nullptr;
  TSurfaceOverlay* FOverlay = nullptr;
  bool FPlaying = false;
  bool FPlayWithFirstNote = false;
  int32_t FNoteIdCounter = 0;
  QString FProgramDir;  // the executable's folder, with a trailing separator
  int FToneRangeListener = 0;
  int FTuningListener = 0;
  // Contacts that began outside the playing band, by id, with the toolbar
  // button each began on (null when none). Qt hands a second finger to the
  // widget that holds the first, so a tap on the toolbar while a finger plays
  // arrives here; it must press the button, never become a note.
  std::map<int32_t, QPointer<TImageButton>> FOffBandContacts;
  // Contacts that play, by id, where each was last seen.
  std::map<int32_t, QPoint> FSurfaceContacts;
  // Keys held down, with the note id and the note index each plays.
  struct THeldKey {
    int32_t Id;
    int Note;
  };
  std::map<uint64_t, THeldKey> FHeldKeys;
  QTimer* FRecordWatch;
  // While playing: the stream's watch, which gives up a sound system that
  // does not ask for sound and says so.
  QTimer* FStreamWatch;
  void WatchStream();
  bool FFirstPaintReported = true;
  uint64_t FDroppedShown = 0;
};

}  // namespace mainwindow
