/*
 * Turns mouse, touch and toolbar input into engine calls, and keeps the buttons, volume bar and
 * status text in step with the engine. A pointer's x becomes a frequency and its y a volume, which
 * go out under a note id to the engine and, when one is set, to NoteEcho. Touch events from the
 * window and from its children meet in TouchEvent, which separates surface contacts from toolbar
 * taps before WMTouch plays them. IsPlaying gates new notes, while two timers poll the engine for
 * gain, clipping and the state of a recording. The child widgets must exist before FormCreate
 * runs, and FormDestroy must run while they still do.
 */
#include "mainwindow/form_harmoven_synth.h"

#include <QFile>
#include <QFileDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QTouchEvent>
#include <array>
#include <cfenv>
#include <exception>
#include <cstdio>
#include <system_error>

#include "engine/engine.h"
#include "engine/messages.h"
#include "mainwindow/number_text.h"
#include "mainwindow/save_dialog.h"
#include "mainwindow/volume_bar.h"
#include "mainwindow/widgets.h"
#include "platform/qt_shell.h"
#include "settings/settings_store.h"
#include "tuning/surface.h"

std::atomic<bool> IsPlaying{false};
bool TouchDigitizer = false;
bool TouchInputAvailable = false;
bool TouchInputActive = false;
std::atomic<bool> WebcamInputActive{false};
bool VolumeDragging = false;
int32_t NoteIdCounter = 0;
int32_t MouseNoteId = 0;
QString ProgramDir;


// The static inside the function is built on the first call, so code that fills the operations
// during static initialisation finds a finished object, whichever file is initialised first.
TWebcamOps& WebcamOps() {
  static TWebcamOps ops;
  return ops;
}

namespace {

constexpr int ButtonWidth = 64;
constexpr int ButtonHeight = 66;
constexpr int ToolbarHeight = 68;
constexpr int StatusBarHeight = 36;
constexpr int VolumeBarMargin = 14;
constexpr int VolumeBarHeight = 34;

const char* const StartText =
    " First load or create an instrument in the instrument window, after adjust the settings and select the input "
    "mode, then you can play your instrument in this window.";

// Red sits in the lowest byte and blue in the third, the reverse of Qt's usual order: 0xFF8000
// gives red 0, green 128, blue 255.
QColor ColorOf(uint32_t bbggrr) { return QColor(bbggrr & 0xFF, (bbggrr >> 8) & 0xFF, (bbggrr >> 16) & 0xFF); }

QString NoteText(float f, float v) { return "Note: " + Fmt2(f) + "Hz at volume: " + Fmt3(v); }

}  // namespace

