#pragma once
// The instrument window. Between its toolbar and its status bar it shows
// InstrumentSpectrum as a bar chart, one column per pixel: slot 0 at the left
// edge, slot 4095 at the right edge, amplitude 0 at the bottom and 1.0 at the
// top, the main slot's column in red. The draw tool paints amplitudes with the
// mouse while the spectrum sounds; the main-frequency tool picks MainSlot. The
// toolbar also imports a WAV recording or loads an instrument file, saves the
// instrument file and (double click on the draw tool) clears the spectrum;
// its history undoes and redoes every change and compares with the
// instrument last loaded or saved.
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "engine/float4.h"
#include "instrument/edit_history.h"
#include "platform/status.h"
#include "widgets/lazy_file_dialog.h"

class QFileDialog;
class QLabel;
class QPainter;
class QTimer;
class TImageButton;
class TPanel;
class TStatusBar;

namespace instrumentwindow {

// The outer bevel of a frame panel: a flat space, or lowered into the toolbar.
enum TBevelCut { bvSpace, bvLowered };

// A panel that frames one tool button with a 2-pixel bevel; the bevel shows
// whether the tool is on.
class TFramePanel : public QWidget {
 public:
  explicit TFramePanel(QWidget* parent);
  TBevelCut BevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TBevelCut Bevel);
  static constexpr int BevelWidth = 2;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TBevelCut FBevelOuter = bvSpace;
};

}  // namespace instrumentwindow

namespace instrument {
class TInstrumentModel;
}
namespace settings {
class TSettings;
}

namespace instrumentwindow {

class TInstrumentWindow;

// The chart as the keyboard and a screen reader reach it: a control over the
// drawing area that takes the focus (and lets the mouse through to the
// window). A screen reader sees a chart named "Spectrum" whose children are
// the partials (the oscillators that sound), each named by its frequency,
// its level its value, which it may set. The keys: Left and Right go from
// partial to partial, Ctrl with them one oscillator at a time; Up and Down
// change the level by 0.01, Page Up and Page Down by 0.1; Shift with Left
// and Right moves the partial one oscillator (Ctrl too: a semitone); Insert
// adds a partial at half level, Delete takes it away; M makes it the main
// frequency.
class TSpectrumView : public QWidget {
 public:
  explicit TSpectrumView(TInstrumentWindow* Window);
  TInstrumentWindow* Window() const { return FWindow; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  TInstrumentWindow* FWindow;
};

class TInstrumentWindow : public QWidget {
 public:
  // The instrument is what the window shows and edits, and its preview
  // sounds while the draw tool is on; the settings come with the files.
  TInstrumentWindow(instrument::TInstrumentModel& Instrument, settings::TSettings& Settings,
                    QWidget* parent = nullptr);
  ~TInstrumentWindow() override;

  // Runs when a tool starts: the tools need the sound for themselves, so
  // the main window's playing pauses (if it plays).
  std::function<void()> PausePlaying;
  // How the window tells the player something; empty: a message box. A
  // message about a file names it on a line of its own after the text.
  std::function<void(const QString&)> Messages;
  // Runs after an instrument file was loaded (with its full path).
  std::function<void(const QString&)> Loaded;

  // The toolbar, its two tools in their frames, and the status bar.
  TPanel* Toolbar;
  TImageButton* OpenButton;
  TImageButton* SaveButton;
  TFramePanel* DrawFrame;
  TImageButton* DrawButton;
  TFramePanel* MainFrequencyFrame;
  TImageButton* MainFrequencyButton;
  // The history: undo, redo, and A/B against the instrument last loaded or saved.
  TImageButton* UndoButton;
  TImageButton* RedoButton;
  TImageButton* CompareButton;
  // Shown while the draw tool's sound clips, a little after the last clip.
  QLabel* ClipLabel;
  TSpectrumView* Spectrum;
  TStatusBar* StatusBar;
  TLazyFileDialog OpenDialog;
  TLazyFileDialog SaveDialog;

  // Tool and stroke state; at most one of the two tools is on.
  bool Drawing = false;
  bool PickingMainFrequency = false;
  bool Dragging = false;  // a press in a tool mode that has not been released
  int32_t PrevSlot = 0;
  int32_t CurSlot = 0;
  waves::TFloat4 PrevValue{};
  waves::TFloat4 CurValue{};

  // Runs OpenDialog or SaveDialog and gives the chosen file's full path, or
  // an empty string when the player cancels. Tests put their own choice here.
  std::function<QString(QFileDialog& Dialog)> ExecuteDialog;

  // The folder both dialogs start in: the documents folder's "HarmovenSynth"
  // when it exists, else the documents folder.
  QString DialogInitialDir() const;
  // Where the open dialog starts: the player's folder once it exists, until
  // then the bundled instruments' folder.
  QString OpenDialogStartDir() const;

