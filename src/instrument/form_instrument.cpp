#include "instrument/form_instrument.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/analysis.h"
#include "engine/engine.h"
#include "engine/messages.h"
#include "engine/noise_reduction.h"
#include "engine/tables.h"
#include "instrument/instrument_file.h"
#include "mainwindow/form_harmoven_synth.h"
#include "mainwindow/number_text.h"
#include "mainwindow/save_dialog.h"
#include "mainwindow/widgets.h"
#include "platform/qt_shell.h"
#include "settings/settings_store.h"


namespace {

constexpr int DesignWidth = 1300;
constexpr int DesignHeight = 651;
constexpr int ToolbarHeight = 70;
constexpr int StatusBarHeight = 36;
constexpr int ButtonWidth = 64;
constexpr int FrameSize = 68;
constexpr int LastSlot = waves::SlotCount - 1;

// FStrokeColumns entries that are not a pointer row.
constexpr int NoStroke = -1;
constexpr int StrokeRedrawn = -2;

const QColor Green(0, 128, 0);
const QColor Red(255, 0, 0);
const QColor White(255, 255, 255);

const char* const StartText =
    " Load or design an instrument by drawing the frequencies and setting the main frequency of your instrument.";

// Rounds to the nearest integer, halves to even (the default rounding mode);
// values beyond the int range, and NaN, end up at a safe extreme instead of
// being undefined: a loaded file's spectrum is taken as stored.
int RoundToInt(double v) {
  if (std::isnan(v)) return 0;
  v = std::clamp(v, -1.0e9, 1.0e9);
  return static_cast<int>(std::nearbyint(v));
}

// The extension from the last dot of the file's name, the dot included, in
// lower case; empty when the name has no dot.
QString LowerExtension(const QString& FileName) {
  const int nameStart = static_cast<int>(FileName.lastIndexOf(QLatin1Char('/'))) + 1;
  const int dot = static_cast<int>(FileName.lastIndexOf(QLatin1Char('.')));
  if (dot < nameStart) return QString();
  return FileName.mid(dot).toLower();
}

// The file code takes UTF-8 names on every system.
std::string EncodedName(const QString& FileName) { return FileName.toStdString(); }

}  // namespace

// ---- Frame panel ---------------------------------------------------------

TFramePanel::TFramePanel(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_NoMousePropagation); }

void TFramePanel::SetBevelOuter(TBevelCut Bevel) {
  if (Bevel == FBevelOuter) return;
  FBevelOuter = Bevel;
  update();
}

void TFramePanel::paintEvent(QPaintEvent*) {
  if (FBevelOuter != bvLowered) return;  // a space bevel: the toolbar shows through
  QPainter painter(this);
  const QRect r = rect();
  // Pressed into the toolbar: darker inside, shadow top-left, light bottom-right.
  painter.fillRect(r.adjusted(BevelWidth, BevelWidth, -BevelWidth, -BevelWidth), QColor(0, 0, 0, 55));
  const QColor shadow(0, 0, 0, 150);
  const QColor light(255, 255, 255, 170);
  for (int i = 0; i < BevelWidth; ++i) {
    const QRect e = r.adjusted(i, i, -i, -i);
    painter.setPen(shadow);
    painter.drawLine(e.left(), e.top(), e.right() - 1, e.top());
    painter.drawLine(e.left(), e.top(), e.left(), e.bottom() - 1);
    painter.setPen(light);
    painter.drawLine(e.left(), e.bottom(), e.right(), e.bottom());
    painter.drawLine(e.right(), e.top(), e.right(), e.bottom());
  }
}

// ---- The window ----------------------------------------------------------