// The order counts: widgets first, then their handlers, then FormCreate, which walks the finished
// children to enable touch. The polling timer starts after all of these.
TFormHarmovenSynth::TFormHarmovenSynth(waves::TEngine& Engine, QWidget* parent) : QWidget(parent), FEngine(Engine) {
  // Every run starts paused, with the mouse, the webcam unchosen.
  IsPlaying = false;
  // These are globals and outlive a window, so a second window in the same process would otherwise
  // inherit the input state of the first.
  TouchDigitizer = TouchInputAvailable = TouchInputActive = false;
  WebcamInputActive = false;
  VolumeDragging = false;
  NoteIdCounter = 0;
  MouseNoteId = 0;

  setWindowTitle(QStringLiteral("Brelvik Harmoven Synth"));
  setWindowIcon(QIcon(QStringLiteral(":/icons/harmoven-synth.svg")));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  setMinimumSize(640, 480);
  setMaximumSize(16000, 16000);
  resize(1300, 704);

  Panel1 = new TPanel(this);
  Panel1->setGeometry(0, 0, width(), ToolbarHeight);
  btnSettings = new TImageButton(Panel1, QStringLiteral(":/icons/settings.svg"), QStringLiteral("Show Settings Window"));
  btnInstrument =
      new TImageButton(Panel1, QStringLiteral(":/icons/instrument.svg"), QStringLiteral("Show Instrument Window"));
  btnReadme = new TImageButton(Panel1, QStringLiteral(":/icons/readme.svg"), QStringLiteral("Show readme file for help"));
  btnSmooth = new TImageButton(Panel1, QStringLiteral(":/icons/smooth.svg"), QStringLiteral("Set Smooth Frequency Range"));
  btnPiano = new TImageButton(Panel1, QStringLiteral(":/icons/piano.svg"), QStringLiteral("Set Standard Tone Range"));
  btnRecord = new TImageButton(Panel1, QStringLiteral(":/icons/record.svg"), QStringLiteral("Start Recording"));
  btnStopRecord = new TImageButton(Panel1, QStringLiteral(":/icons/stop.svg"), QStringLiteral("Stop Recording"));
  btnPlay = new TImageButton(Panel1, QStringLiteral(":/icons/play.svg"), QStringLiteral("Start Playing"));
  btnPause = new TImageButton(Panel1, QStringLiteral(":/icons/pause.svg"), QStringLiteral("Pause Playing"));
  // Play and Pause share one place on the toolbar, as do Record and Stop. One of each pair is
  // visible, and the click handlers swap them.
  btnStopRecord->setVisible(false);
  btnPause->setVisible(false);
  VolumeBar = new TPaintBox(Panel1);
  VolumeBar->setToolTip(QStringLiteral("Volume"));
  VolumeBar->setCursor(Qt::SizeHorCursor);
  // Tag holds the bar's position. It starts at full and is corrected by the first Timer1Timer tick
  // if the engine's master gain says otherwise.
  VolumeBar->Tag = volumebar::FullPosition;

  StatusBar1 = new TStatusBar(this);
  StatusBar1->setGeometry(0, height() - StatusBarHeight, width(), StatusBarHeight);
  QFont statusFont = StatusBar1->font();
  statusFont.setPixelSize(15);
  StatusBar1->setFont(statusFont);
  StatusBar1->SetSimpleText(QString::fromLatin1(StartText));

  Timer1 = new QTimer(this);
  Timer1->setInterval(250);

  // Made on first use; it hides and refuses read-only files.
  SaveDialogWav.Define(
      this, QStringLiteral("Save recorded file as"),
      [](QFileDialog& d) {
        // A name typed without an extension gets this one: take becomes take.wav.
        d.setDefaultSuffix(QStringLiteral("wav"));
        d.setNameFilter(QStringLiteral("wave files (*.wav)"));
        d.setViewMode(QFileDialog::Detail);
        d.setSizeGripEnabled(true);
      },
      [](QWidget* parent, const QString& caption) { return new TSaveDialog(parent, caption); });

  // The panel got its size before this handler was set, so the first layout is made by the direct
  // call that follows.
  Panel1->OnResize = [this] { ArrangeToolbar(); };
  ArrangeToolbar();

  btnSettings->OnClick = [this] { btnSettingsClick(); };
  btnInstrument->OnClick = [this] { btnInstrumentClick(); };
  btnReadme->OnClick = [this] { btnReadmeClick(); };
  btnSmooth->OnClick = [this] { btnSmoothClick(); };
  btnPiano->OnClick = [this] { btnPianoClick(); };
  btnRecord->OnClick = [this] { btnRecordClick(); };
  btnStopRecord->OnClick = [this] { btnStopRecordClick(); };
  btnPlay->OnClick = [this] { btnPlayClick(); };
  btnPause->OnClick = [this] { btnPauseClick(); };
  VolumeBar->OnPaint = [this](QPainter& p) { VolumeBarPaint(p); };
  VolumeBar->OnMouseDown = [this](int X, int Y) { VolumeBarMouseDown(X, Y); };
  VolumeBar->OnMouseMove = [this](int X, int Y) { VolumeBarMouseMove(X, Y); };
  VolumeBar->OnMouseUp = [this](int X, int Y) { VolumeBarMouseUp(X, Y); };
  QObject::connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  // The recorder's writer cannot call the window; the window looks.
  FRecordWatch = new QTimer(this);
  // The watch runs only during a recording: btnRecordClick starts it and FinishRecording stops it.
  FRecordWatch->setInterval(250);
  QObject::connect(FRecordWatch, &QTimer::timeout, this, [this] { WatchRecording(); });

  // A loaded instrument brings its own range mode.
  settings::SetToneRangeListener([this] { update(); });

  // Needs the toolbar and the status bar in place, since with a touch screen it installs the event
  // filter on each child found.
  FormCreate();
  Timer1->start();

  // In the middle of the work area.
  if (QScreen* screen = this->screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

// Qt deletes the child widgets only after this body has run, so FormDestroy may still use them.
// The timer stops first, so no tick comes in during the shutdown.
TFormHarmovenSynth::~TFormHarmovenSynth() {
  Timer1->stop();
  FormDestroy();
  // The listener holds a pointer to this window. Left in place, a later range change would call
  // update on a destroyed object.
  settings::SetToneRangeListener(nullptr);
}

void TFormHarmovenSynth::FormCreate() {
  platform::RaiseThreadPriority();
  // The floating-point environment belongs to the calling thread, so this covers the window's
  // thread and not threads that are already running.
  std::fesetenv(FE_DFL_ENV);  // every exception masked, round to nearest
  TouchDigitizer = platform::MultiTouchScreenPresent();
  if (TouchDigitizer) {
    // Fingers reach WMTouch instead of being turned into mouse presses; no
    // gestures are grabbed, so none get in the way.
    setAttribute(Qt::WA_AcceptTouchEvents);
    // The toolbar and the status bar keep mouse presses to themselves, and Qt
    // stops a first touch where mouse propagation stops: a contact begun on
    // them would come back as a synthesized mouse press. They take touches
    // and hand them to this window, which decides what a contact does.
    for (QWidget* child : findChildren<QWidget*>()) {
      // findChildren descends through all levels, so the buttons inside the panel are reached as
      // well as the panel itself.
      child->setAttribute(Qt::WA_AcceptTouchEvents);
      child->installEventFilter(this);
    }
    // While this is set FormMouseDown refuses presses, so a finger cannot start a second note as a
    // mouse.
    TouchInputActive = true;
    TouchInputAvailable = true;
  }
  ProgramDir = platform::ProgramFolder();
  // The dialogs are made on first use and open where DialogStartFolder says
  // each time; the documents folder they fall back on is made now, since a
  // fresh account may not have one.
  platform::DocumentsFolder();
}

void TFormHarmovenSynth::FormDestroy() {
  // The stream stops and a running recording is completed with the window.
  FEngine.AudioStop();
  // An exception that leaves a destructor ends the program, and this runs inside one. A recording
  // that cannot be completed is therefore told in a message and the shutdown goes on.
  try {
    FEngine.Recorder().Stop();
  } catch (const std::exception& e) {
    waves::ShowMessage(e.what());
  }
  if (TouchInputActive) {
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    for (QWidget* child : findChildren<QWidget*>()) {
      child->removeEventFilter(this);
      child->setAttribute(Qt::WA_AcceptTouchEvents, false);
    }
  }
  // Freed only when a webcam was chosen, and only when the operation has been filled in.
  if (WebcamInputActive && WebcamOps().FreeWebcam) WebcamOps().FreeWebcam();
}

// Places the buttons from both ends and gives the volume bar what is left between them. With 64
// pixel buttons and a panel 1300 wide, the left group starts at 0, 64 and 128, the right one at
// 1044, 1108, 1172 and 1236, and the bar runs from 206 for 824 pixels.
void TFormHarmovenSynth::ArrangeToolbar() {
  const int W = Panel1->width();
  const int y = (ToolbarHeight - ButtonHeight) / 2;
  btnSettings->move(0, y);
  btnInstrument->move(ButtonWidth, y);
  btnReadme->move(2 * ButtonWidth, y);
  btnPlay->move(W - btnPlay->width(), y);
  btnPause->move(W - btnPause->width(), y);
  btnRecord->move(W - 2 * btnRecord->width(), y);
  btnStopRecord->move(W - 2 * btnRecord->width(), y);
  btnPiano->move(W - 3 * ButtonWidth, y);
  btnSmooth->move(W - 4 * ButtonWidth, y);
  const int left = 3 * ButtonWidth + VolumeBarMargin;
  const int right = W - 4 * ButtonWidth - VolumeBarMargin;
  // The margins and seven buttons take 476 pixels. On a panel no wider than that nothing is left,
  // and the lower limit of 1 keeps the width used in the position maths above zero.
  VolumeBar->setGeometry(left, (ToolbarHeight - VolumeBarHeight) / 2, qMax(1, right - left), VolumeBarHeight);
}

// ---- Toolbar -------------------------------------------------------------

void TFormHarmovenSynth::btnPlayClick() {
  btnPlay->setVisible(false);
  btnPause->setVisible(true);
  btnPause->move(width() - btnPause->width(), btnPause->y());
  // Runs while IsPlaying is still false and before the stream starts, so what it ends is over
  // before notes are accepted.
  if (BeforePlay) BeforePlay();
  // Stays set when no device opens, so presses still make notes and NoteEcho still receives them.
  IsPlaying = true;
  // The stream counts as running even without a device; the player is told.
  if (!FEngine.AudioStart(true)) StatusBar1->SetSimpleText(QStringLiteral("No sound output device could be opened."));
  if (WebcamInputActive) StartCapture();
}

void TFormHarmovenSynth::btnPauseClick() {
  btnPause->setVisible(false);
  btnPlay->setVisible(true);
  btnPlay->move(width() - btnPlay->width(), btnPlay->y());
  // Cleared before the stream stops, so no new note is taken from here on. A mouse note already
  // held can still be released, as FormMouseUp does not look at this flag.
  IsPlaying = false;
  FEngine.AudioStop();
  if (WebcamInputActive) StopCapture();
}

void TFormHarmovenSynth::btnRecordClick() {
  SaveDialogWav->setDirectory(platform::DialogStartFolder());
  // A cancelled dialog leaves the recorder and the buttons as they were.
  if (SaveDialogWav->exec() != QDialog::Accepted) return;
  const QStringList files = SaveDialogWav->selectedFiles();
  if (files.isEmpty()) return;
  const QString fileName = files.first();
  // The buttons switch only once the file exists: a file that cannot be
  // created must not leave the toolbar saying that it records.
  try {
    FEngine.Recorder().Start(fileName.toStdString());
  } catch (const std::system_error& e) {
    waves::ShowMessage("Unable to create file \"" + fileName.toStdString() + "\": " + e.code().message());
    return;
  }
  btnRecord->setVisible(false);
  btnStopRecord->setVisible(true);
  btnStopRecord->move(width() - 2 * btnRecord->width(), btnStopRecord->y());
  // WatchRecording reports losses only when the count differs from this one, so a new recording
  // starts with none shown.
  FDroppedShown = 0;
  FRecordWatch->start();
}

void TFormHarmovenSynth::btnStopRecordClick() {
  FinishRecording(QString());
}

// Common end for the Stop button, a write failure and the size limit. It completes the file and
// switches the buttons before it opens any message, so the toolbar does not claim to record while
// the player reads.
void TFormHarmovenSynth::FinishRecording(const QString& Why) {
  FRecordWatch->stop();
  waves::TRecorder& recorder = FEngine.Recorder();
  // Copied before Stop, so the message below can name the file whatever Stop does to the
  // recorder's own name.
  const std::string fileName = recorder.FileName();
  std::string failure;
  try {
    recorder.Stop();
  } catch (const std::system_error& e) {
    // Kept rather than shown at once; the buttons and the status text come first.
    failure = std::string(e.what());
  }
  btnStopRecord->setVisible(false);
  btnRecord->setVisible(true);
  btnRecord->move(width() - 2 * btnRecord->width(), btnRecord->y());
  if (!Why.isEmpty()) StatusBar1->SetSimpleText(Why);
  if (!failure.empty()) waves::ShowMessage("The recording could not be completed.\n" + failure);
  // Read after Stop, so blocks lost while the file was being completed count too. A block is 1024
  // frames at 48000 a second: 100 lost blocks are told as 2.13 s.
  if (const uint64_t lost = recorder.DroppedBlocks())
    waves::ShowMessage("The recording \"" + fileName + "\" lost " + std::to_string(lost) +
                       " blocks of sound (" + QString::number(lost * 1024.0 / 48000.0, 'f', 2).toStdString() +
                       " s): the disk could not keep up.");
}

void TFormHarmovenSynth::WatchRecording() {
  waves::TRecorder& recorder = FEngine.Recorder();
  if (!recorder.Recording()) return;
  std::string text;
  // Tested before the size limit and the losses, because a failed write ends the recording
  // whatever the other two say. The error and its text are local copies, so they are still there
  // for the message after FinishRecording has stopped the recorder.
  if (const std::error_code error = recorder.WriteError(&text)) {
    // The file holds what was written before the failure; it is completed
    // and the player learns why the recording ended.
    FinishRecording(QStringLiteral("Recording stopped: the file could not be written."));
    waves::ShowMessage("Recording stopped.\n" + text + ": " + error.message());
    return;
  }
  // The limit is an orderly end, so its reason goes only to the status bar. FinishRecording still
  // tells of a failed completion or lost blocks.
  if (recorder.LimitReached()) {
    FinishRecording(QStringLiteral("Recording stopped: the file reached the 4 GiB size limit of WAV files."));
    return;
  }
  const uint64_t lost = recorder.DroppedBlocks();
  // Written only when the count has changed. Otherwise each tick would replace the note text in
  // the status bar four times a second.
  if (lost != FDroppedShown) {
    FDroppedShown = lost;
    StatusBar1->SetSimpleText("Recording: " + QString::number(lost) +
                              QStringLiteral(" blocks lost, the disk cannot keep up."));
  }
}

void TFormHarmovenSynth::SetCompanionWindows(QWidget* Settings, QWidget* Instrument) {
  // Both pointers are borrowed: this window shows, hides and moves the two but does not delete
  // them, so they must live as long as the toolbar can be clicked.
  FSettingsWindow = Settings;
  FInstrumentWindow = Instrument;
}

void TFormHarmovenSynth::btnSettingsClick() {
  if (!FSettingsWindow) return;
  if (FSettingsWindow->isVisible()) {
    FSettingsWindow->hide();
  } else {
    // Placed anew from the main window each time it is shown, so a position the player gave it is
    // not kept. With the main window at 100, 50 it opens at 164, 178.
    FSettingsWindow->move(x() + 64, y() + 128);
    FSettingsWindow->show();
  }
}

void TFormHarmovenSynth::btnInstrumentClick() {
  if (!FInstrumentWindow) return;
  if (FInstrumentWindow->isVisible()) {
    FInstrumentWindow->hide();
  } else {
    FInstrumentWindow->move(x() + 128, y() + 192);
    FInstrumentWindow->show();
  }
}

void TFormHarmovenSynth::btnReadmeClick() {
  platform::OpenWithAssociatedProgram(ProgramDir + QStringLiteral("readme.txt"));
}

void TFormHarmovenSynth::btnPianoClick() {
  settings::SetStandardToneRange(true);
  // The mode decides both what FormPaint draws and how SurfaceFrequency maps x, so the picture has
  // to be redrawn to match what is played.
  update();
}

void TFormHarmovenSynth::btnSmoothClick() {
  settings::SetStandardToneRange(false);
  update();
}

// ---- Playing surface -----------------------------------------------------

float TFormHarmovenSynth::SurfaceFrequency(int X) const {
  // Reads the range, the mode and the width at each call, so a change takes effect with the next
  // press or move, even for a note already held.
  return surface::FrequencyAt(X, width(), settings::Position(settings::TrackBarLowestPlayingNote),
                              settings::Position(settings::TrackBarHighestPlayingNote),
                              settings::StandardToneRange());
}

float TFormHarmovenSynth::SurfaceVolume(int Y) const {
  // The volume scale spans the space between the bars. In a window 704 high that is from 68 to
  // 668, and rows 68 to 667 can be played.
  return surface::VolumeAt(Y, Panel1->height(), StatusBar1->y());
}

// Paints the full height of the window; the toolbar and the status bar are children and cover
// their own parts.
void TFormHarmovenSynth::FormPaint(QPainter& Canvas) {
  const int W = width();
  const int Ht = height();
  if (settings::StandardToneRange()) {
    const auto stripes = surface::KeyStripes(W, settings::Position(settings::TrackBarLowestPlayingNote),
                                             settings::Position(settings::TrackBarHighestPlayingNote));
    for (const surface::TKeyStripe& k : stripes) {
      const QColor fill = ColorOf(k.Fill);
      // For X1 100 and X2 120 the fill covers columns 100 to 119. Qt's one pixel outline reaches
      // one column beyond the width it is given, so drawRect below gets 19, not 20.
      Canvas.fillRect(QRect(k.X1, 0, k.X2 - k.X1, Ht), fill);
      Canvas.setPen(QPen(ColorOf(k.Outline), 1));
      Canvas.setBrush(fill);
      // The outline covers the columns X1 .. X2 - 1 and the rows 0 .. Ht - 1.
      Canvas.drawRect(k.X1, 0, k.X2 - k.X1 - 1, Ht - 1);
    }
  } else {
    // The pattern brush draws only its lines; the white between them is the window's own filled
    // background.
    Canvas.fillRect(QRect(0, 0, W, Ht), QBrush(Qt::black, Qt::CrossPattern));
  }
  // The surface was just painted over, so a marker from before is gone. paintEvent lets the webcam
  // code draw its own after this.
  WebcamMarkerDrawn = false;
}

void TFormHarmovenSynth::FormResize() {}

void TFormHarmovenSynth::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  FormPaint(painter);
  if (WebcamOps().PaintMarker) WebcamOps().PaintMarker(painter);
  // bench/startup.py times the launch to this moment.
  static bool reported = !qEnvironmentVariableIsSet("HARMOVEN_REPORT_FIRST_PAINT");
  // The flag is static and starts true unless the variable is set, so the line is printed at most
  // once in a process and normally not at all.
  if (!reported) {
    reported = true;
    std::fputs("first paint\n", stdout);
    // Output to a pipe is buffered; without the flush the reader would see the line late and time
    // the launch wrongly.
    std::fflush(stdout);
  }
}

void TFormHarmovenSynth::resizeEvent(QResizeEvent*) {
  // The toolbar and the status bar keep to the top and the bottom; Qt then
  // repaints the whole surface, as the stripes depend on the width.
  Panel1->setGeometry(0, 0, width(), ToolbarHeight);
  StatusBar1->setGeometry(0, height() - StatusBarHeight, width(), StatusBarHeight);
  FormResize();
}

// ---- Mouse ---------------------------------------------------------------

void TFormHarmovenSynth::FormMouseDown(int X, int Y) {
  if (TouchInputActive || !IsPlaying) return;
  const float f = SurfaceFrequency(X);
  const float v = SurfaceVolume(Y);
  // Ends the previous note before its id is overwritten, as when a second mouse button goes down
  // while the first is held. Before the first press the id is 0, which the counter has not handed
  // out.
  FEngine.NoteOff(MouseNoteId);
  if (NoteEcho) NoteEcho->NoteOff(MouseNoteId);
  ++NoteIdCounter;
  MouseNoteId = NoteIdCounter;
  FEngine.NoteOn(MouseNoteId, f, v);
  if (NoteEcho) NoteEcho->NoteOn(MouseNoteId, f, v);
  MouseNoteHeld = true;
  StatusBar1->SetSimpleText(NoteText(f, v));
}

void TFormHarmovenSynth::FormMouseMove(int X, int Y) {
  // Set only by an accepted press, so hovering, or dragging after a refused press, plays nothing.
  if (!MouseNoteHeld) return;
  const int W = width();
  const int T = Panel1->height();
  const int S = StatusBar1->y();
  // Qt keeps sending moves to the window a button was pressed in, even from outside it. In a
  // window of 1300 by 704 the point -20, 700 becomes 0, 667, so the note goes on at the edge.
  if (X < 0) X = 0;
  if (X >= W) X = W - 1;
  if (Y < T) Y = T;
  if (Y >= S) Y = S - 1;
  const float f = SurfaceFrequency(X);
  const float v = SurfaceVolume(Y);
  StatusBar1->SetSimpleText(NoteText(f, v));
  FEngine.NoteMove(MouseNoteId, f, v);
  if (NoteEcho) NoteEcho->NoteMove(MouseNoteId, f, v);
}

void TFormHarmovenSynth::FormMouseUp(int, int) {
  // Asks for a held note and not for IsPlaying, so a note held across a pause is still released,
  // in NoteEcho as well.
  if (!MouseNoteHeld) return;
  FEngine.NoteOff(MouseNoteId);
  if (NoteEcho) NoteEcho->NoteOff(MouseNoteId);
  StatusBar1->SetSimpleText(QStringLiteral("Note released"));
  MouseNoteHeld = false;
}

void TFormHarmovenSynth::mousePressEvent(QMouseEvent* event) {
  FormMouseDown(PixelOf(event->position().x()), PixelOf(event->position().y()));
}

void TFormHarmovenSynth::mouseMoveEvent(QMouseEvent* event) {
  FormMouseMove(PixelOf(event->position().x()), PixelOf(event->position().y()));
}

void TFormHarmovenSynth::mouseReleaseEvent(QMouseEvent* event) {
  FormMouseUp(PixelOf(event->position().x()), PixelOf(event->position().y()));
}

// ---- Touch ---------------------------------------------------------------

void TFormHarmovenSynth::WMTouch(uint32_t Count, const TTouchInput* Inputs) {
  const uint32_t n = Count > MaxTouchInputs ? MaxTouchInputs : Count;
  if (!(IsPlaying && TouchInputActive)) return;
  const int W = width();
  const int T = Panel1->height();
  const int S = StatusBar1->y();
  QString text = QStringLiteral("Playing:");
  for (uint32_t i = 0; i < n; ++i) {
    const TTouchInput& input = Inputs[i];
    int x = input.x;
    int y = input.y;
    // A finger that began on the surface may slide over the bars or out of the window; its note
    // stays at the nearest edge of the playing band.
    if (x < 0) x = 0;
    if (x >= W) x = W - 1;
    if (y < T) y = T;
    if (y >= S) y = S - 1;
    // A contact that is resting carries no flag and matches no branch, so its note sounds on
    // unchanged.
    if (input.dwFlags & TOUCHEVENTF_DOWN) {
      const float f = SurfaceFrequency(x);
      const float v = SurfaceVolume(y);
      // Contact ids come back after a lift-off, so a note left under this id is ended before the
      // new one takes it.
      FEngine.NoteOff(input.dwID);
      FEngine.NoteOn(input.dwID, f, v);
      // The comma joins both calls into one statement, so the null test guards the second too.
      if (NoteEcho) NoteEcho->NoteOff(input.dwID), NoteEcho->NoteOn(input.dwID, f, v);
      text += " " + Fmt2(f) + "Hz at " + Fmt3(v);
    } else if (input.dwFlags & TOUCHEVENTF_MOVE) {
      const float f = SurfaceFrequency(x);
      const float v = SurfaceVolume(y);
      FEngine.NoteMove(input.dwID, f, v);
      if (NoteEcho) NoteEcho->NoteMove(input.dwID, f, v);
      text += " " + Fmt2(f) + "Hz at " + Fmt3(v);
    } else if (input.dwFlags & TOUCHEVENTF_UP) {
      // A release needs no pitch; the frequency is worked out only for the status text.
      const float f = SurfaceFrequency(x);
      FEngine.NoteOff(input.dwID);
      if (NoteEcho) NoteEcho->NoteOff(input.dwID);
      text += " " + Fmt2(f) + "Hz released";
    }
  }
  StatusBar1->SetSimpleText(text);
}

// Uses the same limits as the clamping in WMTouch and FormMouseMove: in a window of 1300 by 704,
// columns 0 to 1299 and rows 68 to 667.
bool TFormHarmovenSynth::InPlayingBand(int X, int Y) const {
  return X >= 0 && X < width() && Y >= Panel1->height() && Y < StatusBar1->y();
}

// Where a contact begins decides what it is until it is lifted. Begun in the playing band it is a
// note; begun elsewhere it is at most a button tap and is kept out of the list given to WMTouch.
void TFormHarmovenSynth::TouchEvent(QTouchEvent* event, QWidget* Origin) {
  std::array<TTouchInput, MaxTouchInputs> inputs{};
  uint32_t count = 0;
  QPointer<TImageButton> tapped;
  const bool cancelled = event->type() == QEvent::TouchCancel;
  for (const QEventPoint& point : event->points()) {
    const int32_t id = static_cast<int32_t>(point.id());
    // A child reports points in its own coordinates; hit tests and notes need those of this
    // window.
    const QPointF at = Origin == this ? point.position() : Origin->mapTo(this, point.position());
    const int x = PixelOf(at.x());
    const int y = PixelOf(at.y());
    uint32_t flags = 0;
    switch (point.state()) {
      case QEventPoint::Pressed: flags = TOUCHEVENTF_DOWN; break;
      case QEventPoint::Updated: flags = TOUCHEVENTF_MOVE; break;
      case QEventPoint::Released: flags = TOUCHEVENTF_UP; break;
      default: break;
    }
    // A cancelled contact will send nothing more: it is lifted.
    if (cancelled) flags = TOUCHEVENTF_UP;

    if (flags & TOUCHEVENTF_DOWN) {
      FOffBandContacts.erase(id);  // an id the system has reused
      if (!InPlayingBand(x, y)) {
        // childAt passes over hidden widgets, so of Play and Pause it finds the one in view. Away
        // from the buttons the result is null, and it is stored all the same: the entry marks the
        // contact as one that must not play.
        TImageButton* button = dynamic_cast<TImageButton*>(childAt(x, y));
        if (button) button->SetDown(true);
        FOffBandContacts[id] = button;
        continue;
      }
    } else if (const auto off = FOffBandContacts.find(id); off != FOffBandContacts.end()) {
      // Never a note, wherever it goes; a tap is lifted over its own button.
      if (flags & TOUCHEVENTF_UP) {
        if (TImageButton* button = off->second) {
          button->SetDown(false);
          // A finger that slid off its button, or a button hidden in the meantime, makes no click.
          if (!cancelled && button->isVisible() && button->rect().contains(button->mapFrom(this, QPoint(x, y))))
            tapped = button;
        }
        FOffBandContacts.erase(off);
      }
      continue;
    }
    // Resting contacts are recorded as well, so a cancelled sequence can be lifted at each
    // finger's last position.
    if (flags & TOUCHEVENTF_UP)
      FSurfaceContacts.erase(id);
    else
      FSurfaceContacts[id] = QPoint(x, y);
    // Only storing stops at ten; counting goes on. Twelve contacts arrive in WMTouch as a Count of
    // 12 with ten entries filled, and it cuts the count to ten.
    if (count < MaxTouchInputs) inputs[count] = {x, y, id, flags};
    ++count;
  }
  if (cancelled) {
    // Qt cancels a whole touch sequence with an event that may name no
    // contact at all: every finger still on the surface is lifted where it
    // was last seen, and no button stays held.
    for (const auto& [id, at] : FSurfaceContacts) {
      // Contacts named in the event were already lifted and erased in the loop above, so this adds
      // only the ones it left out.
      if (count < MaxTouchInputs) inputs[count] = {at.x(), at.y(), id, TOUCHEVENTF_UP};
      ++count;
    }
    FSurfaceContacts.clear();
    for (const auto& [id, button] : FOffBandContacts)
      if (button) button->SetDown(false);
    FOffBandContacts.clear();
  }
  // With toolbar contacts alone the count is 0. Calling WMTouch then would replace the status text
  // with a bare Playing line.
  if (count > 0) WMTouch(count, inputs.data());
  // Last, as a button may stop the stream and process pending events.
  if (tapped) tapped->Click();
}

bool TFormHarmovenSynth::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      TouchEvent(static_cast<QTouchEvent*>(event), this);
      // Qt sends the rest of a touch sequence only to a widget that accepted its beginning.
      event->accept();
      return true;
    default:
      return QWidget::event(event);
  }
}

