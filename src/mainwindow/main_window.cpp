#include "mainwindow/main_window.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QTouchEvent>
#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstdio>

#include "audio/audio_stream.h"
#include "engine/note_sink.h"
#include "engine/tables.h"
#include "instrument/instrument_model.h"
#include "tuning/surface.h"
#include "tuning/tuning_settings.h"
#include "mainwindow/volume_bar.h"
#include "platform/qt_shell.h"
#include "settings/settings_store.h"
#include "widgets/guide_window.h"
#include "widgets/message_box.h"
#include "widgets/number_text.h"
#include "widgets/save_dialog.h"
#include "widgets/widgets.h"
#include "widgets/window_fit.h"

// The toolbar's pictures live in this library; a static library's resources
// are linked in only when named.
static void LoadMainWindowPictures() { Q_INIT_RESOURCE(main_window); }

namespace mainwindow {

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

QColor ColorOf(uint32_t bbggrr) { return QColor(bbggrr & 0xFF, (bbggrr >> 8) & 0xFF, (bbggrr >> 16) & 0xFF); }

QString NoteText(float f, float v) { return "Note: " + Fmt2(f) + "Hz at volume: " + Fmt3(v); }

const char* const PausedText =
    " Paused: nothing sounds until you press Play, the right-most button of the toolbar (or press Space on it).";

}  // namespace

