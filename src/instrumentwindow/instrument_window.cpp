/*
 * Shows an instrument's spectrum as a bar chart and lets the player draw it, pick its main
 * frequency, load, import, save, undo and compare. Edits by mouse, keyboard or screen reader go
 * into the one instrument model, followed by a repaint and a step in the history. During a drag a
 * record of the stroke, one entry per pixel column, is painted over the chart; the release clears
 * it and records the step. The two tools exclude each other, and opening or saving a file leaves
 * both.
 */
#include "instrumentwindow/instrument_window.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "engine/analysis.h"
#include "engine/tables.h"
#include "instrument/instrument_file.h"
#include "instrument/instrument_model.h"
#include "instrument/wave_import.h"
#include "platform/qt_shell.h"
#include "settings/settings_store.h"
#include "tuning/tuning.h"
#include "widgets/message_box.h"
#include "widgets/number_text.h"
#include "widgets/save_dialog.h"
#include "widgets/widgets.h"
#include "widgets/window_fit.h"

// The toolbar's pictures live in this library; a static library's resources
// are linked in only when named.
static void LoadInstrumentWindowPictures() { Q_INIT_RESOURCE(instrument_window); }

namespace instrumentwindow {


namespace {

constexpr int DesignWidth = 1300;
constexpr int DesignHeight = 651;
constexpr int ToolbarHeight = 70;
constexpr int StatusBarHeight = 36;
constexpr int ButtonWidth = 64;
constexpr int FrameSize = 68;
// The first column stands for slot 0 and the last for LastSlot, so the geometry scales by LastSlot
// and not by the slot count.
constexpr int LastSlot = waves::SlotCount - 1;

// FStrokeColumns entries that are not a pointer row.
constexpr int NoStroke = -1;
// Pointer rows are clamped to 0 or more before they are stored, so a negative entry cannot be
// taken for one. This entry has the column drawn from the model at paint time instead of from the
// pointer's row.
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
  // Tested first, because clamp passes a NaN through and casting one to int is undefined.
  if (std::isnan(v)) return 0;
  // One thousand million fits a 32-bit int, so the cast below cannot overflow.
  v = std::clamp(v, -1.0e9, 1.0e9);
  return static_cast<int>(std::nearbyint(v));
}

// The extension from the last dot of the file's name, the dot included, in
// lower case; empty when the name has no dot.
QString LowerExtension(const QString& FileName) {
  // With no slash lastIndexOf gives -1 and the name starts at 0. A dot in a folder's name lies
  // before nameStart and does not count: /a.b/tone has no extension, /a.b/tone.HMV gives .hmv.
  // Backslashes are not looked for, so ImportFile converts native separators first.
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
  // One ring per pixel of bevel, each a pixel further in. The shadow lines stop a pixel short,
  // which leaves the top-right and bottom-left corners to the light lines; no pixel gets both
  // translucent colours.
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

// ---- The spectrum for the keyboard and screen readers --------------------

namespace {

// One partial: named by its frequency, its level the value.
class TPartialAccessible final : public QAccessibleInterface, public QAccessibleValueInterface {
 public:
  TPartialAccessible(TSpectrumView* View, int Slot) : FView(View), FSlot(Slot) {}
  // The QPointer turns null when the view is destroyed, so a screen reader that still holds this
  // partial finds it invalid instead of reaching a dead view.
  bool isValid() const override { return FView != nullptr; }
  // No QObject stands behind a partial; its slot number alone tells it apart. That is why the
  // chart has to register it with Qt by hand.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return FView ? FView->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(FView); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QString text(QAccessible::Text Kind) const override {
    TInstrumentWindow* w = FView->Window();
    switch (Kind) {
      case QAccessible::Name: return w->PartialText(FSlot);
      case QAccessible::Value: return Fmt3(w->Instrument().SpectrumValue(FSlot));
      case QAccessible::Description: return QStringLiteral("Partial; Up and Down change its level");
      default: return QString();
    }
  }
  void setText(QAccessible::Text, const QString&) override {}
  // A strip one pixel wide and as high as the chart, in screen coordinates as Qt expects. In a
  // narrow window several partials can share the same strip.
  QRect rect() const override {
    TInstrumentWindow* w = FView->Window();
    const int x = w->ColumnOfSlot(FSlot);
    return QRect(w->mapToGlobal(QPoint(x, w->Top0())), QSize(1, w->Bottom() - w->Top0()));
  }
  QAccessible::Role role() const override { return QAccessible::Slider; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.focusable = true;
    s.focused = FView->hasFocus() && FView->Window()->Cursor() == FSlot;
    return s;
  }
  // The value interface is a second base class with an address of its own, so Qt can reach it only
  // through this cast.
  void* interface_cast(QAccessible::InterfaceType Type) override {
    return Type == QAccessible::ValueInterface ? static_cast<QAccessibleValueInterface*>(this) : nullptr;
  }
  QVariant currentValue() const override { return FView->Window()->Instrument().SpectrumValue(FSlot); }
  // Goes through SetPartial, so a level set by a screen reader is clamped to 0..1, heard and
  // recorded for undo like one set from the keyboard.
  void setCurrentValue(const QVariant& Value) override {
    FView->Window()->SetPartial(FSlot, static_cast<float>(std::clamp(Value.toDouble(), 0.0, 1.0)));
  }
  QVariant maximumValue() const override { return 1.0; }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return 0.01; }
  int Slot() const { return FSlot; }

 private:
  QPointer<TSpectrumView> FView;
  int FSlot;
};

// The chart: its children the partials that sound, low to high.
class TSpectrumAccessible final : public QAccessibleWidget {
 public:
  explicit TSpectrumAccessible(TSpectrumView* View) : QAccessibleWidget(View, QAccessible::Chart) {}
  // The partials' interfaces are not children Qt would clean up with the view, so they are deleted
  // here by their ids.
  ~TSpectrumAccessible() override {
    for (const auto& [slot, id] : FPartials) QAccessible::deleteAccessibleInterface(id);
  }
  // Counted afresh from the spectrum at each call. Drawing or removing a partial shifts the
  // indexes after it, so an index holds only until the next edit.
  int childCount() const override { return static_cast<int>(View()->Window()->Partials().size()); }
  QAccessibleInterface* child(int Index) const override {
    const std::vector<int> partials = View()->Window()->Partials();
    if (Index < 0 || Index >= static_cast<int>(partials.size())) return nullptr;
    return Partial(partials[static_cast<std::size_t>(Index)]);
  }
  // A partial silenced since its interface was made still has a valid object but no place in the
  // list, and gives -1.
  int indexOfChild(const QAccessibleInterface* Child) const override {
    const auto* p = dynamic_cast<const TPartialAccessible*>(Child);
    if (!p) return -1;
    const std::vector<int> partials = View()->Window()->Partials();
    const auto at = std::find(partials.begin(), partials.end(), p->Slot());
    return at == partials.end() ? -1 : static_cast<int>(at - partials.begin());
  }
  // On a silent oscillator there is no child to name, so the answer is null; CursorMoved relies on
  // that to announce the chart's value instead.
  QAccessibleInterface* focusChild() const override {
    if (!View()->hasFocus()) return nullptr;
    const int cursor = View()->Window()->Cursor();
    return View()->Window()->Instrument().SpectrumValue(cursor) != 0.0f ? Partial(cursor) : nullptr;
  }
  QString text(QAccessible::Text Kind) const override {
    TInstrumentWindow* w = View()->Window();
    switch (Kind) {
      case QAccessible::Name: return QStringLiteral("Spectrum");
      case QAccessible::Value:
        return QString::number(w->Partials().size()) + QStringLiteral(" partials; main frequency at ") +
               Fmt2(waves::SlotFrequency[w->Instrument().MainSlot()]) + QStringLiteral(" Hz; at the cursor ") +
               w->PartialText(w->Cursor()) + QStringLiteral(", level ") +
               Fmt3(w->Instrument().SpectrumValue(w->Cursor()));
      case QAccessible::Description:
        return QStringLiteral(
            "Left and Right: the next partial (with Ctrl: the next oscillator). Up and Down, Page Up and Page "
            "Down: its level. Shift with Left and Right: move it. Insert: a new partial. Delete: none. M: the "
            "main frequency.");
      default: return QAccessibleWidget::text(Kind);
    }
  }
  // The interface of the partial at Slot, made once.
  QAccessibleInterface* Partial(int Slot) const {
    // Cached by slot and not by index, since indexes shift as partials come and go. An entry
    // outlives its partial's silence and serves again when the partial returns, so there is at
    // most one per slot.
    if (const auto at = FPartials.find(Slot); at != FPartials.end())
      return QAccessible::accessibleInterface(at->second);
    auto* made = new TPartialAccessible(View(), Slot);
    // Registering hands the object over to Qt; the map keeps only the id by which it is found
    // again.
    FPartials[Slot] = QAccessible::registerAccessibleInterface(made);
    return made;
  }