bool TFormHarmovenSynth::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      // mapTo in TouchEvent requires this window to be an ancestor of the widget, which is checked
      // here first.
      if (auto* child = qobject_cast<QWidget*>(watched); child && isAncestorOf(child)) {
        TouchEvent(static_cast<QTouchEvent*>(event), child);
        event->accept();
        return true;
      }
      return false;
    default:
      // Everything else goes on to the child, so the toolbar still works with the mouse.
      return false;
  }
}

// ---- Volume bar ----------------------------------------------------------

void TFormHarmovenSynth::VolumeBarMouseDown(int X, int Y) {
  VolumeDragging = true;
  // A plain press already sets the volume at that point, through the same path as a drag.
  VolumeBarMouseMove(X, Y);
}

void TFormHarmovenSynth::VolumeBarMouseMove(int X, int) {
  if (!VolumeDragging) return;
  VolumeBar->Tag = volumebar::DragPosition(X, VolumeBar->width());
  FEngine.SetMasterGain(volumebar::PositionGain(VolumeBar->Tag));
  // The factor is 1/3800, so a position of 1900 is shown as 0.5. The text follows the bar's
  // position, not the gain derived from it.
  StatusBar1->SetSimpleText("Volume: " + Fmt3(VolumeBar->Tag * 0.0002631578947368421));
  VolumeBar->update();
}