TMainWindow::TMainWindow(TMainWindowParts Parts, QWidget* parent)
    : QWidget(parent),
      FInstrument(Parts.Instrument),
      FStream(Parts.Stream),
      FSettings(Parts.Settings),
      FInput(Parts.Input),
      FNotes(Parts.Notes),
      FTuning(Parts.Tuning),
      FGlides(Parts.Notes, Parts.Tuning) {
  LoadMainWindowPictures();
  KeyboardScanCodeOffset = keys::ScanCodeOffset(QGuiApplication::platformName().toStdString());
  // The surface takes the keys: the keyboard plays it, from the start on.
  setFocusPolicy(Qt::StrongFocus);
  setFocus(Qt::OtherFocusReason);
  setWindowTitle(QStringLiteral("Brelvik Harmoven Synth"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  windowfit::SetDesignMinimum(*this, QSize(DesignMinimumWidth, DesignMinimumHeight));
  setMaximumSize(16000, 16000);
  resize(1300, 704);

  Toolbar = new TPanel(this);
  Toolbar->setGeometry(0, 0, width(), ToolbarHeight);
  SettingsButton = new TImageButton(Toolbar, QStringLiteral(":/icons/settings.svg"), QStringLiteral("Show Settings Window"));
  InstrumentButton =
      new TImageButton(Toolbar, QStringLiteral(":/icons/instrument.svg"), QStringLiteral("Show Instrument Window"));
  ReadmeButton = new TImageButton(Toolbar, QStringLiteral(":/icons/readme.svg"), QStringLiteral("Show readme file for help"));
  BrowserButton = new TImageButton(Toolbar, QStringLiteral(":/icons/browse.svg"),
                                   QStringLiteral("Show Instrument Browser (Page Up, Page Down: previous, next)"));
  // Shown once there is a browser to show (SetBrowserWindow).
  BrowserButton->setVisible(false);
  SmoothButton = new TImageButton(Toolbar, QStringLiteral(":/icons/smooth.svg"), QStringLiteral("Set Smooth Frequency Range"));
  NotesButton = new TImageButton(Toolbar, QStringLiteral(":/icons/piano.svg"), QStringLiteral("Set Standard Tone Range"));
  RecordButton = new TImageButton(Toolbar, QStringLiteral(":/icons/record.svg"), QStringLiteral("Start Recording"));
  StopRecordButton = new TImageButton(Toolbar, QStringLiteral(":/icons/stop.svg"), QStringLiteral("Stop Recording"));
  PlayButton = new TImageButton(Toolbar, QStringLiteral(":/icons/play.svg"), QStringLiteral("Start Playing"));
  PauseButton = new TImageButton(Toolbar, QStringLiteral(":/icons/pause.svg"), QStringLiteral("Pause Playing"));
  StopRecordButton->setVisible(false);
  PauseButton->setVisible(false);
  // The range buttons stand for the mode that plays.
  SmoothButton->SetCheckable(true);
  NotesButton->SetCheckable(true);
  if (!FStream) {
    // The host plays: the surface sounds from the start, and there is
    // nothing to start, stop or record here.
    FPlaying = true;
    for (TImageButton* b : {PlayButton, RecordButton}) b->setVisible(false);
  }
  VolumeBar = new TPaintBox(Toolbar);
  // For a screen reader the bar is a slider, in the units its drag shows;
  // made so before it is named, which may already ask for its interface.
  VolumeBar->MakeSlider({[this] { return VolumePosition / double(volumebar::FullPosition); },
                         [this](double v) { SetVolumePosition(static_cast<int>(std::lround(v * volumebar::FullPosition))); },
                         [this] { return Fmt3(VolumePosition * 0.0002631578947368421); }, 0.0, 1.0, 0.05});
  VolumeBar->setToolTip(QStringLiteral("Volume"));
  VolumeBar->setAccessibleName(QStringLiteral("Volume"));
  VolumeBar->setFocusPolicy(Qt::TabFocus);
  // Tab goes along the toolbar as it reads: the bar between the two groups.
  setTabOrder(ReadmeButton, BrowserButton);
  setTabOrder(BrowserButton, VolumeBar);
  setTabOrder(VolumeBar, SmoothButton);
  setAccessibleDescription(QStringLiteral(
      "The playing surface: across is pitch, up is loudness; the computer keyboard plays it too."));
  VolumeBar->setCursor(Qt::SizeHorCursor);
  VolumePosition = volumebar::FullPosition;

  StatusBar = new TStatusBar(this);
  StatusBar->setGeometry(0, height() - StatusBarHeight, width(), StatusBarHeight);
  QFont statusFont = StatusBar->font();
  statusFont.setPixelSize(15);
  StatusBar->setFont(statusFont);
  StatusBar->SetSimpleText(QString::fromLatin1(StartText));

  ClipTimer = new QTimer(this);
  ClipTimer->setInterval(250);

  // Made on first use; it hides and refuses read-only files.
  RecordDialog.Define(
      this, QStringLiteral("Save recorded file as"),
      [](QFileDialog& d) {
        d.setDefaultSuffix(QStringLiteral("wav"));
        d.setNameFilter(QStringLiteral("wave files (*.wav)"));
        d.setViewMode(QFileDialog::Detail);
        d.setSizeGripEnabled(true);
      },
      [](QWidget* parent, const QString& caption) { return new TSaveDialog(parent, caption); });

  Toolbar->OnResize = [this] { ArrangeToolbar(); };
  ArrangeToolbar();

  SettingsButton->OnClick = [this] { ToggleSettingsWindow(); };
  InstrumentButton->OnClick = [this] { ToggleInstrumentWindow(); };
  ReadmeButton->OnClick = [this] { OpenReadme(); };
  BrowserButton->OnClick = [this] { ToggleBrowserWindow(); };
  SmoothButton->OnClick = [this] { SetSmoothRange(); };
  NotesButton->OnClick = [this] { SetNoteRange(); };
  RecordButton->OnClick = [this] { StartRecording(); };
  StopRecordButton->OnClick = [this] { StopRecording(); };
  PlayButton->OnClick = [this] { Play(); };
  PauseButton->OnClick = [this] { Pause(); };
  VolumeBar->OnPaint = [this](QPainter& p) { PaintVolumeBar(p); };
  VolumeBar->OnMouseDown = [this](int X, int Y) { VolumeBarPress(X, Y); };
  VolumeBar->OnMouseMove = [this](int X, int Y) { VolumeBarDrag(X, Y); };
  VolumeBar->OnMouseUp = [this](int X, int Y) { VolumeBarRelease(X, Y); };
  VolumeBar->OnKeyDown = [this](int Key) { return VolumeBarKey(Key); };
  QObject::connect(ClipTimer, &QTimer::timeout, this, [this] { ClipTimerTick(); });
  // The recorder's writer cannot call the window; the window looks.
  FRecordWatch = new QTimer(this);
  FRecordWatch->setInterval(250);
  QObject::connect(FRecordWatch, &QTimer::timeout, this, [this] { WatchRecording(); });
  FStreamWatch = new QTimer(this);
  FStreamWatch->setInterval(200);
  QObject::connect(FStreamWatch, &QTimer::timeout, this, [this] { WatchStream(); });

  // A loaded instrument brings its own range mode.
  FToneRangeListener = FSettings.AddToneRangeListener([this] {
    ShowRangeMode();
    update();
  });
  ShowRangeMode();
  // The tuning's notes are painted on the surface.
  FTuningListener = FTuning.AddListener([this](tuning::TTuningSettings::TPart) { update(); });

  // The window's thread handles every input; it comes first.
  platform::RaiseThreadPriority();
  std::fesetenv(FE_DFL_ENV);  // every exception masked, round to nearest
  FInput.TouchAvailable = platform::MultiTouchScreenPresent();
  if (FInput.TouchAvailable) {
    AcceptTouch(true);
    FInput.TouchActive = true;
  }
  FProgramDir = platform::ProgramFolder();
  // The dialogs are made on first use and open where DialogStartFolder says
  // each time; the documents folder they fall back on is made now, since a
  // fresh account may not have one.
  platform::DocumentsFolder();
  FFirstPaintReported = !qEnvironmentVariableIsSet("HARMOVEN_REPORT_FIRST_PAINT");
  ClipTimer->start();

  // In the middle of the work area, and no larger than it.
  windowfit::Centre(*this, screen());
}

TMainWindow::~TMainWindow() {
  ClipTimer->stop();
  FSettings.RemoveListener(FToneRangeListener);
  FTuning.RemoveListener(FTuningListener);
  if (FInput.TouchAvailable) AcceptTouch(false);
}

// Fingers reach PlayContacts instead of being turned into mouse presses; no
// gestures are grabbed, so none get in the way. The toolbar and the status
// bar keep mouse presses to themselves, and Qt stops a first touch where
// mouse propagation stops: a contact begun on them would come back as a
// synthesized mouse press. They take touches and hand them to this window,
// which decides what a contact does.
void TMainWindow::AcceptTouch(bool On) {
  setAttribute(Qt::WA_AcceptTouchEvents, On);
  for (QWidget* child : findChildren<QWidget*>()) {
    child->setAttribute(Qt::WA_AcceptTouchEvents, On);
    if (On)
      child->installEventFilter(this);
    else
      child->removeEventFilter(this);
  }
}

void TMainWindow::ArrangeToolbar() {
  const int W = Toolbar->width();
  const int y = (ToolbarHeight - ButtonHeight) / 2;
  SettingsButton->move(0, y);
  InstrumentButton->move(ButtonWidth, y);
  ReadmeButton->move(2 * ButtonWidth, y);
  BrowserButton->move(3 * ButtonWidth, y);
  PlayButton->move(W - PlayButton->width(), y);
  PauseButton->move(W - PauseButton->width(), y);
  RecordButton->move(W - 2 * RecordButton->width(), y);
  StopRecordButton->move(W - 2 * RecordButton->width(), y);
  // Without Play and Record the range buttons close up to the right edge;
  // without a browser to show, its button is not there.
  const int transport = FStream ? 2 : 0;
  NotesButton->move(W - (transport + 1) * ButtonWidth, y);
  SmoothButton->move(W - (transport + 2) * ButtonWidth, y);
  const int left = (BrowserButton->isHidden() ? 3 : 4) * ButtonWidth + VolumeBarMargin;
  const int right = W - (transport + 2) * ButtonWidth - VolumeBarMargin;
  VolumeBar->setGeometry(left, (ToolbarHeight - VolumeBarHeight) / 2, qMax(1, right - left), VolumeBarHeight);
}

void TMainWindow::Tell(const QString& Text, const QString& Detail) {
  if (Messages)
    Messages(Detail.isEmpty() ? Text : Text + QStringLiteral("\n") + Detail);
  else
    ShowMessageBox(this, Text, Detail);
}

// ---- Toolbar -------------------------------------------------------------

void TMainWindow::SwapButtons(TImageButton* Hidden, TImageButton* Shown) {
  const bool focused = Hidden->hasFocus();
  Hidden->setVisible(false);
  Shown->setVisible(true);
  if (focused) Shown->setFocus(Qt::TabFocusReason);
}

void TMainWindow::Play() {
  if (!FStream) return;
  FPlayWithFirstNote = false;
  SwapButtons(PlayButton, PauseButton);
  PauseButton->move(width() - PauseButton->width(), PauseButton->y());
  if (BeforePlay) BeforePlay();
  FPlaying = true;
  // The stream counts as running even without a device; the player is told
  // why beside the program's own words.
  if (const platform::TStatus started = FStream->Start(true); !started)
    StatusBar->SetSimpleText(QStringLiteral("No sound output device could be opened. ") +
                             QString::fromStdString(started.Reason()));
  else if (!FStream->Notice().empty())
    Tell(QString::fromStdString(FStream->Notice()));
  FStreamWatch->start();
  if (AfterPlay) AfterPlay();
}

void TMainWindow::Pause() {
  if (!FStream) return;
  FPlayWithFirstNote = false;
  SwapButtons(PauseButton, PlayButton);
  PlayButton->move(width() - PlayButton->width(), PlayButton->y());
  FPlaying = false;
  FStreamWatch->stop();
  FStream->Stop();
  if (AfterPause) AfterPause();
}

void TMainWindow::StartRecording() {
  if (!FStream) return;
  RecordDialog->setDirectory(RecordFolder.isEmpty() ? platform::DialogStartFolder() : RecordFolder);
  if (RecordDialog->exec() != QDialog::Accepted) return;
  const QStringList files = RecordDialog->selectedFiles();
  if (files.isEmpty()) return;
  const QString fileName = files.first();
  // The buttons switch only once the file exists: a file that cannot be
  // created must not leave the toolbar saying that it records.
  // The take goes beside the sound, as NAME.mid.
  std::string failed;
  if (const platform::TStatus started = FStream->Recording().Start(fileName.toStdString(), &failed); !started) {
    Tell("Unable to create file \"" + QString::fromStdString(failed) +
         "\": " + QString::fromStdString(started.Code().message()));
    return;
  }
  SwapButtons(RecordButton, StopRecordButton);
  StopRecordButton->move(width() - 2 * RecordButton->width(), StopRecordButton->y());
  FDroppedShown = 0;
  FRecordWatch->start();
}

void TMainWindow::StopRecording() { FinishRecording(QString()); }

void TMainWindow::FinishRecording(const QString& Why) {
  FRecordWatch->stop();
  if (!FStream) return;
  audio::TRecording& recording = FStream->Recording();
  audio::TRecorder& recorder = recording.Wave();
  const QString fileName = QString::fromStdString(recorder.FileName());
  const platform::TStatus stopped = recording.Stop();
  // A latency chosen while the take ran now sets the blocks too.
  if (const platform::TStatus followed = FStream->FollowLatency(); !followed)
    StatusBar->SetSimpleText(QStringLiteral("No sound output device could be opened. ") +
                             QString::fromStdString(followed.Reason()));
  SwapButtons(StopRecordButton, RecordButton);
  RecordButton->move(width() - 2 * RecordButton->width(), RecordButton->y());
  if (!Why.isEmpty()) StatusBar->SetSimpleText(Why);
  if (!stopped) Tell("The recording could not be completed.\n" + QString::fromStdString(stopped.Reason()));
  if (const uint64_t lost = recorder.DroppedBlocks())
    Tell("The recording \"" + fileName + "\" lost " + QString::number(lost) + " blocks of sound (" +
         QString::number(lost * 1024.0 / 48000.0, 'f', 2) + " s): the disk could not keep up.");
}

void TMainWindow::WatchStream() {
  if (!FStream) return;
  const std::string told = FStream->Watch();
  if (told.empty()) return;
  StatusBar->SetSimpleText(QStringLiteral(" ") + QString::fromStdString(told));
  Tell(QString::fromStdString(told));
}

void TMainWindow::WatchRecording() {
  if (!FStream) return;
  audio::TRecording& recording = FStream->Recording();
  audio::TRecorder& recorder = recording.Wave();
  if (!recording.Recording()) return;
  std::string text;
  if (const std::error_code error = recording.WriteError(&text)) {
    // The file holds what was written before the failure; it is completed
    // and the player learns why the recording ended.
    FinishRecording(QStringLiteral("Recording stopped: the file could not be written."));
    Tell("Recording stopped.\n" + QString::fromStdString(text) + ": " + QString::fromStdString(error.message()));
    return;
  }
  if (recorder.LimitReached()) {
    FinishRecording(QStringLiteral("Recording stopped: the file reached the 4 GiB size limit of WAV files."));
    return;
  }
  const uint64_t lost = recorder.DroppedBlocks();
  if (lost != FDroppedShown) {
    FDroppedShown = lost;
    StatusBar->SetSimpleText("Recording: " + QString::number(lost) +
                             QStringLiteral(" blocks lost, the disk cannot keep up."));
  }
}

void TMainWindow::SetCompanionWindows(QWidget* Settings, QWidget* Instrument) {
  FSettingsWindow = Settings;
  FInstrumentWindow = Instrument;
}

void TMainWindow::SetBrowserWindow(QWidget* Browser) {
  FBrowserWindow = Browser;
  BrowserButton->setVisible(Browser != nullptr);
  ArrangeToolbar();
}

namespace {
// Shows or hides a tool window; shown, it opens at Offset from the main
// window's corner, moved in where that would leave the screen, and no larger
// than the screen.
void ToggleToolWindow(QWidget* Window, const QPoint& At) {
  if (!Window) return;
  if (Window->isVisible()) {
    Window->hide();
    return;
  }
  windowfit::Place(*Window, At);
  Window->show();
  Window->raise();
  Window->activateWindow();
}
}  // namespace

void TMainWindow::ToggleSettingsWindow() { ToggleToolWindow(FSettingsWindow, pos() + QPoint(64, 128)); }

void TMainWindow::ToggleInstrumentWindow() { ToggleToolWindow(FInstrumentWindow, pos() + QPoint(128, 192)); }

void TMainWindow::ToggleBrowserWindow() {
  ToggleToolWindow(FBrowserWindow, pos() + QPoint(3 * ButtonWidth, ToolbarHeight));
}

void TMainWindow::OpenReadme() {
  const QString guide = FProgramDir + QStringLiteral("readme.txt");
  const bool opened =
      OpenWithDesktop ? OpenWithDesktop(guide) : platform::OpenWithAssociatedProgram(guide);
  if (opened) return;
  // Nothing on this desktop opens text files: the program shows it itself.
  if (!FGuide) FGuide = new TGuideWindow(guide, this);
  FGuide->Load();
  if (!FGuide->isVisible()) windowfit::Place(*FGuide, pos() + QPoint(2 * ButtonWidth, ToolbarHeight));
  FGuide->show();
  FGuide->raise();
  FGuide->activateWindow();
}

// The two range modes are the rounding strength's ends; the range mode
// follows the strength (tuning_settings.h).
void TMainWindow::SetNoteRange() {
  FTuning.SetStrength(100);
  ShowRangeMode();
  update();
}

void TMainWindow::SetSmoothRange() {
  FTuning.SetStrength(0);
  ShowRangeMode();
  update();
}

void TMainWindow::ShowRangeMode() {
  const bool standard = FSettings.StandardToneRange();
  NotesButton->SetChecked(standard);
  SmoothButton->SetChecked(!standard);
}

// ---- Playing surface -----------------------------------------------------

surface::TSurfacePitch TMainWindow::SurfacePitch(int X) const {
  const int L = FSettings.Position(settings::LowestNote);
  const int H = FSettings.Position(settings::HighestNote);
  return surface::SurfacePitch(FTuning.Tuning(), surface::RangePosition(X, width(), L, H), L);
}

float TMainWindow::SurfaceFrequency(int X) const { return FGlides.Frequency(SurfacePitch(X)); }

float TMainWindow::SurfaceVolume(int Y) const { return surface::VolumeAt(Y, Toolbar->height(), StatusBar->y()); }

void TMainWindow::PaintSurface(QPainter& Canvas) {
  const int W = width();
  const int Ht = height();
  // Only the scale's notes: its lanes take the place of the key stripes and
  // the grid.
  if (FTuning.ScaleNotesOnly()) {
    PaintLanes(Canvas, true);
    return;
  }
  if (FSettings.StandardToneRange()) {
    const auto stripes =
        surface::KeyStripes(W, FSettings.Position(settings::LowestNote), FSettings.Position(settings::HighestNote));
    for (const surface::TKeyStripe& k : stripes) {
      const QColor fill = ColorOf(k.Fill);
      Canvas.fillRect(QRect(k.X1, 0, k.X2 - k.X1, Ht), fill);
      Canvas.setPen(QPen(ColorOf(k.Outline), 1));
      Canvas.setBrush(fill);
      // The outline covers the columns X1 .. X2 - 1 and the rows 0 .. Ht - 1.
      Canvas.drawRect(k.X1, 0, k.X2 - k.X1 - 1, Ht - 1);
    }
  } else {
    Canvas.fillRect(QRect(0, 0, W, Ht), QBrush(Qt::black, Qt::CrossPattern));
  }
  // The chromatic scale from C at 440 Hz is what the stripes and the grid
  // already say; any other tuning marks its notes.
  if (!FTuning.Plain()) PaintLanes(Canvas, false);
}

// A lane per note of the tuning (the columns that round to it), marked at the
// column that plays it exactly and named at the foot of the band, with its
// distance in cents from the equal-tempered note of that name; the root in
// orange. As stripes, the lanes fill the surface in turn.
void TMainWindow::PaintLanes(QPainter& Canvas, bool Stripes) {
  const int Ht = height();
  const int T = Toolbar->height();
  const int S = StatusBar->y();
  const std::vector<surface::TLane> lanes =
      surface::ScaleLanes(FTuning.Tuning(), width(), FSettings.Position(settings::LowestNote),
                          FSettings.Position(settings::HighestNote));
  const QColor rootColor(230, 110, 0);
  const QColor markColor(40, 90, 200);
  Canvas.save();
  // The key stripes leave their brush behind; a name's frame is only a line.
  Canvas.setBrush(Qt::NoBrush);
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    const surface::TLane& lane = lanes[i];
    if (Stripes) {
      const QColor fill = lane.Note.IsRoot ? QColor(255, 226, 190) : i % 2 ? QColor(232, 237, 245) : QColor(Qt::white);
      Canvas.fillRect(QRect(lane.X1, 0, lane.X2 - lane.X1, Ht), fill);
      Canvas.setPen(QPen(ColorOf(surface::clSilver), 1));
      Canvas.drawLine(lane.X1, 0, lane.X1, Ht - 1);
    } else if (lane.Note.IsRoot || i % 2) {
      // Over the grid or the key stripes, every other lane and the root's tinted.
      Canvas.fillRect(QRect(lane.X1, T, lane.X2 - lane.X1, S - T),
                      lane.Note.IsRoot ? QColor(230, 110, 0, 56) : QColor(40, 90, 200, 36));
    }
  }
  QFont font = Canvas.font();
  font.setPixelSize(13);
  // The root last, so its name is never hidden by a neighbour's.
  for (const bool root : {false, true}) {
    font.setBold(root);
    Canvas.setFont(font);
    const QFontMetrics metrics(font);
    for (const surface::TLane& lane : lanes) {
      if (lane.Note.IsRoot != root) continue;
      const QColor color = root ? rootColor : markColor;
      const int x = static_cast<int>(std::lround(lane.X));
      Canvas.setPen(QPen(color, root ? 3 : 2));
      Canvas.drawLine(x, T, x, S - 1);
      QString name = QString::fromStdString(lane.Note.Name);
      if (const long cents = std::lround(lane.Note.Cents); cents != 0)
        name += (cents > 0 ? QStringLiteral(" +") : QStringLiteral(" -")) + QString::number(std::labs(cents));
      const int w = metrics.horizontalAdvance(name) + 8;
      const int h = metrics.height() + 2;
      // A name wider than its lane would cover the next one's.
      if (!root && lane.X2 - lane.X1 < w + 2) continue;
      // The first and the last note's names stay whole inside the window.
      const int left = std::clamp(x - w / 2, 0, std::max(0, width() - w));
      const QRect box(left, S - 4 - h, w, h);
      Canvas.fillRect(box, root ? rootColor : QColor(Qt::white));
      Canvas.setPen(QPen(color, 1));
      Canvas.drawRect(box.adjusted(0, 0, -1, -1));
      Canvas.setPen(root ? QColor(Qt::white) : color);
      Canvas.drawText(box, Qt::AlignCenter, name);
    }
  }
  Canvas.restore();
}

void TMainWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintSurface(painter);
  if (FOverlay) FOverlay->Paint(painter);
  // bench/startup.py times the launch to this moment.
  if (!FFirstPaintReported) {
    FFirstPaintReported = true;
    std::fputs("first paint\n", stdout);
    std::fflush(stdout);
  }
}