 private:
  TSpectrumView* View() const { return static_cast<TSpectrumView*>(widget()); }
  mutable std::map<int, QAccessible::Id> FPartials;
};

// Qt asks its factories about objects of other kinds too; a null answer sends it on to the next
// factory.
QAccessibleInterface* SpectrumAccessible(const QString&, QObject* Object) {
  if (auto* view = dynamic_cast<TSpectrumView*>(Object)) return new TSpectrumAccessible(view);
  return nullptr;
}

}  // namespace

TSpectrumView::TSpectrumView(TInstrumentWindow* Window) : QWidget(Window), FWindow(Window) {
  // A static's initialiser runs once however many views are made, so the factory is installed a
  // single time.
  static const bool installed = [] {
    QAccessible::installFactory(SpectrumAccessible);
    return true;
  }();
  (void)installed;
  // The mouse draws on the window below; the keys come here.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::TabFocus);
  setAccessibleName(QStringLiteral("Spectrum"));
}

void TSpectrumView::keyPressEvent(QKeyEvent* event) {
  // An ignored key event travels on to the parent window, so keys the chart has no use for still
  // work there.
  if (!FWindow->SpectrumKey(event->key(), event->modifiers())) event->ignore();
}

// The window paints the cursor line, not this view, so it is the window that must repaint when the
// focus comes or goes.
void TSpectrumView::focusInEvent(QFocusEvent*) { FWindow->update(); }

void TSpectrumView::focusOutEvent(QFocusEvent*) { FWindow->update(); }

// ---- The window ----------------------------------------------------------