  // What the toolbar does, and the chart under the mouse.
  void OpenFile();
  void SaveFile();
  void ToggleDrawTool();
  void ClearSpectrum();  // a double click on the draw tool
  void ToggleMainFrequencyTool();
  void PaintChart(QPainter& Canvas);
  void ChartPress(int X, int Y);
  void ChartDrag(int X, int Y);
  void ChartRelease(int X, int Y);

  // What the open dialog's choice does, by the name's extension: a WAV is
  // imported, an instrument file loaded; anything else is refused. Also
  // opens a file given on the command line. A refusal is told in a message
  // box unless Quiet, and comes back with its reason either way.
  platform::TStatus ImportFile(const QString& FileName, bool Quiet = false);

  // Ends both tools; the main window's Play calls it before playback starts.
  void LeaveTools();

  // The spectrum's history (Ctrl+Z, Ctrl+Shift+Z and the buttons): every
  // stroke, clear, main-frequency pick, load, import and noise reduction is
  // a step. A/B switches between the instrument with the changes and the one
  // last loaded or saved; held notes follow at once.
  void Undo();
  void Redo();
  void ToggleCompare();
  // A change made to the instrument from outside (the noise reduction, a
  // preset the plugin's host chose) becomes a step.
  void SpectrumChanged();
  // The instrument is a new start (brought back at start-up, or as the
  // plugin plays it when its editor opens): the history holds it alone, as
  // its reference.
  void ResetHistory();
  // The same, with the instrument last loaded or saved before as A/B's
  // reference and one step back.
  void ResetHistory(const instrument::TSpectrumState& Reference);
  // Back to the instrument with the changes when A/B shows the other, so
  // what the session keeps is the player's work.
  void ShowEdited();
  const instrument::TSpectrumHistory& History() const { return *FHistory; }
  // The bars of columns x0..x1 as a full paint shows them: one red column,
  // the first whose slot reaches MainSlot.
  void PaintColumns(QPainter& Canvas, int x0, int x1);
  // Columns x0..x1 redrawn during a stroke, with the bar and white above it.
  void RedrawColumns(int x0, int x1);
  // Invalidates the whole chart; it is painted again by PaintChart.
  void Repaint();

  // The keyboard's oscillator (TSpectrumView), and what the keys do there:
  // false for a key that does nothing here. Each change is a step of the
  // history, heard at once.
  int Cursor() const { return FCursor; }
  void SetCursor(int Slot);
  bool SpectrumKey(int Key, Qt::KeyboardModifiers Modifiers);
  // Sets a partial's level (0..1), as a step of the history.
  void SetPartial(int Slot, float Level);
  // The oscillators that sound, low to high.
  std::vector<int> Partials() const;
  instrument::TInstrumentModel& Instrument() const { return FInstrument; }
  // The text of a partial for the status bar and a screen reader.
  QString PartialText(int Slot) const;

  // Geometry, read from the controls: the client width, the top of the
  // drawing area and the first row below it.
  int ClientW() const { return width(); }
  int Top0() const;
  int Bottom() const;
  int SlotOfPointer(int X) const;
  float ValueOfPointer(int Y) const;
  float ColumnStep() const;
  int SlotOfColumn(int x, float Step) const;
  int ColumnOfSlot(int s) const;
  int BarHeight(float Amplitude) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void ArrangeControls();
  void SetStatus(const QString& Text);
  QString RunDialog(QFileDialog& Dialog);
  QString DrawingText(int Slot, float Value) const;
  // The green line from the bottom up to Y at column X, white above it.
  void DrawPointerColumn(int X, int Y);
  void MatchStrokeColumns();
  void DrawColumn(QPainter& Canvas, int x, int Bottom, int h, const QColor& Pen) const;
  int LookAheadHeight(int s, float Step) const;
  platform::TStatus ImportWave(const QString& FileName);
  void Tell(const QString& Text, const QString& Detail = QString());
  instrument::TSpectrumState CurrentState() const;
  void ApplyState(const instrument::TSpectrumState& State);
  // After an edit: the instrument becomes a step of the history.
  void RecordStep();
  void UpdateHistoryButtons();
  // While drawing: whether the sound clipped of late.
  void WatchClipping();
  // The cursor told to a screen reader.
  void CursorMoved();

  std::unique_ptr<instrument::TSpectrumHistory> FHistory;

  QString FBundledDir;  // empty when the program has none
  // What the current stroke drew in each column since the last full paint:
  // NoStroke, StrokeRedrawn, or the pointer row of a green line.
  std::vector<int> FStrokeColumns;
  // The columns the paint event exposes.
  int FPaintLeft = 0;
  int FPaintRight = std::numeric_limits<int>::max();
  int FCursor = 0;
  QTimer* FClipWatch = nullptr;
  int FClipTicks = 0;  // ticks the clip mark stays after the last clip
  instrument::TInstrumentModel& FInstrument;
  settings::TSettings& FSettings;
};

}  // namespace instrumentwindow