void TMainWindow::resizeEvent(QResizeEvent*) {
  // The toolbar and the status bar keep to the top and the bottom; Qt then
  // repaints the whole surface, as the stripes depend on the width.
  Toolbar->setGeometry(0, 0, width(), ToolbarHeight);
  StatusBar->setGeometry(0, height() - StatusBarHeight, width(), StatusBarHeight);
}

// ---- Mouse ---------------------------------------------------------------

bool TMainWindow::ReadyToPlay() {
  if (!FPlaying && FPlayWithFirstNote) Play();
  return FPlaying;
}

void TMainWindow::PausedHint() { StatusBar->SetSimpleText(QString::fromLatin1(PausedText)); }

QString TMainWindow::PitchName(float Frequency) const {
  if (!(Frequency > 0.0f)) return QString();
  const tuning::TTuning::TPitchName name = FTuning.Tuning().NameOf(tuning::HzPitch(Frequency));
  const long cents = std::lround(name.Cents);
  QString text = QString::fromStdString(name.Name);
  if (cents != 0) text += (cents > 0 ? QStringLiteral(" +") : QStringLiteral(" -")) + QString::number(std::labs(cents)) +
                          QStringLiteral(" cents");
  return text;
}

void TMainWindow::SurfacePress(int X, int Y) {
  if (FInput.TouchActive) return;
  // The computer keyboard alone plays: the click says which keys.
  if (FInput.KeyboardOnly) {
    KeyboardStatus();
    return;
  }
  if (!ReadyToPlay()) {
    PausedHint();
    return;
  }
  const surface::TSurfacePitch p = SurfacePitch(X);
  const float v = SurfaceVolume(Y);
  FGlides.Off(TPlayer::Mouse, MouseNoteId);
  MouseNoteId = NextNoteId();
  const float f = FGlides.On(TPlayer::Mouse, MouseNoteId, p, v);
  MouseNoteHeld = true;
  StatusBar->SetSimpleText(NoteText(f, v) + QStringLiteral(" (") + PitchName(f) + QStringLiteral(")"));
}