TInstrumentWindow::TInstrumentWindow(instrument::TInstrumentModel& Instrument, settings::TSettings& Settings,
                                     QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      FInstrument(Instrument),
      FSettings(Settings) {
  // Comes before the buttons, whose pictures are in these resources.
  LoadInstrumentWindowPictures();
  setWindowTitle(QStringLiteral("Instrument"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, White);
  setPalette(pal);
  windowfit::SetDesignMinimum(*this, QSize(640, 480));
  setMaximumSize(16000, 16000);
  resize(DesignWidth, DesignHeight);

  Toolbar = new TPanel(this);
  OpenButton = new TImageButton(Toolbar, QStringLiteral(":/instrument/import.svg"),
                                QStringLiteral("Load Instrument or Import Wav file"));
  SaveButton = new TImageButton(Toolbar, QStringLiteral(":/instrument/save.svg"), QStringLiteral("Save Instrument"));
  DrawFrame = new TFramePanel(Toolbar);
  DrawButton = new TImageButton(DrawFrame, QStringLiteral(":/instrument/draw.svg"),
                                QStringLiteral("Draw Frequencies Tool, Double Click to Clear"));
  MainFrequencyFrame = new TFramePanel(Toolbar);
  MainFrequencyButton = new TImageButton(MainFrequencyFrame, QStringLiteral(":/instrument/basefreq.svg"),
                                         QStringLiteral("Select Instrument Main Frequency"));

  UndoButton = new TImageButton(Toolbar, QStringLiteral(":/instrument/undo.svg"), QStringLiteral("Undo (Ctrl+Z)"));
  RedoButton =
      new TImageButton(Toolbar, QStringLiteral(":/instrument/redo.svg"), QStringLiteral("Redo (Ctrl+Shift+Z)"));
  CompareButton = new TImageButton(Toolbar, QStringLiteral(":/instrument/compare.svg"),
                                   QStringLiteral("A/B: Compare with the Instrument Last Loaded or Saved"));

  // The tools stand for a state: on while drawn pressed in.
  DrawButton->SetCheckable(true);
  MainFrequencyButton->SetCheckable(true);
  CompareButton->SetCheckable(true);
  ClipLabel = new QLabel(QStringLiteral(" The sound clips: lower the volume "), Toolbar);
  ClipLabel->setAutoFillBackground(true);
  {
    QPalette clip = ClipLabel->palette();
    clip.setColor(QPalette::Window, QColor(200, 0, 0));
    clip.setColor(QPalette::WindowText, Qt::white);
    ClipLabel->setPalette(clip);
    QFont bold = ClipLabel->font();
    bold.setBold(true);
    ClipLabel->setFont(bold);
  }
  ClipLabel->setToolTip(QStringLiteral("The drawn instrument is louder than the output can play: lower the volume "
                                       "in the main window, or the partials"));
  // Hidden explicitly, as a child widget would otherwise appear together with its window.
  // WatchClipping shows it while the draw tool is on.
  ClipLabel->hide();

  const int buttonTop = (ToolbarHeight - OpenButton->height()) / 2;
  const int frameTop = (ToolbarHeight - FrameSize) / 2;
  OpenButton->move(0, buttonTop);
  SaveButton->move(ButtonWidth, buttonTop);
  TFramePanel* const frames[] = {DrawFrame, MainFrequencyFrame};
  TImageButton* const framed[] = {DrawButton, MainFrequencyButton};
  for (int i = 0; i < 2; ++i) {
    // The frames stand edge to edge right of the two file buttons, at x = 128 and 196, one pixel
    // below the toolbar's top. Each button is inset by the bevel on all four sides, so the bevel
    // stays visible around it.
    frames[i]->setGeometry(2 * ButtonWidth + i * FrameSize, frameTop, FrameSize, FrameSize);
    framed[i]->setGeometry(TFramePanel::BevelWidth, TFramePanel::BevelWidth, FrameSize - 2 * TFramePanel::BevelWidth,
                           FrameSize - 2 * TFramePanel::BevelWidth);
  }

  // Apart from the tools, a gap, then the history's three.
  const int historyLeft = 2 * ButtonWidth + 2 * FrameSize + 24;
  // historyLeft is 128 + 136 + 24 = 288, which puts Undo at 288, Redo at 352 and, with 8 pixels
  // more, Compare at 424.
  UndoButton->move(historyLeft, buttonTop);
  RedoButton->move(historyLeft + ButtonWidth, buttonTop);
  CompareButton->move(historyLeft + 2 * ButtonWidth + 8, buttonTop);

  Spectrum = new TSpectrumView(this);
  setTabOrder(CompareButton, Spectrum);
  FCursor = FInstrument.MainSlot();
  FClipWatch = new QTimer(this);
  // WatchClipping starts and stops this timer. Its hold of ten ticks lasts one second only at this
  // interval, so the two numbers belong together.
  FClipWatch->setInterval(100);
  QObject::connect(FClipWatch, &QTimer::timeout, this, [this] { WatchClipping(); });

  StatusBar = new TStatusBar(this);
  QFont statusFont = StatusBar->font();
  statusFont.setPixelSize(15);
  StatusBar->setFont(statusFont);
  StatusBar->SetSimpleText(QString::fromLatin1(StartText));
  FStrokeColumns.assign(static_cast<std::size_t>(width()), NoStroke);
  // Each dialog opens in DialogInitialDir() or OpenDialogStartDir()
  // (RunDialog); they are made on first use.
  FBundledDir = platform::BundledInstrumentsFolder();

  OpenDialog.Define(this, QStringLiteral("Open hmv file or import wav file."), [this](QFileDialog& d) {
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
  SaveDialog.Define(
      this, QStringLiteral("Save Harmoven Synth instrument."),
      [](QFileDialog& d) {
        d.setDefaultSuffix(QStringLiteral("hmv"));
        d.setNameFilter(QStringLiteral("Harmoven Synth files (*.hmv)"));
        d.setViewMode(QFileDialog::Detail);
        d.setSizeGripEnabled(true);
      },
      [](QWidget* parent, const QString& caption) { return new TSaveDialog(parent, caption); });

  // The resize above brings no event while the window is hidden, so the controls are placed by
  // hand, once all of them exist.
  ArrangeControls();

  OpenButton->OnClick = [this] { OpenFile(); };
  SaveButton->OnClick = [this] { SaveFile(); };
  DrawButton->OnClick = [this] { ToggleDrawTool(); };
  DrawButton->OnDblClick = [this] { ClearSpectrum(); };
  MainFrequencyButton->OnClick = [this] { ToggleMainFrequencyTool(); };
  UndoButton->OnClick = [this] { Undo(); };
  RedoButton->OnClick = [this] { Redo(); };
  CompareButton->OnClick = [this] { ToggleCompare(); };
  auto* undo = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), this);
  connect(undo, &QShortcut::activated, this, [this] { Undo(); });
  auto* redo = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), this);
  connect(redo, &QShortcut::activated, this, [this] { Redo(); });
  // And the desktop's own redo keys (Ctrl+Y on some).
  for (const QKeySequence& keys : QKeySequence::keyBindings(QKeySequence::Redo)) {
    // Already covered by the shortcut above. Two shortcuts on the same keys are ambiguous to Qt,
    // and then neither of them would redo.
    if (keys == redo->key()) continue;
    auto* custom = new QShortcut(keys, this);
    connect(custom, &QShortcut::activated, this, [this] { Redo(); });
  }
  // The history starts from the instrument as the window finds it, so the first change can be
  // undone back to it. UpdateHistoryButtons and RecordStep use it without a null check, so it has
  // to exist before either runs.
  FHistory = std::make_unique<instrument::TSpectrumHistory>(CurrentState());
  UpdateHistoryButtons();
}

TInstrumentWindow::~TInstrumentWindow() = default;

// When a Messages callback is set it gets the text, with the detail on a line of its own, and no
// message box is shown.
void TInstrumentWindow::Tell(const QString& Text, const QString& Detail) {
  if (Messages)
    Messages(Detail.isEmpty() ? Text : Text + QStringLiteral("\n") + Detail);
  else
    ShowMessageBox(this, Text, Detail);
}

void TInstrumentWindow::ArrangeControls() {
  Toolbar->setGeometry(0, 0, width(), ToolbarHeight);
  StatusBar->setGeometry(0, height() - StatusBarHeight, width(), StatusBarHeight);
  // At least one pixel high, also when the window is lower than the two bars together.
  Spectrum->setGeometry(0, ToolbarHeight, width(), std::max(1, height() - StatusBarHeight - ToolbarHeight));
  // The clip mark at the right of the toolbar; below the tools when narrow.
  const QSize mark = ClipLabel->sizeHint();
  const int after = CompareButton->geometry().right() + 16;
  // The mark stands beside the buttons only if 8 pixels stay free at its right and it starts clear
  // of the compare button. In a window 1300 wide a mark of 280 would start at 1012. Otherwise it
  // drops to the toolbar's lower edge, and max keeps its left end in view.
  if (width() - 8 - mark.width() >= after)
    ClipLabel->setGeometry(width() - 8 - mark.width(), (ToolbarHeight - mark.height()) / 2, mark.width(), mark.height());
  else
    ClipLabel->setGeometry(std::max(0, width() - 8 - mark.width()), ToolbarHeight - mark.height(), mark.width(),
                           mark.height());
}

void TInstrumentWindow::SetStatus(const QString& Text) { StatusBar->SetSimpleText(Text); }

// ---- Geometry ------------------------------------------------------------

int TInstrumentWindow::Top0() const { return Toolbar->height(); }

// The first row below the chart, so the bars end at Bottom() - 1. It is read from the placed
// status bar, so it is right only once ArrangeControls has run for the current size.
int TInstrumentWindow::Bottom() const { return StatusBar->y(); }

// Spreads the slots over the columns with both ends exact. In a window 1300 wide X = 650 gives 650
// x 4095 / 1299, about 2049.08, so slot 2049. Nothing is clamped here: an X outside the window
// would give a slot outside the bank, so callers clamp it first.
int TInstrumentWindow::SlotOfPointer(int X) const {
  const int64_t product = static_cast<int64_t>(X) * LastSlot;
  return static_cast<int>(std::nearbyint(static_cast<double>(product) / static_cast<double>(ClientW() - 1)));
}

// The chart's top row gives 1 and its last row 0. With the chart from row 70 to 614, row 342 gives
// 272 / 544 = 0.5. Rows above the chart give more than 1: row 0 gives 614 / 544, about 1.13.
float TInstrumentWindow::ValueOfPointer(int Y) const {
  const int bottom = Bottom();
  return static_cast<float>(static_cast<double>(bottom - 1 - Y) / static_cast<double>(bottom - 1 - Top0()));
}