TFormInstrument::TFormInstrument(waves::TEngine& Engine, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      FEngine(Engine) {
  setWindowTitle(QStringLiteral("Instrument"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, White);
  setPalette(pal);
  setMinimumSize(640, 480);
  setMaximumSize(16000, 16000);
  resize(DesignWidth, DesignHeight);

  Panel1 = new TPanel(this);
  btnImport = new TImageButton(Panel1, QStringLiteral(":/instrument/icons/import.svg"),
                               QStringLiteral("Load Instrument or Import Wav file"));
  btnSave = new TImageButton(Panel1, QStringLiteral(":/instrument/icons/save.svg"), QStringLiteral("Save Instrument"));
  PanelDrawTool = new TFramePanel(Panel1);
  btnDrawTool = new TImageButton(PanelDrawTool, QStringLiteral(":/instrument/icons/draw.svg"),
                                 QStringLiteral("Draw Frequencies Tool, Double Click to Clear"));
  PanelBaseFreq = new TFramePanel(Panel1);
  btnBaseFreq = new TImageButton(PanelBaseFreq, QStringLiteral(":/instrument/icons/basefreq.svg"),
                                 QStringLiteral("Select Instrument Main Frequency"));
  PanelMidi = new TFramePanel(Panel1);
  btnMidi = new TImageButton(PanelMidi, QStringLiteral(":/instrument/icons/midi.svg"),
                             QStringLiteral("Select Midi Instrument"));
  PanelMidi->setVisible(false);

  const int buttonTop = (ToolbarHeight - btnImport->height()) / 2;
  const int frameTop = (ToolbarHeight - FrameSize) / 2;
  btnImport->move(0, buttonTop);
  btnSave->move(ButtonWidth, buttonTop);
  TFramePanel* const frames[] = {PanelDrawTool, PanelBaseFreq, PanelMidi};
  TImageButton* const framed[] = {btnDrawTool, btnBaseFreq, btnMidi};
  for (int i = 0; i < 3; ++i) {
    frames[i]->setGeometry(2 * ButtonWidth + i * FrameSize, frameTop, FrameSize, FrameSize);
    framed[i]->setGeometry(TFramePanel::BevelWidth, TFramePanel::BevelWidth, FrameSize - 2 * TFramePanel::BevelWidth,
                           FrameSize - 2 * TFramePanel::BevelWidth);
  }

  StatusBar1 = new TStatusBar(this);
  QFont statusFont = StatusBar1->font();
  statusFont.setPixelSize(15);
  StatusBar1->setFont(statusFont);
  StatusBar1->SetSimpleText(QString::fromLatin1(StartText));

  OpenDialog1.Define(this, QStringLiteral("Open hmv file or import wav file."), [this](QFileDialog& d) {
    d.setAcceptMode(QFileDialog::AcceptOpen);
    d.setFileMode(QFileDialog::ExistingFile);
    d.setDefaultSuffix(QStringLiteral("hmv"));
    d.setNameFilters({QStringLiteral("Harmoven Synth files (*.hmv)"), QStringLiteral("Wave files (*.wav)")});
    d.setViewMode(QFileDialog::Detail);
    d.setSizeGripEnabled(true);
    if (!FBundledDir.isEmpty()) {
      // The instruments that come with the program are one click away. The
      // desktop's own dialogs have no place for that, so this one is Qt's.
      d.setOption(QFileDialog::DontUseNativeDialog);
      QList<QUrl> places = d.sidebarUrls();
      places.prepend(QUrl::fromLocalFile(FBundledDir));
      d.setSidebarUrls(places);
    }
  });
  // Hides and refuses read-only files.
  SaveDialog1.Define(
      this, QStringLiteral("Save Harmoven Synth instrument."),
      [](QFileDialog& d) {
        d.setDefaultSuffix(QStringLiteral("hmv"));
        d.setNameFilter(QStringLiteral("Harmoven Synth files (*.hmv)"));
        d.setViewMode(QFileDialog::Detail);
        d.setSizeGripEnabled(true);
      },
      [](QWidget* parent, const QString& caption) { return new TSaveDialog(parent, caption); });

  ArrangeControls();

  btnImport->OnClick = [this] { btnImportClick(); };
  btnSave->OnClick = [this] { btnSaveClick(); };
  btnDrawTool->OnClick = [this] { btnDrawToolClick(); };
  btnDrawTool->OnDblClick = [this] { btnDrawToolDblClick(); };
  btnBaseFreq->OnClick = [this] { btnBaseFreqClick(); };
  btnMidi->OnClick = [this] { btnMidiClick(); };

  FormCreate();
}

TFormInstrument::~TFormInstrument() {
}

void TFormInstrument::ArrangeControls() {
  Panel1->setGeometry(0, 0, width(), ToolbarHeight);
  StatusBar1->setGeometry(0, height() - StatusBarHeight, width(), StatusBarHeight);
}

void TFormInstrument::SetStatus(const QString& Text) { StatusBar1->SetSimpleText(Text); }

// ---- Geometry ------------------------------------------------------------

int TFormInstrument::Top0() const { return Panel1->height(); }

int TFormInstrument::Bottom() const { return StatusBar1->y(); }

int TFormInstrument::SlotOfPointer(int X) const {
  const int64_t product = static_cast<int64_t>(X) * LastSlot;
  return static_cast<int>(std::nearbyint(static_cast<double>(product) / static_cast<double>(ClientW() - 1)));
}

float TFormInstrument::ValueOfPointer(int Y) const {
  const int bottom = Bottom();
  return static_cast<float>(static_cast<double>(bottom - 1 - Y) / static_cast<double>(bottom - 1 - Top0()));
}

float TFormInstrument::ColumnStep() const {
  return static_cast<float>(static_cast<double>(LastSlot) / static_cast<double>(ClientW() - 1));
}

int TFormInstrument::SlotOfColumn(int x, float Step) const {
  const float product = static_cast<float>(x) * Step;
  // A window wider than the bank has more columns than slots; the last
  // column's product may round just past the last slot.
  return std::clamp(RoundToInt(product), 0, LastSlot);
}

int TFormInstrument::ColumnOfSlot(int s) const {
  const double column = static_cast<double>(static_cast<int64_t>(ClientW() - 1) * s) * (1.0 / LastSlot);
  return RoundToInt(column);
}

int TFormInstrument::BarHeight(float Amplitude) const {
  const float product = static_cast<float>(Bottom() - Top0()) * Amplitude;
  return RoundToInt(product);
}

// One column holds several slots when the window is narrower than the bank:
// a column whose own slot is silent shows the next non-silent one of up to
// three following slots that it covers.
int TFormInstrument::LookAheadHeight(int s, float Step) const {
  int h = BarHeight(FEngine.SpectrumValue(s));
  if (h == 0 && Step > 1.0f && s + 1 <= LastSlot) h = BarHeight(FEngine.SpectrumValue(s + 1));
  if (h == 0 && Step > 2.0f && s + 2 <= LastSlot) h = BarHeight(FEngine.SpectrumValue(s + 2));
  if (h == 0 && Step > 3.0f && s + 3 <= LastSlot) h = BarHeight(FEngine.SpectrumValue(s + 3));
  return h;
}

// ---- Painting ------------------------------------------------------------

// The bar of height h at column x: the rows Bottom - h .. Bottom - 1.
void TFormInstrument::DrawColumn(QPainter& Canvas, int x, int bottom, int h, const QColor& Pen) const {
  if (h <= 0) return;
  const int top = std::max(bottom - h, 0);
  Canvas.fillRect(x, top, 1, bottom - top, Pen);
}

void TFormInstrument::PaintColumns(QPainter& Canvas, int x0, int x1) {
  const int bottom = Bottom();
  const float step = ColumnStep();
  const int mainSlot = FEngine.MainSlot();
  bool marker = false;
  for (int x = x0; x <= x1; ++x) {
    const int s = SlotOfColumn(x, step);
    QColor pen = Green;
    if (s >= mainSlot && !marker) {
      pen = Red;
      marker = true;
    }
    // Only columns the paint event exposes are drawn; the marker still
    // counts from x0.
    if (x < FPaintLeft || x > FPaintRight) continue;
    DrawColumn(Canvas, x, bottom, LookAheadHeight(s, step), pen);
  }
}

void TFormInstrument::RedrawColumns(int x0, int x1) {
  MatchStrokeColumns();
  x0 = std::max(x0, 0);
  x1 = std::min(x1, ClientW() - 1);
  if (x0 > x1) return;
  for (int x = x0; x <= x1; ++x) FStrokeColumns[x] = StrokeRedrawn;
  const int top0 = Top0();
  update(x0, top0, x1 - x0 + 1, Bottom() - top0);
}

void TFormInstrument::DrawPointerColumn(int X, int Y) {
  MatchStrokeColumns();
  FStrokeColumns[X] = Y;
  update(X, 0, 1, Bottom());
}

// A hidden window gets its resize event only when shown; the columns follow
// the width at once.
void TFormInstrument::MatchStrokeColumns() {
  if (FStrokeColumns.size() != static_cast<std::size_t>(ClientW()))
    FStrokeColumns.assign(static_cast<std::size_t>(ClientW()), NoStroke);
}

void TFormInstrument::Repaint() {
  std::fill(FStrokeColumns.begin(), FStrokeColumns.end(), NoStroke);
  update();
}

void TFormInstrument::FormPaint(QPainter& Canvas) {
  const int W = ClientW();
  PaintColumns(Canvas, 0, W - 1);
  // The columns the current stroke has drawn keep the stroke's picture until
  // the release repaints the whole chart.
  const int top0 = Top0();
  const int bottom = Bottom();
  const float step = ColumnStep();
  const int mainSlot = FEngine.MainSlot();
  const int last = std::min(FPaintRight, static_cast<int>(FStrokeColumns.size()) - 1);
  for (int x = std::max(FPaintLeft, 0); x <= last; ++x) {
    const int stroke = FStrokeColumns[x];
    if (stroke == NoStroke) continue;
    Canvas.fillRect(x, top0, 1, bottom - top0, White);
    if (stroke == StrokeRedrawn) {
      // Next to the main slot one or two columns may turn red here; the full
      // paint after the stroke brings back the single marker.
      const int s = SlotOfColumn(x, step);
      const bool nearMain = step > std::fabs(static_cast<float>(s - mainSlot));
      DrawColumn(Canvas, x, bottom, LookAheadHeight(s, step), nearMain ? Red : Green);
    } else {
      Canvas.fillRect(x, stroke, 1, bottom - stroke, Green);
    }
  }
}

void TFormInstrument::paintEvent(QPaintEvent* event) {
  QPainter canvas(this);
  FPaintLeft = event->rect().left();
  FPaintRight = event->rect().right();
  FormPaint(canvas);
  // Painted from elsewhere (an image), every column is drawn.
  FPaintLeft = 0;
  FPaintRight = std::numeric_limits<int>::max();
}

void TFormInstrument::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ArrangeControls();
  // Stroke pictures belong to the old geometry; the whole window repaints.
  FStrokeColumns.assign(static_cast<std::size_t>(width()), NoStroke);
}

// ---- Window and mouse ----------------------------------------------------

void TFormInstrument::FormCreate() {
  FStrokeColumns.assign(static_cast<std::size_t>(width()), NoStroke);
  // Each dialog opens in DialogInitialDir() or OpenDialogStartDir()
  // (RunDialog); they are made on first use.
  FBundledDir = platform::BundledInstrumentsFolder();
}

void TFormInstrument::FormClose(TCloseAction& CloseAction) {
  // Only hidden: a tool stays on, and the draw tool's preview keeps sounding.
  CloseAction = caHide;
}

void TFormInstrument::closeEvent(QCloseEvent* event) {
  TCloseAction action = caHide;
  FormClose(action);
  if (action == caNone) {
    event->ignore();
  } else {
    event->accept();
  }
}

void TFormInstrument::mousePressEvent(QMouseEvent* event) {
  FormMouseDown(PixelOf(event->position().x()), PixelOf(event->position().y()));
}

void TFormInstrument::mouseMoveEvent(QMouseEvent* event) {
  FormMouseMove(PixelOf(event->position().x()), PixelOf(event->position().y()));
}

void TFormInstrument::mouseReleaseEvent(QMouseEvent* event) {
  FormMouseUp(PixelOf(event->position().x()), PixelOf(event->position().y()));
}

QString TFormInstrument::DrawingText(int Slot, float Value) const {
  return QStringLiteral("Freq: ") + Fmt2(waves::SlotFrequency[Slot]) + QStringLiteral("Hz  Volume: ") + Fmt3(Value);
}

void TFormInstrument::FormMouseDown(int X, int Y) {
  const int W = ClientW();
  X = std::clamp(X, 0, W - 1);
  Y = std::clamp(Y, 0, Bottom() - 1);
  if (DrawMode) {
    PrevSlot = SlotOfPointer(X);
    const float value = ValueOfPointer(Y);
    PrevValue = waves::TFloat4{{value, value, value, value}};
    FEngine.SetSpectrum(PrevSlot, value);
    SetStatus(DrawingText(PrevSlot, value));
    DrawPointerColumn(X, Y);
    Dragging = true;
  } else if (MainFreqMode) {
    FEngine.SetMainSlot(SlotOfPointer(X));
    SetStatus(QStringLiteral("Main frequency at: ") + Fmt2(waves::SlotFrequency[FEngine.MainSlot()]) +
              QStringLiteral("Hz"));
    Dragging = true;
    Repaint();
  }
}

void TFormInstrument::FormMouseMove(int X, int Y) {
  if (!Dragging) return;
  const int W = ClientW();
  if (DrawMode) {
    X = std::clamp(X, 0, W - 1);
    Y = std::clamp(Y, 0, Bottom() - 1);
    CurSlot = SlotOfPointer(X);
    const float value = ValueOfPointer(Y);
    CurValue = waves::TFloat4{{value, value, value, value}};
    FEngine.SetSpectrum(CurSlot, value);
    SetStatus(DrawingText(CurSlot, value));
    DrawPointerColumn(X, Y);
    // A fast pointer skips slots: fill the gap with a straight line.
    if (CurSlot < PrevSlot) {
      const float from = FEngine.SpectrumValue(CurSlot);
      const float slope = (from - FEngine.SpectrumValue(PrevSlot)) / static_cast<float>(CurSlot - PrevSlot);
      for (int s = CurSlot + 1; s <= PrevSlot - 1; ++s)
        FEngine.SetSpectrum(s, from + static_cast<float>(s - CurSlot) * slope);
      RedrawColumns(X + 1, ColumnOfSlot(PrevSlot));
    } else if (CurSlot > PrevSlot) {
      const float from = FEngine.SpectrumValue(PrevSlot);
      const float slope = (from - FEngine.SpectrumValue(CurSlot)) / static_cast<float>(PrevSlot - CurSlot);
      for (int s = PrevSlot + 1; s <= CurSlot - 1; ++s)
        FEngine.SetSpectrum(s, from + static_cast<float>(s - PrevSlot) * slope);
      RedrawColumns(ColumnOfSlot(PrevSlot), X - 1);
    }
    PrevValue = CurValue;
    PrevSlot = CurSlot;
  } else if (MainFreqMode) {
    X = std::clamp(X, 0, W - 1);
    FEngine.SetMainSlot(SlotOfPointer(X));
    SetStatus(QStringLiteral("Main frequency at: ") + Fmt2(waves::SlotFrequency[FEngine.MainSlot()]) +
              QStringLiteral("Hz"));
    Repaint();
  }
}

void TFormInstrument::FormMouseUp(int, int) {
  if (!Dragging) return;
  Dragging = false;
  Repaint();
}

// ---- Tools ---------------------------------------------------------------

void TFormInstrument::LeaveEditModes() {
  if (DrawMode) {
    DrawMode = false;
    PanelDrawTool->SetBevelOuter(bvSpace);
    FEngine.AudioStop();
  }
  if (MainFreqMode) {
    MainFreqMode = false;
    PanelBaseFreq->SetBevelOuter(bvSpace);
  }
}

void TFormInstrument::btnDrawToolClick() {
  if (IsPlaying && PausePlaying) PausePlaying();
  if (DrawMode) {
    DrawMode = false;
    PanelDrawTool->SetBevelOuter(bvSpace);
    SetStatus(QStringLiteral("Instrument drawing is finallized."));
    FEngine.AudioStop();
  } else {
    DrawMode = true;
    // The static stream sounds the spectrum at its own slot frequencies, so
    // every stroke is heard at once.
    const bool sounding = FEngine.AudioStart(false);
    PanelDrawTool->SetBevelOuter(bvLowered);
    QString text = QStringLiteral("Please draw the instrument volumes for each frequency.");
    // Drawing works without sound, but the player must not wait for it.
    if (!sounding) text += QStringLiteral(" No sound output device could be opened.");
    SetStatus(text);
    if (MainFreqMode) {
      MainFreqMode = false;
      PanelBaseFreq->SetBevelOuter(bvSpace);
    }
  }
}

void TFormInstrument::btnDrawToolDblClick() {
  FEngine.ClearSpectrum();
  SetStatus(QStringLiteral("Instrument has been cleared."));
  Repaint();
}

void TFormInstrument::btnBaseFreqClick() {
  if (IsPlaying && PausePlaying) PausePlaying();
  if (MainFreqMode) {
    MainFreqMode = false;
    PanelBaseFreq->SetBevelOuter(bvSpace);
    SetStatus(QStringLiteral("Instrument frequency selection is finallized. Main frequency at: ") +
              Fmt2(waves::SlotFrequency[FEngine.MainSlot()]) + QStringLiteral("Hz"));
  } else {
    MainFreqMode = true;
    PanelBaseFreq->SetBevelOuter(bvLowered);
    SetStatus(QStringLiteral("Please point to the instrument main frequency."));
    if (DrawMode) {
      DrawMode = false;
      FEngine.AudioStop();
      PanelDrawTool->SetBevelOuter(bvSpace);
    }
  }
}

void TFormInstrument::btnMidiClick() {
  LeaveEditModes();
  PanelMidi->SetBevelOuter(PanelMidi->BevelOuter() == bvLowered ? bvSpace : bvLowered);
}

// ---- Files ---------------------------------------------------------------

QString TFormInstrument::OpenDialogStartDir() const {
  // Until the player has a folder of their own, the bundled instruments.
  if (!QDir(platform::HarmovenSynthFolder()).exists() && !FBundledDir.isEmpty()) return FBundledDir;
  return DialogInitialDir();
}

QString TFormInstrument::RunDialog(QFileDialog& Dialog) {
  Dialog.setDirectory(OpenDialog1.Made() && &Dialog == OpenDialog1.Get() ? OpenDialogStartDir() : DialogInitialDir());
  if (ExecuteDialog) return ExecuteDialog(Dialog);
  if (Dialog.exec() != QDialog::Accepted) return QString();
  const QStringList files = Dialog.selectedFiles();
  return files.isEmpty() ? QString() : QDir::toNativeSeparators(files.first());
}

void TFormInstrument::btnImportClick() {
  LeaveEditModes();
  const QString fileName = RunDialog(*OpenDialog1);
  if (fileName.isEmpty()) return;
  ImportFile(fileName);
}

bool TFormInstrument::ImportFile(const QString& fileName) {
  const QString extension = LowerExtension(QDir::fromNativeSeparators(fileName));
  if (extension == QLatin1String(".wav")) return ImportWave(fileName);
  if (extension == QLatin1String(".hmv")) {
    if (!instrument::LoadInstrument(EncodedName(fileName), FEngine)) return false;
    Repaint();
    SetStatus(QStringLiteral("Instrument ") + fileName + QStringLiteral(" loaded"));
    return true;
  }
  waves::ShowMessage("Incompatible file extension. Only wav and hmv files can be imported!");
  return false;
}

bool TFormInstrument::ImportWave(const QString& FileName) {
  // The longest sample (655360 frames) loads and analyses in well under a
  // tenth of a second, so the window does this in line.
  waves::TSampleAnalysis analysis;
  if (analysis.LoadWaveSample(EncodedName(FileName))) {
    // Built aside and then stored slot by slot, so a render running meanwhile
    // never reads a half-summed slot.
    float spectrum[waves::SlotCount];
    int32_t mainSlot = 0;
    analysis.AnalyseSample(settings::NoiseThreshold(), spectrum, mainSlot);
    for (int s = 0; s < waves::SlotCount; ++s) FEngine.SetSpectrum(s, spectrum[s]);
    FEngine.SetMainSlot(mainSlot);
    SetStatus(QStringLiteral("Wave file ") + FileName + QStringLiteral(" imported. Main frequency at: ") +
              Fmt2(waves::SlotFrequency[FEngine.MainSlot()]) + QStringLiteral("Hz"));
    Repaint();
    return true;
  }
  waves::ShowMessage("Could not import file!");
  Repaint();
  return false;
}

void TFormInstrument::btnSaveClick() {
  LeaveEditModes();
  const QString fileName = RunDialog(*SaveDialog1);
  if (fileName.isEmpty()) return;
  instrument::SaveInstrument(EncodedName(fileName), FEngine);
}

QString TFormInstrument::DialogInitialDir() const { return platform::DialogStartFolder(); }