void TMainWindow::SurfaceDrag(int X, int Y) {
  if (!MouseNoteHeld) return;
  X = std::clamp(X, 0, width() - 1);
  Y = std::clamp(Y, Toolbar->height(), StatusBar->y() - 1);
  const float v = SurfaceVolume(Y);
  const float f = FGlides.Move(TPlayer::Mouse, MouseNoteId, SurfacePitch(X), v);
  StatusBar->SetSimpleText(NoteText(f, v) + QStringLiteral(" (") + PitchName(f) + QStringLiteral(")"));
}

void TMainWindow::ShowMidiNote(float Frequency, float Volume) {
  StatusBar->SetSimpleText(NoteText(Frequency, Volume) + QStringLiteral(" (") + PitchName(Frequency) +
                           QStringLiteral(", from MIDI)"));
}

void TMainWindow::SurfaceRelease(int, int) {
  if (!MouseNoteHeld) return;
  FGlides.Off(TPlayer::Mouse, MouseNoteId);
  StatusBar->SetSimpleText(QStringLiteral("Note released"));
  MouseNoteHeld = false;
}

void TMainWindow::mousePressEvent(QMouseEvent* event) {
  SurfacePress(PixelOf(event->position().x()), PixelOf(event->position().y()));
}

void TMainWindow::mouseMoveEvent(QMouseEvent* event) {
  SurfaceDrag(PixelOf(event->position().x()), PixelOf(event->position().y()));
}