// Slots per column: 4095 / 1299, about 3.15, at the design width, and below 1 in a window wider
// than the bank.
float TInstrumentWindow::ColumnStep() const {
  return static_cast<float>(static_cast<double>(LastSlot) / static_cast<double>(ClientW() - 1));
}

int TInstrumentWindow::SlotOfColumn(int x, float Step) const {
  const float product = static_cast<float>(x) * Step;
  // A window wider than the bank has more columns than slots; the last
  // column's product may round just past the last slot.
  return std::clamp(RoundToInt(product), 0, LastSlot);
}

// Undoes SlotOfColumn only up to rounding. At 1300 wide, slots 2048 and 2049 both fall on column
// 650, and that column leads back to 2049 alone.
int TInstrumentWindow::ColumnOfSlot(int s) const {
  const double column = static_cast<double>(static_cast<int64_t>(ClientW() - 1) * s) * (1.0 / LastSlot);
  return RoundToInt(column);
}

// A level of 1 fills the chart. Over 545 rows 0.5 gives 272.5, which rounds to the even 272, and a
// level below about 0.0009 gives 0 rows and so no bar.
int TInstrumentWindow::BarHeight(float Amplitude) const {
  const float product = static_cast<float>(Bottom() - Top0()) * Amplitude;
  return RoundToInt(product);
}

// One column holds several slots when the window is narrower than the bank:
// a column whose own slot is silent shows the next non-silent one of up to
// three following slots that it covers.
int TInstrumentWindow::LookAheadHeight(int s, float Step) const {
  // The test is on the height and not on the level, so a slot too quiet for one pixel is passed
  // over as well. At a step of 3.15 all three following slots may be tried; the first with a bar
  // wins, even if a later one is taller.
  int h = BarHeight(FInstrument.SpectrumValue(s));
  if (h == 0 && Step > 1.0f && s + 1 <= LastSlot) h = BarHeight(FInstrument.SpectrumValue(s + 1));
  if (h == 0 && Step > 2.0f && s + 2 <= LastSlot) h = BarHeight(FInstrument.SpectrumValue(s + 2));
  if (h == 0 && Step > 3.0f && s + 3 <= LastSlot) h = BarHeight(FInstrument.SpectrumValue(s + 3));
  return h;
}

// ---- Painting ------------------------------------------------------------

// The bar of height h at column x: the rows Bottom - h .. Bottom - 1.
void TInstrumentWindow::DrawColumn(QPainter& Canvas, int x, int bottom, int h, const QColor& Pen) const {
  if (h <= 0) return;
  // A level above 1 makes a bar taller than the chart. Its top stops at row 0, and the toolbar, a
  // child widget, covers what lies above the chart.
  const int top = std::max(bottom - h, 0);
  Canvas.fillRect(x, top, 1, bottom - top, Pen);
}

void TInstrumentWindow::PaintColumns(QPainter& Canvas, int x0, int x1) {
  const int bottom = Bottom();
  const float step = ColumnStep();
  const int mainSlot = FInstrument.MainSlot();
  bool marker = false;
  for (int x = x0; x <= x1; ++x) {
    const int s = SlotOfColumn(x, step);
    QColor pen = Green;
    bool isMarker = false;
    // The first column at or past the main slot is the marker, because a column need not land on
    // that slot itself. At a step of 3.15 columns 0, 1 and 2 stand for slots 0, 3 and 6, so a main
    // slot of 4 turns column 2 red. The flag keeps the columns after it green.
    if (s >= mainSlot && !marker) {
      pen = Red;
      marker = true;
      isMarker = true;
    }
    // Only columns the paint event exposes are drawn; the marker still
    // counts from x0.
    if (x < FPaintLeft || x > FPaintRight) continue;
    int h = LookAheadHeight(s, step);
    // In a narrow window the column's own slot may be another than the main
    // one: the red column is as tall as the main frequency's bar at least.
    if (isMarker) h = std::max(h, BarHeight(FInstrument.SpectrumValue(mainSlot)));
    DrawColumn(Canvas, x, bottom, h, pen);
  }
}

// Has a range of columns drawn from the model again while the stroke goes on, and repaints only
// that strip. The range may reach outside the window or be empty: it is clipped first, and nothing
// happens when no column is left.
void TInstrumentWindow::RedrawColumns(int x0, int x1) {
  MatchStrokeColumns();
  x0 = std::max(x0, 0);
  x1 = std::min(x1, ClientW() - 1);
  if (x0 > x1) return;
  for (int x = x0; x <= x1; ++x) FStrokeColumns[x] = StrokeRedrawn;
  const int top0 = Top0();
  update(x0, top0, x1 - x0 + 1, Bottom() - top0);
}

// Keeps the pointer's row, so the bar ends right under the pointer. A height taken back from the
// model can be a row off: row 342 stores 0.5, whose bar of 272 rows starts at row 343. X is used
// as an index and must already be clamped to the window.
void TInstrumentWindow::DrawPointerColumn(int X, int Y) {
  MatchStrokeColumns();
  FStrokeColumns[X] = Y;
  update(X, 0, 1, Bottom());
}

// A hidden window gets its resize event only when shown; the columns follow
// the width at once.
void TInstrumentWindow::MatchStrokeColumns() {
  // Both functions that write stroke columns call this first, so their indexes fit the current
  // width. After a change of width the old entries are dropped, since a column then stands for
  // other slots.
  if (FStrokeColumns.size() != static_cast<std::size_t>(ClientW()))
    FStrokeColumns.assign(static_cast<std::size_t>(ClientW()), NoStroke);
}

// Forgets the stroke's columns, so the next paint shows the whole chart from the model. update
// only schedules that paint; several calls in a row still lead to one.
void TInstrumentWindow::Repaint() {
  std::fill(FStrokeColumns.begin(), FStrokeColumns.end(), NoStroke);
  update();
}

void TInstrumentWindow::PaintChart(QPainter& Canvas) {
  const int W = ClientW();
  // The whole width is walked even when a small strip is exposed, because the search for the red
  // marker has to start at column 0.
  PaintColumns(Canvas, 0, W - 1);
  // The columns the current stroke has drawn keep the stroke's picture until
  // the release repaints the whole chart.
  const int top0 = Top0();
  const int bottom = Bottom();
  const float step = ColumnStep();
  const int mainSlot = FInstrument.MainSlot();
  // The record can still have another width than the window, and FPaintRight may be the largest
  // int, so the loop also stops at the record's end.
  const int last = std::min(FPaintRight, static_cast<int>(FStrokeColumns.size()) - 1);
  for (int x = std::max(FPaintLeft, 0); x <= last; ++x) {
    const int stroke = FStrokeColumns[x];
    if (stroke == NoStroke) continue;
    // Wipes the bar PaintColumns has just drawn here; without it a stroke that lowers a level
    // could leave the taller bar standing.
    Canvas.fillRect(x, top0, 1, bottom - top0, White);
    if (stroke == StrokeRedrawn) {
      // Next to the main slot one or two columns may turn red here; the full
      // paint after the stroke brings back the single marker.
      const int s = SlotOfColumn(x, step);
      // Red when the column's slot is less than one step from the main slot. With a step of 3.15
      // and main slot 4, the columns of slots 3 and 6 both qualify, at distances 1 and 2, while
      // that of slot 0, at distance 4, does not.
      const bool nearMain = step > std::fabs(static_cast<float>(s - mainSlot));
      DrawColumn(Canvas, x, bottom, LookAheadHeight(s, step), nearMain ? Red : Green);
    } else {
      // Green even on the main slot: the marker under the pointer returns with the repaint at the
      // release.
      Canvas.fillRect(x, stroke, 1, bottom - stroke, Green);
    }
  }
}