void TFormHarmovenSynth::VolumeBarMouseUp(int X, int Y) {
  // The last position is applied before the flag is cleared, since VolumeBarMouseMove does nothing
  // without it.
  VolumeBarMouseMove(X, Y);
  VolumeDragging = false;
}

void TFormHarmovenSynth::VolumeBarPaint(QPainter& Canvas) {
  const int w = VolumeBar->width();
  const int h = VolumeBar->height();
  const int x = volumebar::FillPixel(VolumeBar->Tag, w);
  // Rectangles cover their left column up to, not including, their right one.
  Canvas.fillRect(QRect(0, 0, x, h), QColor(0, 128, 0));
  Canvas.fillRect(QRect(x, 0, w - x, h), Qt::white);
  const float clip = FEngine.ClipGain();
  const float gain = FEngine.MasterGain();
  // A clip gain below the master gain is a report waiting to be shown. It is drawn as a red line
  // and then withdrawn by setting both equal, so the next paint has no line unless the clip gain
  // has dropped again.
  if (clip < gain) {
    const int xr = volumebar::GainPixel(clip, w);
    if (xr > 1) {
      Canvas.setPen(QPen(QColor(255, 0, 0), 1));
      Canvas.drawLine(xr, 0, xr, h - 1);
    }
    FEngine.SetClipGain(gain);
  }
}