void TMainWindow::mouseReleaseEvent(QMouseEvent* event) {
  SurfaceRelease(PixelOf(event->position().x()), PixelOf(event->position().y()));
}

// ---- Computer keyboard ---------------------------------------------------

uint64_t TMainWindow::KeyOf(const QKeyEvent& Event) const {
  if (KeyboardScanCodeOffset >= 0 && Event.nativeScanCode() != 0) return Event.nativeScanCode();
  return (uint64_t{1} << 32) | static_cast<uint32_t>(Event.key());
}

int TMainWindow::SemitoneOf(const QKeyEvent& Event) const {
  if (KeyboardScanCodeOffset >= 0 && Event.nativeScanCode() != 0)
    return keys::PlaceSemitone(Event.nativeScanCode(), KeyboardScanCodeOffset);
  return keys::LetterSemitone(Event.key());
}

void TMainWindow::KeyboardStatus() {
  const int c = keys::OctaveC(KeyboardOctave);
  StatusBar->SetSimpleText(QStringLiteral("Keyboard: Z plays ") + QString::fromLatin1(waves::NoteName[c]) +
                           QStringLiteral(" and Q plays ") + QString::fromLatin1(waves::NoteName[c + 12]) +
                           QStringLiteral(", at volume: ") + Fmt3(KeyboardLoudness / 10.0));
}