void TInstrumentWindow::paintEvent(QPaintEvent* event) {
  QPainter canvas(this);
  FPaintLeft = event->rect().left();
  FPaintRight = event->rect().right();
  PaintChart(canvas);
  // The keyboard's oscillator, while the chart has the focus.
  if (Spectrum->hasFocus()) {
    // The cursor is kept as a slot, so its line finds the right column again after a resize.
    const int x = ColumnOfSlot(FCursor);
    canvas.setPen(QPen(QColor(0, 70, 200), 1, Qt::DashLine));
    canvas.drawLine(x, Top0(), x, Bottom() - 1);
    canvas.fillRect(QRect(x - 4, Top0(), 9, 4), QColor(0, 70, 200));
  }
  // Painted from elsewhere (an image), every column is drawn.
  FPaintLeft = 0;
  FPaintRight = std::numeric_limits<int>::max();
}

void TInstrumentWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ArrangeControls();
  // Stroke pictures belong to the old geometry; the whole window repaints.
  FStrokeColumns.assign(static_cast<std::size_t>(width()), NoStroke);
}

// ---- Window and mouse ----------------------------------------------------

void TInstrumentWindow::closeEvent(QCloseEvent* event) {
  // Only hidden: a tool stays on, and the draw tool's preview keeps sounding.
  event->accept();
}

void TInstrumentWindow::mousePressEvent(QMouseEvent* event) {
  ChartPress(PixelOf(event->position().x()), PixelOf(event->position().y()));
}

void TInstrumentWindow::mouseMoveEvent(QMouseEvent* event) {
  ChartDrag(PixelOf(event->position().x()), PixelOf(event->position().y()));
}

void TInstrumentWindow::mouseReleaseEvent(QMouseEvent* event) {
  ChartRelease(PixelOf(event->position().x()), PixelOf(event->position().y()));
}

QString TInstrumentWindow::DrawingText(int Slot, float Value) const {
  return QStringLiteral("Freq: ") + Fmt2(waves::SlotFrequency[Slot]) + QStringLiteral("Hz  Volume: ") + Fmt3(Value);
}

void TInstrumentWindow::ChartPress(int X, int Y) {
  const int W = ClientW();
  // A press beyond the edge counts as one on the edge, which keeps the slot inside the bank and X
  // inside the stroke record.
  X = std::clamp(X, 0, W - 1);
  Y = std::clamp(Y, 0, Bottom() - 1);
  if (Drawing || PickingMainFrequency) FCursor = SlotOfPointer(X);
  if (Drawing) {
    PrevSlot = SlotOfPointer(X);
    const float value = ValueOfPointer(Y);
    PrevValue = waves::TFloat4{{value, value, value, value}};
    FInstrument.SetSpectrum(PrevSlot, value);
    SetStatus(DrawingText(PrevSlot, value));
    DrawPointerColumn(X, Y);
    // From here on moves belong to the stroke, and undo, redo, compare and the chart's keys wait
    // for the release. With no tool on, the flag stays false and the drag and release handlers
    // return at once.
    Dragging = true;
  } else if (PickingMainFrequency) {
    FInstrument.SetMainSlot(SlotOfPointer(X));
    SetStatus(QStringLiteral("Main frequency at: ") + Fmt2(waves::SlotFrequency[FInstrument.MainSlot()]) +
              QStringLiteral("Hz"));
    Dragging = true;
    Repaint();
  }
}

void TInstrumentWindow::ChartDrag(int X, int Y) {
  if (!Dragging) return;
  const int W = ClientW();
  if (Drawing) {
    X = std::clamp(X, 0, W - 1);
    Y = std::clamp(Y, 0, Bottom() - 1);
    CurSlot = SlotOfPointer(X);
    const float value = ValueOfPointer(Y);
    CurValue = waves::TFloat4{{value, value, value, value}};
    // The pointer's own slot is stored first, because the line below reads both of its ends back
    // from the model.
    FInstrument.SetSpectrum(CurSlot, value);
    SetStatus(DrawingText(CurSlot, value));
    DrawPointerColumn(X, Y);
    // A fast pointer skips slots: fill the gap with a straight line.
    if (CurSlot < PrevSlot) {
      // Both branches fill from the lower slot upward and leave the two ends as they are.
      // Neighbouring slots have nothing between them, and equal slots enter neither branch, so the
      // divisor is never zero.
      const float from = FInstrument.SpectrumValue(CurSlot);
      const float slope = (from - FInstrument.SpectrumValue(PrevSlot)) / static_cast<float>(CurSlot - PrevSlot);
      for (int s = CurSlot + 1; s <= PrevSlot - 1; ++s)
        FInstrument.SetSpectrum(s, from + static_cast<float>(s - CurSlot) * slope);
      // The strip includes the column where the pointer was before. Its stored pointer row gives
      // way to a drawing from the model, and only the present column keeps a pointer row.
      RedrawColumns(X + 1, ColumnOfSlot(PrevSlot));
    } else if (CurSlot > PrevSlot) {
      const float from = FInstrument.SpectrumValue(PrevSlot);
      // The change per slot. From slot 10 at 0.2 to slot 14 at 0.6 it is (0.2 - 0.6) / (10 - 14) =
      // 0.1, so slots 11, 12 and 13 get 0.3, 0.4 and 0.5.
      const float slope = (from - FInstrument.SpectrumValue(CurSlot)) / static_cast<float>(PrevSlot - CurSlot);
      for (int s = PrevSlot + 1; s <= CurSlot - 1; ++s)
        FInstrument.SetSpectrum(s, from + static_cast<float>(s - PrevSlot) * slope);
      RedrawColumns(ColumnOfSlot(PrevSlot), X - 1);
    }
    // The point reached is where the next piece of line starts; left unchanged, each piece would
    // be drawn from the first press again.
    PrevValue = CurValue;
    PrevSlot = CurSlot;
  } else if (PickingMainFrequency) {
    X = std::clamp(X, 0, W - 1);
    FInstrument.SetMainSlot(SlotOfPointer(X));
    SetStatus(QStringLiteral("Main frequency at: ") + Fmt2(waves::SlotFrequency[FInstrument.MainSlot()]) +
              QStringLiteral("Hz"));
    Repaint();
  }
}

void TInstrumentWindow::ChartRelease(int, int) {
  // A release that ends no stroke must not record a step.
  if (!Dragging) return;
  Dragging = false;
  Repaint();
  // A stroke, or a pick, is one step however long the drag.
  RecordStep();
}

// ---- Tools ---------------------------------------------------------------