void TFormHarmovenSynth::Timer1Timer() {
  // A clip gain this low is withdrawn without a line. The float nearest to 0.01 lies slightly
  // below 0.01L and therefore counts as reached.
  if (static_cast<long double>(FEngine.ClipGain()) <= 0.01L) {
    FEngine.SetClipGain(FEngine.MasterGain());
    VolumeBar->update();
  }
  // The position is derived from the engine's gain, so a change made elsewhere moves the bar too.
  // When neither it nor the clip gain calls for a repaint, a red line already drawn stays in view.
  const int t = volumebar::GainPosition(FEngine.MasterGain());
  if (t != VolumeBar->Tag || FEngine.ClipGain() < FEngine.MasterGain()) {
    VolumeBar->Tag = t;
    VolumeBar->update();
  }
}

// ---- Webcam --------------------------------------------------------------

void TFormHarmovenSynth::SetupWebcam() {
  WebcamInputActive = true;
  // Calling an empty std::function throws, so this and the forwarders below test the operation
  // first and do nothing without a camera module.
  if (WebcamOps().SetupWebcam) WebcamOps().SetupWebcam();
}

void TFormHarmovenSynth::SelectWebcam(int Index) {
  if (WebcamOps().SelectWebcam) WebcamOps().SelectWebcam(Index);
}

void TFormHarmovenSynth::StartCapture() {
  if (WebcamOps().StartCapture) WebcamOps().StartCapture();
}

void TFormHarmovenSynth::StopCapture() {
  if (WebcamOps().StopCapture) WebcamOps().StopCapture();
}

void TFormHarmovenSynth::RestartCapture() {
  if (WebcamOps().RestartCapture) WebcamOps().RestartCapture();
}

QString TFormHarmovenSynth::SaveDialogWavInitialDir() const { return platform::DialogStartFolder(); }