void TMainWindow::keyPressEvent(QKeyEvent* event) {
  // Shortcuts are not notes.
  if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
    QWidget::keyPressEvent(event);
    return;
  }
  if (const int semitone = SemitoneOf(*event); semitone >= 0) {
    const uint64_t key = KeyOf(*event);
    if (event->isAutoRepeat() || FHeldKeys.count(key)) return;
    if (!ReadyToPlay()) {
      PausedHint();
      return;
    }
    const int note = keys::OctaveC(KeyboardOctave) + semitone;
    // The keys play the tuning as a MIDI keyboard does; a key that the
    // keyboard map leaves out plays nothing.
    // (The note table starts at A0, MIDI key 21.)
    const float f = FTuning.Plain() ? waves::NoteFrequency[note]
                                    : static_cast<float>(FTuning.Tuning().KeyFrequency(note + 21));
    if (!(f > 0.0f)) return;
    const float v = static_cast<float>(KeyboardLoudness / 10.0);
    const int32_t id = NextNoteId();
    FNotes.NoteOn(id, f, v);
    FHeldKeys[key] = {id, note};
    // A plain tuning plays the key's own note; another names the pitch it plays.
    const QString name = FTuning.Plain() ? QString::fromLatin1(waves::NoteName[note]) : PitchName(f);
    StatusBar->SetSimpleText(NoteText(f, v) + QStringLiteral(" (") + name + QStringLiteral(")"));
    return;
  }
  int octave = KeyboardOctave;
  int loudness = KeyboardLoudness;
  switch (event->key()) {
    case Qt::Key_Left: --octave; break;
    case Qt::Key_Right: ++octave; break;
    case Qt::Key_Down: --loudness; break;
    case Qt::Key_Up: ++loudness; break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      if (StepInstrument && !event->isAutoRepeat()) StepInstrument(event->key() == Qt::Key_PageUp ? -1 : 1);
      return;
    default: QWidget::keyPressEvent(event); return;
  }
  if (event->isAutoRepeat()) return;
  // Held keys keep their notes; the next ones play the new way.
  KeyboardOctave = std::clamp(octave, keys::LowestOctave, keys::HighestOctave);
  KeyboardLoudness = std::clamp(loudness, keys::LowestLoudness, keys::HighestLoudness);
  KeyboardStatus();
}