void TInstrumentWindow::LeaveTools() {
  // Each tool is switched off only if it is on, so StopPreview is called only for a preview the
  // draw tool has asked for.
  if (Drawing) {
    Drawing = false;
    DrawFrame->SetBevelOuter(bvSpace);
    FInstrument.StopPreview();
  }
  if (PickingMainFrequency) {
    PickingMainFrequency = false;
    MainFrequencyFrame->SetBevelOuter(bvSpace);
  }
  DrawButton->SetChecked(false);
  MainFrequencyButton->SetChecked(false);
  // Needs Drawing already false: that makes it stop the timer and hide the mark.
  WatchClipping();
}

// Serves both as the timer's tick and as its switch. With the draw tool off it stops the timer,
// clears the count and hides the mark; with the tool on it starts the timer if need be and takes
// one look at the clip gain.
void TInstrumentWindow::WatchClipping() {
  if (!Drawing) {
    FClipWatch->stop();
    FClipTicks = 0;
    ClipLabel->hide();
    return;
  }
  if (!FClipWatch->isActive()) FClipWatch->start();
  // The drone clips block after block; the mark stays a second past the
  // last clip seen, so a passing peak is seen too.
  if (FInstrument.ClipGain() < FInstrument.MasterGain()) FClipTicks = 10;
  else if (FClipTicks > 0) --FClipTicks;
  // A clip sets the count to 10 and each tick of 100 ms without one takes 1 off, so the mark goes
  // on the tenth quiet tick.
  const bool clips = FClipTicks > 0;
  // Whether it is shown in this window, also while the window is closed
  // (the draw tool keeps sounding): the warning is right when it opens again.
  if (clips != ClipLabel->isVisibleTo(this)) {
    ClipLabel->setVisible(clips);
    // Screen readers are alerted when the mark appears, not on each tick while it stays.
    if (clips) {
      QAccessibleEvent shown(ClipLabel, QAccessible::Alert);
      QAccessible::updateAccessibility(&shown);
    }
  }
}

void TInstrumentWindow::ToggleDrawTool() {
  // The callback may be unset. It runs before the tool changes, so playing is paused before the
  // preview starts to sound.
  if (PausePlaying) PausePlaying();
  if (Drawing) {
    Drawing = false;
    DrawFrame->SetBevelOuter(bvSpace);
    DrawButton->SetChecked(false);
    SetStatus(QStringLiteral("Instrument drawing is finallized."));
    FInstrument.StopPreview();
    WatchClipping();
  } else {
    Drawing = true;
    // The preview sounds the spectrum at its own slot frequencies, so every
    // stroke is heard at once.
    const platform::TStatus sounding = FInstrument.StartPreview();
    DrawFrame->SetBevelOuter(bvLowered);
    DrawButton->SetChecked(true);
    // A clip from before the tool is not this sound's.
    FInstrument.SetClipGain(FInstrument.MasterGain());
    // Has to follow the reset above: an old clip gain below the master gain would put up the mark
    // at once.
    WatchClipping();
    QString text = QStringLiteral("Please draw the instrument volumes for each frequency.");
    // Drawing works without sound, but the player must not wait for it.
    if (!sounding)
      text += QStringLiteral(" No sound output device could be opened. ") + QString::fromStdString(sounding.Reason());
    SetStatus(text);
    // The main frequency tool has no sound to stop; its flag, its frame and its button are all
    // there is to take back.
    if (PickingMainFrequency) {
      PickingMainFrequency = false;
      MainFrequencyFrame->SetBevelOuter(bvSpace);
      MainFrequencyButton->SetChecked(false);
    }
  }
}

void TInstrumentWindow::ClearSpectrum() {
  FInstrument.ClearSpectrum();
  SetStatus(QStringLiteral("Instrument has been cleared."));
  Repaint();
  // Recorded as a step of its own, so a double click on the draw button can be undone.
  RecordStep();
}

void TInstrumentWindow::ToggleMainFrequencyTool() {
  if (PausePlaying) PausePlaying();
  if (PickingMainFrequency) {
    PickingMainFrequency = false;
    MainFrequencyFrame->SetBevelOuter(bvSpace);
    MainFrequencyButton->SetChecked(false);
    SetStatus(QStringLiteral("Instrument frequency selection is finallized. Main frequency at: ") +
              Fmt2(waves::SlotFrequency[FInstrument.MainSlot()]) + QStringLiteral("Hz"));
  } else {
    PickingMainFrequency = true;
    MainFrequencyFrame->SetBevelOuter(bvLowered);
    MainFrequencyButton->SetChecked(true);
    SetStatus(QStringLiteral("Please point to the instrument main frequency."));
    // Switches the draw tool off by hand instead of through LeaveTools, which would also switch
    // off the tool just chosen.
    if (Drawing) {
      Drawing = false;
      FInstrument.StopPreview();
      DrawFrame->SetBevelOuter(bvSpace);
      DrawButton->SetChecked(false);
      WatchClipping();
    }
  }
}

// ---- Files ---------------------------------------------------------------

QString TInstrumentWindow::OpenDialogStartDir() const {
  // Until the player has a folder of their own, the bundled instruments.
  if (!QDir(platform::HarmovenSynthFolder()).exists() && !FBundledDir.isEmpty()) return FBundledDir;
  return DialogInitialDir();
}

QString TInstrumentWindow::RunDialog(QFileDialog& Dialog) {
  // The open dialog is recognised by its address. Made() is asked first, so a save does not have
  // to touch an open dialog that was never used.
  Dialog.setDirectory(OpenDialog.Made() && &Dialog == OpenDialog.Get() ? OpenDialogStartDir() : DialogInitialDir());
  // A set callback answers in place of the dialog and its result is returned as it is. An empty
  // name means that nothing was chosen, and both callers then stop.
  if (ExecuteDialog) return ExecuteDialog(Dialog);
  if (Dialog.exec() != QDialog::Accepted) return QString();
  const QStringList files = Dialog.selectedFiles();
  return files.isEmpty() ? QString() : QDir::toNativeSeparators(files.first());
}

void TInstrumentWindow::OpenFile() {
  // The tools go off before the dialog appears and stay off when it is cancelled.
  LeaveTools();
  const QString fileName = RunDialog(*OpenDialog);
  if (fileName.isEmpty()) return;
  ImportFile(fileName);
}

// Chooses the reader by the extension alone, upper or lower case. The status is returned either
// way; Quiet only keeps the message from the player. A refused .hmv file leaves instrument, chart
// and history as they were, because LoadInstrument checks the whole file before it applies any of
// it.
platform::TStatus TInstrumentWindow::ImportFile(const QString& fileName, bool Quiet) {
  const QString extension = LowerExtension(QDir::fromNativeSeparators(fileName));
  platform::TStatus status;
  if (extension == QLatin1String(".wav")) {
    status = ImportWave(fileName);
  } else if (extension == QLatin1String(".hmv")) {
    status = instrument::LoadInstrument(EncodedName(fileName), FInstrument, FSettings);
    if (status) {
      // Held notes take the new instrument at once; the keyboard starts at
      // its main frequency.
      FInstrument.FollowSpectrum();
      FCursor = FInstrument.MainSlot();
      Repaint();
      SetStatus(QStringLiteral("Instrument ") + fileName + QStringLiteral(" loaded"));
      // Pushed before SetReference, so that A/B compares with the instrument just loaded and not
      // with the one before it.
      RecordStep();
      FHistory->SetReference();
      if (Loaded) Loaded(fileName);
    }
  } else {
    status = platform::TStatus::Failure("Incompatible file extension. Only wav and hmv files can be imported!");
  }
  if (!status && !Quiet) {
    // The message as it always read; the file's name below it unless it says it.
    const QString reason = QString::fromStdString(status.Reason());
    Tell(reason, reason.contains(fileName) ? QString() : FileDetail(fileName));
  }
  return status;
}