void TMainWindow::keyReleaseEvent(QKeyEvent* event) {
  // The system repeats a held key as releases and presses marked so.
  if (event->isAutoRepeat()) return;
  const auto held = FHeldKeys.find(KeyOf(*event));
  if (held == FHeldKeys.end()) {
    QWidget::keyReleaseEvent(event);
    return;
  }
  FNotes.NoteOff(held->second.Id);
  StatusBar->SetSimpleText(QStringLiteral("Note released (") + QString::fromLatin1(waves::NoteName[held->second.Note]) +
                           QStringLiteral(")"));
  FHeldKeys.erase(held);
}

void TMainWindow::ReleaseKeys() {
  // The window will not see these keys come up.
  for (const auto& [key, held] : FHeldKeys) FNotes.NoteOff(held.Id);
  FHeldKeys.clear();
}

void TMainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) ReleaseKeys();
  QWidget::changeEvent(event);
}

void TMainWindow::hideEvent(QHideEvent* event) {
  ReleaseKeys();
  QWidget::hideEvent(event);
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  if (Closing) Closing();
  QWidget::closeEvent(event);
}

// ---- Touch ---------------------------------------------------------------

void TMainWindow::PlayContacts(std::span<const TContact> Contacts) {
  if (!FInput.TouchActive) return;
  const std::size_t n = std::min<std::size_t>(Contacts.size(), MaxContacts);
  if (!FPlaying) {
    // Only a finger that comes down may start the sound.
    const bool down = std::any_of(Contacts.begin(), Contacts.begin() + n,
                                  [](const TContact& c) { return c.Phase == TContact::Down; });
    if (!down) return;
    if (!ReadyToPlay()) {
      PausedHint();
      return;
    }
  }
  const int W = width();
  const int T = Toolbar->height();
  const int S = StatusBar->y();
  QString text = QStringLiteral("Playing:");
  for (std::size_t i = 0; i < n; ++i) {
    const TContact& c = Contacts[i];
    const int x = std::clamp(c.X, 0, W - 1);
    const int y = std::clamp(c.Y, T, S - 1);
    switch (c.Phase) {
      case TContact::Down: {
        const float v = SurfaceVolume(y);
        // A contact id the system hands out again ends whatever it played.
        FGlides.Off(TPlayer::Touch, c.Id);
        const float f = FGlides.On(TPlayer::Touch, c.Id, SurfacePitch(x), v);
        text += " " + Fmt2(f) + "Hz at " + Fmt3(v);
        break;
      }
      case TContact::Moved: {
        const float v = SurfaceVolume(y);
        const float f = FGlides.Move(TPlayer::Touch, c.Id, SurfacePitch(x), v);
        text += " " + Fmt2(f) + "Hz at " + Fmt3(v);
        break;
      }
      case TContact::Up:
        FGlides.Off(TPlayer::Touch, c.Id);
        text += " " + Fmt2(SurfaceFrequency(x)) + "Hz released";
        break;
      case TContact::Still:
        break;
    }
  }
  StatusBar->SetSimpleText(text);
}

bool TMainWindow::PlayRemote(int32_t Id, double X, double Y, TContact::TPhase Phase) {
  const int32_t id = RemoteTouchIdBase + Id;
  if (Phase == TContact::Up) {
    FGlides.Off(TPlayer::Remote, id);
    return true;
  }
  if (Phase == TContact::Down && !ReadyToPlay()) return false;
  const int L = FSettings.Position(settings::LowestNote);
  const int H = FSettings.Position(settings::HighestNote);
  const surface::TSurfacePitch p = surface::SurfacePitch(FTuning.Tuning(), (H - L) * X, L);
  const float v = static_cast<float>(Y);
  // The caller knows which fingers are down: a Down is a new one.
  if (Phase == TContact::Down) {
    FGlides.On(TPlayer::Remote, id, p, v);
  } else {
    FGlides.Move(TPlayer::Remote, id, p, v);
  }
  return true;
}

bool TMainWindow::InPlayingBand(int X, int Y) const {
  return X >= 0 && X < width() && Y >= Toolbar->height() && Y < StatusBar->y();
}