platform::TStatus TInstrumentWindow::ImportWave(const QString& FileName) {
  // The longest sample (655360 frames) loads and analyses in well under a
  // tenth of a second, so the window does this in line.
  waves::TSampleAnalysis analysis;
  const platform::TStatus loaded = instrument::LoadWaveSample(EncodedName(FileName), analysis);
  if (!loaded) {
    Repaint();
    // The analysis is local to this call and nothing has been stored in the instrument yet, so a
    // failed import leaves the sound unchanged.
    return platform::TStatus::Failure("Could not import file!\n" + loaded.Reason(), loaded.Code());
  }
  // Built aside and then stored slot by slot, so a render running meanwhile
  // never reads a half-summed slot.
  float spectrum[waves::SlotCount];
  int32_t mainSlot = 0;
  analysis.AnalyseSample(FSettings.NoiseThreshold(), spectrum, mainSlot);
  for (int s = 0; s < waves::SlotCount; ++s) FInstrument.SetSpectrum(s, spectrum[s]);
  FInstrument.SetMainSlot(mainSlot);
  // Comes after all slots and the main slot, since it sends held notes to the instrument as a
  // whole.
  FInstrument.FollowSpectrum();
  FCursor = mainSlot;
  SetStatus(QStringLiteral("Wave file ") + FileName + QStringLiteral(" imported. Main frequency at: ") +
            Fmt2(waves::SlotFrequency[FInstrument.MainSlot()]) + QStringLiteral("Hz"));
  Repaint();
  // SetReference is not called here as it is for an .hmv file: an imported recording counts as a
  // change, and A/B goes on comparing with the instrument last loaded or saved.
  RecordStep();
  return {};
}

void TInstrumentWindow::SaveFile() {
  LeaveTools();
  const QString fileName = RunDialog(*SaveDialog);
  if (fileName.isEmpty()) return;
  // Takes the instrument as the model holds it now, so while B is showing it is B that gets saved.
  if (const platform::TStatus saved = instrument::SaveInstrument(EncodedName(fileName), FInstrument, FSettings); !saved) {
    const QString reason = QString::fromStdString(saved.Reason());
    Tell(reason, reason.contains(fileName) ? QString() : FileDetail(fileName));
    return;
  }
  // A/B now compares with what was saved.
  FHistory->SetReference();
  UpdateHistoryButtons();
}

// ---- History -------------------------------------------------------------

instrument::TSpectrumState TInstrumentWindow::CurrentState() const {
  // Only the spectrum and the main slot are copied. The gain and the settings are not part of a
  // step, so undo and A/B leave them alone.
  instrument::TSpectrumState state;
  for (int s = 0; s < waves::SlotCount; ++s) state.Spectrum[static_cast<std::size_t>(s)] = FInstrument.SpectrumValue(s);
  state.MainSlot = FInstrument.MainSlot();
  return state;
}

// Puts a state from the history into the model and the chart without recording it; a step recorded
// here would turn each undo into a new change. The callers refresh the buttons themselves.
void TInstrumentWindow::ApplyState(const instrument::TSpectrumState& State) {
  for (int s = 0; s < waves::SlotCount; ++s) FInstrument.SetSpectrum(s, State.Spectrum[static_cast<std::size_t>(s)]);
  FInstrument.SetMainSlot(State.MainSlot);
  FInstrument.FollowSpectrum();
  Repaint();
}

// Takes the state from the model, so it has to be called after a change is complete; called
// earlier it would store the old instrument.
void TInstrumentWindow::RecordStep() {
  FHistory->Push(CurrentState());
  UpdateHistoryButtons();
}

void TInstrumentWindow::UpdateHistoryButtons() {
  const bool comparing = FHistory->ShowingReference();
  // From B, undo and redo go back to A's side.
  UndoButton->setEnabled(FHistory->CanUndo() || comparing);
  RedoButton->setEnabled(FHistory->CanRedo() || comparing);
  // The button follows the history and not its own clicks, so it also comes up when an undo or a
  // new step has left B.
  CompareButton->SetDown(comparing);
  CompareButton->SetChecked(comparing);
}

void TInstrumentWindow::Undo() {
  if (Dragging) return;  // a stroke finishes first
  // Null means there is nothing to go back to. The state belongs to the history, so it is applied
  // at once, before the history can change again.
  const instrument::TSpectrumState* state = FHistory->Undo();
  if (!state) return;
  ApplyState(*state);
  UpdateHistoryButtons();
  SetStatus(QStringLiteral("Undone. ") + QString::number(FHistory->UndoSteps()) +
            QStringLiteral(" more changes can be undone, ") + QString::number(FHistory->RedoSteps()) +
            QStringLiteral(" redone."));
}

void TInstrumentWindow::Redo() {
  if (Dragging) return;
  const instrument::TSpectrumState* state = FHistory->Redo();
  if (!state) return;
  ApplyState(*state);
  UpdateHistoryButtons();
  SetStatus(QStringLiteral("Redone. ") + QString::number(FHistory->UndoSteps()) +
            QStringLiteral(" changes can be undone, ") + QString::number(FHistory->RedoSteps()) +
            QStringLiteral(" redone."));
}

void TInstrumentWindow::ToggleCompare() {
  if (Dragging) return;
  // Flips the side and returns the state to show; ShowingReference below therefore already tells
  // the new side.
  ApplyState(FHistory->ToggleReference());
  UpdateHistoryButtons();
  SetStatus(FHistory->ShowingReference()
                ? QStringLiteral("B: the instrument as last loaded or saved. A/B again for your changes.")
                : QStringLiteral("A: the instrument with your changes."));
}

// Changes nothing in the model itself: the caller has done that, and here the result is drawn and
// becomes a step.
void TInstrumentWindow::SpectrumChanged() {
  Repaint();
  RecordStep();
}

void TInstrumentWindow::ResetHistory() {
  FHistory->Reset(CurrentState());
  UpdateHistoryButtons();
}

// Begins the history at Reference and adds the present instrument as a change after it, so the
// player can undo from the one to the other.
void TInstrumentWindow::ResetHistory(const instrument::TSpectrumState& Reference) {
  FHistory->Reset(Reference);
  FHistory->Push(CurrentState());
  UpdateHistoryButtons();
}

// Goes back from B to the player's own changes. On side A it returns at once, since toggling there
// would bring B up instead.
void TInstrumentWindow::ShowEdited() {
  if (!FHistory->ShowingReference()) return;
  ApplyState(FHistory->ToggleReference());
  UpdateHistoryButtons();
}

QString TInstrumentWindow::DialogInitialDir() const { return platform::DialogStartFolder(); }

// ---- The spectrum from the keyboard --------------------------------------

std::vector<int> TInstrumentWindow::Partials() const {
  std::vector<int> partials;
  // Going upward keeps the list sorted, which the binary searches in SpectrumKey depend on.
  for (int s = 0; s < waves::SlotCount; ++s)
    if (FInstrument.SpectrumValue(s) != 0.0f) partials.push_back(s);
  return partials;
}

QString TInstrumentWindow::PartialText(int Slot) const {
  return Fmt2(waves::SlotFrequency[Slot]) + QStringLiteral(" Hz") +
         (Slot == FInstrument.MainSlot() ? QStringLiteral(" (main frequency)") : QString());
}

void TInstrumentWindow::SetCursor(int Slot) {
  // A step past either end stays on the end slot: Ctrl and Left at slot 0 asks for -1 and gets 0.
  // CursorMoved still runs and names the place again.
  FCursor = std::clamp(Slot, 0, LastSlot);
  CursorMoved();
}

void TInstrumentWindow::CursorMoved() {
  // The drawing status text names the oscillator and its level.
  SetStatus(DrawingText(FCursor, FInstrument.SpectrumValue(FCursor)));
  update();
  // Nothing is announced while the focus is elsewhere; the status text and the cursor are up to
  // date all the same.
  if (!Spectrum->hasFocus()) return;
  QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(Spectrum);
  if (!chart) return;
  QAccessibleInterface* focused = chart->focusChild();
  // On a sounding partial the focus event names that child. On a silent oscillator there is no
  // child, so the chart reports a changed value, and its value text gives the cursor's frequency
  // and level.
  QAccessibleEvent event(Spectrum, focused ? QAccessible::Focus : QAccessible::ValueChanged);
  if (focused) event.setChild(chart->indexOfChild(focused));
  QAccessible::updateAccessibility(&event);
}

void TInstrumentWindow::SetPartial(int Slot, float Level) {
  // Screen readers reach this too, whatever the mouse is doing. A change in mid-stroke would
  // record a half-drawn stroke as a step of its own.
  if (Dragging || Slot < 0 || Slot > LastSlot) return;
  FInstrument.SetSpectrum(Slot, Level);
  FInstrument.FollowSpectrum();
  Repaint();
  RecordStep();
  // A partial changed away from the cursor leaves the status text and the announced place alone.
  if (Slot == FCursor) CursorMoved();
}

// True tells keyPressEvent that the key belongs to the chart, even when it changed nothing, as
// Delete on a silent oscillator. Only keys the switch does not list give false.
bool TInstrumentWindow::SpectrumKey(int Key, Qt::KeyboardModifiers Modifiers) {
  if (Dragging) return true;  // a stroke finishes first
  const bool ctrl = Modifiers & Qt::ControlModifier;
  const bool shift = Modifiers & Qt::ShiftModifier;
  const float level = FInstrument.SpectrumValue(FCursor);
  auto changeLevel = [&](float By) {
    // Rounded to thousandths, so repeated steps do not pile up float errors, then held within
    // 0..1: 0.337 + 0.01 gives 0.347, and 0.95 + 0.1 gives 1.
    SetPartial(FCursor, std::clamp(std::round((level + By) * 1000.0f) / 1000.0f, 0.0f, 1.0f));
  };
  switch (Key) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
      const int direction = Key == Qt::Key_Right ? 1 : -1;
      if (shift) {
        // The partial moves: an oscillator, or a semitone (about 39 of them).
        if (level == 0.0f) return true;
        int to = FCursor + direction;
        if (ctrl) {
          // Pitch counts in semitones, so adding 1 to the pitch of 440 Hz leads to about 466.16
          // Hz, and the partial goes to the slot that plays it.
          const double pitch = tuning::HzPitch(waves::SlotFrequency[FCursor]) + direction;
          to = tuning::PlayingSlot(tuning::PitchHz(pitch));
          if (to < 0) return true;  // beyond the bank
        }
        to = std::clamp(to, 0, LastSlot);
        // A slot that already sounds stops the move, since the moved level would overwrite that
        // partial. The first test catches a step held back at the end of the bank.
        if (to == FCursor || FInstrument.SpectrumValue(to) != 0.0f) return true;
        FInstrument.SetSpectrum(FCursor, 0.0f);
        FInstrument.SetSpectrum(to, level);
        // The main frequency travels with its partial instead of staying behind on a silent slot.
        // FCursor must still be the old slot here, so it is changed on the next line.
        if (FInstrument.MainSlot() == FCursor) FInstrument.SetMainSlot(to);
        FCursor = to;
        FInstrument.FollowSpectrum();
        Repaint();
        RecordStep();
        CursorMoved();
        return true;
      }
      if (ctrl) {
        SetCursor(FCursor + direction);
        return true;
      }
      const std::vector<int> partials = Partials();
      if (direction > 0) {
        // The first partial above the cursor, which need not be on a partial itself. With partials
        // at 10, 20 and 30 the cursor goes from 20 or from 25 to 30, and from 30 it stays.
        const auto next = std::upper_bound(partials.begin(), partials.end(), FCursor);
        if (next != partials.end()) SetCursor(*next);
      } else {
        // Finds the first partial at or above the cursor; the one before it is the nearest below.
        // With partials at 10, 20 and 30 both 20 and 15 lead to 10. An answer of begin means that
        // none lies below.
        const auto next = std::lower_bound(partials.begin(), partials.end(), FCursor);
        if (next != partials.begin()) SetCursor(*(next - 1));
      }
      return true;
    }
    case Qt::Key_Home:
    case Qt::Key_End: {
      const std::vector<int> partials = Partials();
      // A silent spectrum has no first or last partial, and front or back of an empty list is
      // undefined, so the cursor stays.
      if (!partials.empty()) SetCursor(Key == Qt::Key_Home ? partials.front() : partials.back());
      return true;
    }
    case Qt::Key_Up: changeLevel(0.01f); return true;
    case Qt::Key_Down: changeLevel(-0.01f); return true;
    case Qt::Key_PageUp: changeLevel(0.1f); return true;
    case Qt::Key_PageDown: changeLevel(-0.1f); return true;
    case Qt::Key_Insert:
      // Works on a silent oscillator only, so a partial that already sounds keeps its level.
      if (level == 0.0f) SetPartial(FCursor, 0.5f);
      return true;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
      // With nothing to remove no step is recorded, so undo does not fill up with steps that
      // change nothing.
      if (level != 0.0f) SetPartial(FCursor, 0.0f);
      return true;
    case Qt::Key_M:
      // Pressing M again on the main slot would likewise record a step without a change.
      if (FInstrument.MainSlot() != FCursor) {
        FInstrument.SetMainSlot(FCursor);
        FInstrument.FollowSpectrum();
        Repaint();
        RecordStep();
        SetStatus(QStringLiteral("Main frequency at: ") + Fmt2(waves::SlotFrequency[FCursor]) + QStringLiteral("Hz"));
      }
      return true;
    default: return false;
  }
}

}  // namespace instrumentwindow