void TMainWindow::TouchEvent(QTouchEvent* event, QWidget* Origin) {
  std::array<TContact, MaxContacts> contacts{};
  std::size_t count = 0;
  auto add = [&](const TContact& c) {
    if (count < contacts.size()) contacts[count++] = c;
  };
  QPointer<TImageButton> tapped;
  const bool cancelled = event->type() == QEvent::TouchCancel;
  for (const QEventPoint& point : event->points()) {
    const int32_t id = static_cast<int32_t>(point.id());
    const QPointF at = Origin == this ? point.position() : Origin->mapTo(this, point.position());
    const int x = PixelOf(at.x());
    const int y = PixelOf(at.y());
    TContact::TPhase phase = TContact::Still;
    switch (point.state()) {
      case QEventPoint::Pressed: phase = TContact::Down; break;
      case QEventPoint::Updated: phase = TContact::Moved; break;
      case QEventPoint::Released: phase = TContact::Up; break;
      default: break;
    }
    // A cancelled contact will send nothing more: it is lifted.
    if (cancelled) phase = TContact::Up;

    if (phase == TContact::Down) {
      FOffBandContacts.erase(id);  // an id the system has reused
      if (!InPlayingBand(x, y)) {
        TImageButton* button = dynamic_cast<TImageButton*>(childAt(x, y));
        if (button) button->SetDown(true);
        FOffBandContacts[id] = button;
        continue;
      }
    } else if (const auto off = FOffBandContacts.find(id); off != FOffBandContacts.end()) {
      // Never a note, wherever it goes; a tap is lifted over its own button.
      if (phase == TContact::Up) {
        if (TImageButton* button = off->second) {
          button->SetDown(false);
          if (!cancelled && button->isVisible() && button->rect().contains(button->mapFrom(this, QPoint(x, y))))
            tapped = button;
        }
        FOffBandContacts.erase(off);
      }
      continue;
    }
    if (phase == TContact::Up)
      FSurfaceContacts.erase(id);
    else
      FSurfaceContacts[id] = QPoint(x, y);
    add({id, x, y, phase});
  }
  if (cancelled) {
    // Qt cancels a whole touch sequence with an event that may name no
    // contact at all: every finger still on the surface is lifted where it
    // was last seen, and no button stays held.
    for (const auto& [id, at] : FSurfaceContacts) add({id, at.x(), at.y(), TContact::Up});
    FSurfaceContacts.clear();
    for (const auto& [id, button] : FOffBandContacts)
      if (button) button->SetDown(false);
    FOffBandContacts.clear();
  }
  if (count > 0) PlayContacts(std::span<const TContact>(contacts.data(), count));
  // Last, as a button may stop the stream and process pending events.
  if (tapped) tapped->Click();
}

bool TMainWindow::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      TouchEvent(static_cast<QTouchEvent*>(event), this);
      event->accept();
      return true;
    default:
      return QWidget::event(event);
  }
}

bool TMainWindow::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      if (auto* child = qobject_cast<QWidget*>(watched); child && isAncestorOf(child)) {
        TouchEvent(static_cast<QTouchEvent*>(event), child);
        event->accept();
        return true;
      }
      return false;
    default:
      return false;
  }
}

// ---- Volume bar ----------------------------------------------------------

void TMainWindow::VolumeBarPress(int X, int Y) {
  VolumeDragging = true;
  VolumeBarDrag(X, Y);
}

void TMainWindow::VolumeBarDrag(int X, int) {
  if (!VolumeDragging) return;
  SetVolumePosition(volumebar::DragPosition(X, VolumeBar->width()));
}

bool TMainWindow::VolumeBarKey(int Key) {
  constexpr int full = volumebar::FullPosition;
  int position = VolumePosition;
  switch (Key) {
    case Qt::Key_Left:
    case Qt::Key_Down: position -= full / 20; break;
    case Qt::Key_Right:
    case Qt::Key_Up: position += full / 20; break;
    case Qt::Key_PageDown: position -= full / 5; break;
    case Qt::Key_PageUp: position += full / 5; break;
    case Qt::Key_Home: position = 0; break;
    case Qt::Key_End: position = full; break;
    default: return false;
  }
  SetVolumePosition(std::clamp(position, 0, full));
  return true;
}

void TMainWindow::SetVolumePosition(int Position) {
  VolumePosition = Position;
  FInstrument.SetMasterGain(volumebar::PositionGain(VolumePosition));
  StatusBar->SetSimpleText("Volume: " + Fmt3(VolumePosition * 0.0002631578947368421));
  VolumeBar->update();
  VolumeBar->ValueChanged();
}

void TMainWindow::VolumeBarRelease(int X, int Y) {
  VolumeBarDrag(X, Y);
  VolumeDragging = false;
}

void TMainWindow::PaintVolumeBar(QPainter& Canvas) {
  const int w = VolumeBar->width();
  const int h = VolumeBar->height();
  const int x = volumebar::FillPixel(VolumePosition, w);
  // Rectangles cover their left column up to, not including, their right one.
  Canvas.fillRect(QRect(0, 0, x, h), QColor(0, 128, 0));
  Canvas.fillRect(QRect(x, 0, w - x, h), Qt::white);
  const float clip = FInstrument.ClipGain();
  const float gain = FInstrument.MasterGain();
  if (clip < gain) {
    const int xr = volumebar::GainPixel(clip, w);
    if (xr > 1) {
      Canvas.setPen(QPen(QColor(255, 0, 0), 1));
      Canvas.drawLine(xr, 0, xr, h - 1);
    }
    FInstrument.SetClipGain(gain);
  }
}

void TMainWindow::ClipTimerTick() {
  if (static_cast<long double>(FInstrument.ClipGain()) <= 0.01L) {
    FInstrument.SetClipGain(FInstrument.MasterGain());
    VolumeBar->update();
  }
  const int t = volumebar::GainPosition(FInstrument.MasterGain());
  if (t != VolumePosition || FInstrument.ClipGain() < FInstrument.MasterGain()) {
    const bool moved = t != VolumePosition;
    VolumePosition = t;
    VolumeBar->update();
    if (moved) VolumeBar->ValueChanged();
  }
}

}  // namespace mainwindow
