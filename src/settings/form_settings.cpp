/*
 * Builds the settings window and keeps its controls, the values behind settings::Position and the
 * engine in step. A moved bar writes its value with settings::SetPosition; the change listener
 * leads back to SettingChanged, which updates the bar and runs the handler for its label. The
 * lists act on Qt's activated signal, which comes from the player's pick and not from
 * setCurrentIndex, so code can select an entry without running a handler. Sound choices are
 * restored in the constructor, MIDI ports once SetMidi supplies the control. LayOut places the
 * controls, and FormResize derives the window height from where they ended up.
 */
#include "settings/form_settings.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QSettings>
#include <QMessageBox>
#include <QShowEvent>
#include <QSettings>
#include <QSignalBlocker>
#include <QTimer>
#include <initializer_list>

#include "engine/engine.h"
#include "engine/noise_reduction.h"
#include "midi/midi_control.h"
#include "mainwindow/form_harmoven_synth.h"
#include "mainwindow/number_text.h"
#include "mainwindow/widgets.h"
#include "platform/rtaudio_device.h"


namespace {

constexpr int LabelHeight = 40;
constexpr int TrackBarHeight = 38;
constexpr int ListHeight = 48;
constexpr int StatusBarHeight = 36;
constexpr int TextPixels = 29;
constexpr int StatusPixels = 24;

// Attack and release times: blocks of 1024 samples at 48 kHz, in whole ms.
QString Milliseconds(int blocks) { return QString::number(blocks * 1024000 / 48000) + "ms"; }

// The note indexes both tables unchecked, so it must be a valid index in each.
QString NoteText(int note) {
  return QString::fromLatin1(waves::NoteName[note]) + " " + Fmt2(waves::NoteFrequency[note]) + " Hz";
}

}  // namespace

TFormSettings::TFormSettings(waves::TEngine& Engine, QWidget* parent) : QWidget(parent, Qt::Tool), FEngine(Engine) {
  // CustomizeWindowHint drops the default decorations, leaving just the title and the close button
  // named here.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Settings"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  QFont text = font();
  text.setPixelSize(TextPixels);
  setFont(text);
  setMinimumSize(640, 480);
  setMaximumSize(4000, 3000);
  resize(1197, 771);

  using settings::Position;
  using settings::Range;
  using settings::SettingCount;
  using settings::TSettingId;
  using settings::TSettingRange;
  auto label = [this](const char* caption, QWidget* owner) {
    auto* l = new QLabel(QString::fromLatin1(caption), owner);
    l->setFixedHeight(LabelHeight);
    return l;
  };
  // Range and start value come from the settings, so a new bar already stands at the current
  // position before any signal is connected.
  auto bar = [](TSettingId id, QWidget* owner) {
    const TSettingRange& r = Range(id);
    auto* b = new TTrackBar(owner, r.Min, r.Max, Position(id));
    b->setFixedHeight(TrackBarHeight);
    return b;
  };
  LabelAttackTime = label("  Attack Time: 21ms", this);
  TrackBarAttackTime = bar(settings::TrackBarAttackTime, this);
  LabelReleaseTime = label("  Release Time: 21ms", this);
  TrackBarReleaseTime = bar(settings::TrackBarReleaseTime, this);
  LabelLowestPlayingNote = label("  Lowest Playing Note: A0 27.5Hz", this);
  TrackBarLowestPlayingNote = bar(settings::TrackBarLowestPlayingNote, this);
  LabelHighestPlayingNote = label("  Highest Playing Note: B8 7902.132812 Hz", this);
  TrackBarHighestPlayingNote = bar(settings::TrackBarHighestPlayingNote, this);
  LabelNoiseReduction = label("  Noise Reduction: 0.20%", this);
  TrackBarNoiseReduction = bar(settings::TrackBarNoiseReduction, this);
  LabelSelectInput = label("  Select Input Method:", this);
  ComboBoxInput = new QComboBox(this);
  ComboBoxInput->setFixedHeight(ListHeight);
  // ComboBoxInputChange goes by position: 0 is the mouse, 1 the webcam, and a later entry without
  // item data is touch. Entries added here must keep that order.
  ComboBoxInput->addItem(QStringLiteral("Mouse (only 1 note at a time)"));
  ComboBoxInput->addItem(QStringLiteral("WebCam (only 1 note at a time)"));
  LabelMidiOutput = label("  MIDI Output (the surface plays another synthesizer):", this);
  ComboBoxMidiOutput = new QComboBox(this);
  ComboBoxMidiOutput->setFixedHeight(ListHeight);
  ComboBoxMidiOutput->addItem(QStringLiteral("Off"));

  // The webcam controls are children of this panel, so hiding or showing it handles them together.
  Panel1 = new QWidget(this);
  Panel1->setVisible(false);
  VideoFormats = new QComboBox(Panel1);
  VideoFormats->setFixedHeight(ListHeight);
  labelcamsense = label(" Sensitivity Webcam: 80%", Panel1);
  TrackBarWebCam = bar(settings::TrackBarWebCam, Panel1);

  // The sound output: what was chosen last time, "low" the first time.
  LabelSound = label("  Latency, Sound System and Device:", this);
  ComboBoxLatency = new QComboBox(this);
  ComboBoxApi = new QComboBox(this);
  ComboBoxDevice = new QComboBox(this);
  for (QComboBox* c : {ComboBoxLatency, ComboBoxApi, ComboBoxDevice}) c->setFixedHeight(ListHeight);
  {
    const QSettings stored;
    waves::TLatency latency = waves::DefaultLatency;
    waves::ParseLatency(stored.value(QStringLiteral("sound/latency")).toString().toLatin1().constData(), latency);
    for (waves::TLatency l : {waves::TLatency::Standard, waves::TLatency::Low, waves::TLatency::Lowest})
      ComboBoxLatency->addItem(QString::fromLatin1(waves::LatencyName(l)), static_cast<int>(l));
    // This works because the enum values match the order in which the loop added the entries. The
    // value is also stored as item data, which ComboBoxLatencyChange reads back.
    ComboBoxLatency->setCurrentIndex(static_cast<int>(latency));
    FEngine.SetLatency(latency);
    const QString api = stored.value(QStringLiteral("sound/api")).toString();
    ComboBoxApi->addItem(QStringLiteral("Default sound system"), QString());
    // When the stored sound system is not among those offered, no entry matches and the list stays
    // on the default at index 0.
    for (const auto& [name, display] : platform::OutputApis()) {
      ComboBoxApi->addItem(QString::fromStdString(display), QString::fromStdString(name));
      if (api == QString::fromStdString(name)) ComboBoxApi->setCurrentIndex(ComboBoxApi->count() - 1);
    }
    // Asking the sound systems for their devices takes a while: the list
    // is filled when the window is first shown.
    const QString device = stored.value(QStringLiteral("sound/device")).toString();
    ComboBoxDevice->addItem(QStringLiteral("Default output"), QString());
    // The remembered name is entered unchecked as entry 1, so the choice can be passed on below
    // without asking for the devices. ListDevices later rebuilds the list around it.
    if (!device.isEmpty()) {
      ComboBoxDevice->addItem(device, device);
      ComboBoxDevice->setCurrentIndex(1);
    }
    // The sound system is taken from the list rather than from the stored text, so one that is no
    // longer offered becomes the empty default.
    platform::SetOutputChoice({ComboBoxApi->currentData().toString().toStdString(), device.toStdString()});
  }
  QObject::connect(ComboBoxLatency, &QComboBox::activated, this, [this] { ComboBoxLatencyChange(); });
  QObject::connect(ComboBoxApi, &QComboBox::activated, this, [this] { ComboBoxApiChange(); });
  QObject::connect(ComboBoxDevice, &QComboBox::activated, this, [this] { ComboBoxDeviceChange(); });

  StatusBar1 = new TStatusBar(this);
  QFont status = font();
  status.setPixelSize(StatusPixels);
  StatusBar1->setFont(status);
  StatusBar1->SetSimpleText(QStringLiteral("All the settings for this program"));

  // FShown starts with the positions the bars were built with, so SettingChanged reacts only to a
  // real difference. TrackBarOf has to return a bar for each id below SettingCount, as its result
  // is used unchecked here and in SettingChanged.
  for (int i = 0; i < SettingCount; ++i) {
    const auto id = static_cast<TSettingId>(i);
    FShown[i] = Position(id);
    TTrackBar* b = TrackBarOf(id);
    QObject::connect(b, &QSlider::valueChanged, this, [id](int value) { settings::SetPosition(id, value); });
  }
  TrackBarNoiseReduction->OnMouseUp = [this](int X, int Y) { TrackBarNoiseReductionMouseUp(X, Y); };
  QObject::connect(ComboBoxInput, &QComboBox::activated, this, [this] { ComboBoxInputChange(); });
  QObject::connect(VideoFormats, &QComboBox::activated, this, [this] { VideoFormatsChange(); });
  QObject::connect(ComboBoxMidiOutput, &QComboBox::activated, this, [this] { ComboBoxMidiOutputChange(); });
  // Connected after the bars and FShown are ready, since SettingChanged uses both.
  settings::SetChangeListener([this](TSettingId id) { SettingChanged(id); });

  FormCreate();
  LayOut();
}

TFormSettings::~TFormSettings() {
  // The listener captures this, so it is removed before the window goes away; a later change would
  // otherwise call into a destroyed object.
  settings::SetChangeListener(nullptr);
  FormDestroy();
}

TTrackBar* TFormSettings::TrackBarOf(settings::TSettingId id) const {
  switch (id) {
    case settings::TrackBarAttackTime: return TrackBarAttackTime;
    case settings::TrackBarReleaseTime: return TrackBarReleaseTime;
    case settings::TrackBarLowestPlayingNote: return TrackBarLowestPlayingNote;
    case settings::TrackBarHighestPlayingNote: return TrackBarHighestPlayingNote;
    case settings::TrackBarNoiseReduction: return TrackBarNoiseReduction;
    case settings::TrackBarWebCam: return TrackBarWebCam;
    default: return nullptr;
  }
}

void TFormSettings::SettingChanged(settings::TSettingId id) {
  const int position = settings::Position(id);
  // Stops repeated notices for a value already shown. The new value is recorded before the handler
  // runs, so a notice for the same id arriving meanwhile ends here too.
  if (position == FShown[id]) return;
  FShown[id] = position;
  TTrackBar* bar = TrackBarOf(id);
  if (bar->value() != position) {
    // The bar may lag behind when the setting was changed from elsewhere. Without the blocker,
    // setValue would emit valueChanged and send the value back to SetPosition.
    const QSignalBlocker quiet(bar);
    bar->setValue(position);
  }
  switch (id) {
    case settings::TrackBarAttackTime: TrackBarAttackTimeChange(); break;
    case settings::TrackBarReleaseTime: TrackBarReleaseTimeChange(); break;
    case settings::TrackBarLowestPlayingNote: TrackBarLowestPlayingNoteChange(); break;
    case settings::TrackBarHighestPlayingNote: TrackBarHighestPlayingNoteChange(); break;
    case settings::TrackBarNoiseReduction: TrackBarNoiseReductionChange(); break;
    case settings::TrackBarWebCam: TrackBarWebCamChange(); break;
    default: break;
  }
}

void TFormSettings::FormCreate() {
  if (TouchInputActive) {
    // Touch gets index 2 because this runs in the constructor, before SetMidi can append any
    // ports.
    ComboBoxInput->addItem(QStringLiteral("Touch Screen (up to 10 notes at a time)"));
    ComboBoxInput->setCurrentIndex(2);
  } else {
    ComboBoxInput->setCurrentIndex(0);
  }
}

void TFormSettings::FormShow() {
  // Ports can come and go while the window is hidden, so they are read again at each showing.
  RefreshMidiPorts();
  FVersionText = " Brelvik Harmoven Synth v1.2.4, 32bit using SSE3 and " + QString::number(FEngine.ThreadCount()) +
                 " threads.";
  ShowStatus();
  // The timer doubles as the mark of the first showing: it is null until then, so the slow device
  // query runs here once. The current item data is passed along so that the remembered device is
  // selected again after the list is cleared.
  if (!FStatusTimer) {
    ListDevices(ComboBoxDevice->currentData().toString());
    // The counts move while the window is open; once a second is enough to see a crackle counted.
    FStatusTimer = new QTimer(this);
    QObject::connect(FStatusTimer, &QTimer::timeout, this, [this] {
      if (isVisible()) ShowStatus();
    });
    FStatusTimer->start(1000);
  }
  FormResize();
}

// The fixed text is kept in FVersionText and the counts are appended at each tick. A message that
// another handler puts in the status bar is therefore replaced at the next tick, within about a
// second.
void TFormSettings::ShowStatus() {
  StatusBar1->SetSimpleText(FVersionText + " Underruns: " + QString::number(FEngine.Underruns()) +
                            ", late blocks: " + QString::number(FEngine.LateBlocks()) + ".");
}

void TFormSettings::FormResize() {
  // Only the width is the player's: the height always fits the contents.
  const int h = WebcamInputActive ? Panel1->y() + Panel1->height() + StatusBar1->height()
                                  : SoundBottom() + StatusBar1->height() + 6;
  // setFixedHeight can cause a resize event, which calls this again. By then both limits equal h,
  // so the recursion ends.
  if (minimumHeight() != h || maximumHeight() != h) {
    setFixedHeight(h);
    // A resize asked for while the window is being shown may reach us late;
    // the controls follow the new height at once.
    LayOut();
  }
}

void TFormSettings::FormClose() { hide(); }

void TFormSettings::FormDestroy() {}

// Stacks the controls from top to bottom for the current width. Positions build on those set just
// before, so the order of the statements matters.
void TFormSettings::LayOut() {
  const int W = width();
  int y = 0;
  for (QWidget* w : std::initializer_list<QWidget*>{
           LabelAttackTime, TrackBarAttackTime, LabelReleaseTime, TrackBarReleaseTime, LabelLowestPlayingNote,
           TrackBarLowestPlayingNote, LabelHighestPlayingNote, TrackBarHighestPlayingNote, LabelNoiseReduction,
           TrackBarNoiseReduction, LabelSelectInput}) {
    w->setGeometry(0, y, W, w->height());
    y += w->height();
  }
  ComboBoxInput->setGeometry(12, y + 4, W - 24, ListHeight);
  LabelMidiOutput->setGeometry(0, ComboBoxInput->y() + ListHeight + 4, W, LabelMidiOutput->height());
  ComboBoxMidiOutput->setGeometry(12, LabelMidiOutput->y() + LabelMidiOutput->height() + 4, W - 24, ListHeight);
  y = ComboBoxMidiOutput->y() + ListHeight + 2;
  LabelSound->setGeometry(0, y, W, LabelHeight);
  y += LabelHeight;
  // Despite the name this is a quarter: latency and sound system get one each and the device list
  // takes the rest, as its names are longer. At a width of 1197 that is 290, 290 and 581, ending
  // 12 pixels before the right edge.
  const int third = (W - 24 - 12) / 4;
  ComboBoxLatency->setGeometry(12, y + 4, third, ListHeight);
  ComboBoxApi->setGeometry(12 + third + 6, y + 4, third, ListHeight);
  ComboBoxDevice->setGeometry(12 + 2 * (third + 6), y + 4, W - 24 - 2 * (third + 6), ListHeight);
  // The panel is placed even while hidden, so its position is right when it is shown.
  Panel1->move(6, SoundBottom() + 1);
  const int inner = W - 12;
  VideoFormats->setGeometry(6, 6, inner - 12, ListHeight);
  labelcamsense->setGeometry(0, 6 + ListHeight + 6, inner, LabelHeight);
  TrackBarWebCam->setGeometry(0, labelcamsense->y() + LabelHeight, inner, TrackBarHeight);
  Panel1->resize(inner, TrackBarWebCam->y() + TrackBarHeight);
  // Equal limits mean FormResize has fixed the height. That value is used because height() may
  // still report the old one.
  const int h = minimumHeight() == maximumHeight() ? maximumHeight() : height();
  StatusBar1->setGeometry(0, h - StatusBarHeight, W, StatusBarHeight);
}

void TFormSettings::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, such as a restore after minimizing, and
  // need no refresh of ports and status.
  if (!event->spontaneous()) FormShow();
}

void TFormSettings::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // LayOut goes first because FormResize reads the positions it sets.
  LayOut();
  FormResize();
}

void TFormSettings::closeEvent(QCloseEvent* event) {
  // Closing just hides the window. The status timer keeps running, but its handler does nothing
  // while the window is not visible.
  FormClose();
  event->accept();
}

// ---- Track bars ----------------------------------------------------------

void TFormSettings::TrackBarAttackTimeChange() {
  LabelAttackTime->setText("  Attack Time: " + Milliseconds(settings::Position(settings::TrackBarAttackTime)));
}

void TFormSettings::TrackBarReleaseTimeChange() {
  LabelReleaseTime->setText("  Release Time: " + Milliseconds(settings::Position(settings::TrackBarReleaseTime)));
}

// Writes both labels whichever bar moved, because moving one end can push the other. RangeChanged,
// if set, is told last, when both positions are settled.
void TFormSettings::RangeLabels() {
  LabelLowestPlayingNote->setText("  Lowest Playing Note: " +
                                  NoteText(settings::Position(settings::TrackBarLowestPlayingNote)));
  LabelHighestPlayingNote->setText("  Highest Playing Note: " +
                                   NoteText(settings::Position(settings::TrackBarHighestPlayingNote)));
  if (RangeChanged) RangeChanged();
}

void TFormSettings::TrackBarLowestPlayingNoteChange() {
  const int Lo = settings::Position(settings::TrackBarLowestPlayingNote);
  const int Hi = settings::Position(settings::TrackBarHighestPlayingNote);
  // At least three notes: the bar that was not moved gives way.
  if (Hi - 2 <= Lo) settings::SetPosition(settings::TrackBarHighestPlayingNote, Lo + 3);
  RangeLabels();
}

void TFormSettings::TrackBarHighestPlayingNoteChange() {
  const int Lo = settings::Position(settings::TrackBarLowestPlayingNote);
  const int Hi = settings::Position(settings::TrackBarHighestPlayingNote);
  // The mirror case: with Hi at 42, a Lo of 40 is pushed down to 39. A gap of 3 passes the test in
  // both handlers, so they do not push each other back and forth.
  if (Lo + 2 >= Hi) settings::SetPosition(settings::TrackBarLowestPlayingNote, Hi - 3);
  RangeLabels();
}

void TFormSettings::TrackBarNoiseReductionChange() {
  // One step of the bar is a tenth of a percent: position 2 shows 0.2%.
  LabelNoiseReduction->setText("  Noise Reduction: " +
                               Fmt2(settings::Position(settings::TrackBarNoiseReduction) * 0.1) + "%");
}

void TFormSettings::TrackBarWebCamChange() {
  // Six steps make one percent, counted from 150: position 630 gives (630 - 150) / 6 = 80%.
  labelcamsense->setText(" Sensitivity Webcam: " +
                         Fmt2((settings::Position(settings::TrackBarWebCam) - 150) * 0.16666666666666666) + "%");
}

void TFormSettings::TrackBarNoiseReductionMouseUp(int, int) {
  QMessageBox question(QMessageBox::Question, QStringLiteral("Question"),
                       "Do you wish to reduce the noise in the instument now to " +
                           Fmt2(settings::Position(settings::TrackBarNoiseReduction) * 0.1) +
                           "% of the maximum signal?",
                       QMessageBox::Yes | QMessageBox::No, this);
  // Declining leaves the bar and the setting where they were dragged; only the reduction itself is
  // skipped. NoiseReduced is called after ReduceNoise has returned.
  if (question.exec() != QMessageBox::Yes) return;
  waves::ReduceNoise(FEngine);
  if (NoiseReduced) NoiseReduced();
}

// ---- Input method --------------------------------------------------------

void TFormSettings::ComboBoxInputChange() {
  // The index is read once, up front, since SelectWebcamInput clears the list. What it means
  // depends on the mode: a camera while WebcamInputActive is set, an input method otherwise.
  const int index = ComboBoxInput->currentIndex();
  // MIDI ports are the items that carry a port name.
  const QString port = ComboBoxInput->itemData(index).toString();
  if (!WebcamInputActive && !port.isEmpty()) {
    // A MIDI port: the controller plays; the mouse still may.
    TouchInputActive = false;
    ChooseMidiInput(port);
    // Voices still held from the previous input are let go at the switch, as that input may no
    // longer end them. This happens even if the port could not be opened.
    FEngine.ReleaseAllVoices();
    return;
  }
  // Picking anything that is not a port closes the MIDI input in use and also forgets it for the
  // next run.
  if (FMidi && !FMidiInput.isEmpty()) ChooseMidiInput(QString());
  if (WebcamInputActive) {
    // The list fires on every pick, also of the camera already running:
    // restarting it would block the window and cut the notes for nothing.
    if (index == FCameraIndex) return;
    FCameraIndex = index;
    if (SelectWebcam) SelectWebcam(index);
  } else if (index == 0) {
    TouchInputActive = false;
  } else if (index == 1) {
    SelectWebcamInput();
  } else if (TouchInputAvailable) {
    TouchInputActive = true;
  }
  FEngine.ReleaseAllVoices();
}

void TFormSettings::SelectWebcamInput() {
  // The input methods make way for cameras. Clearing sets the current index to -1, so FCameraIndex
  // is read after SetupWebcam has had its chance to add entries.
  ComboBoxInput->clear();
  if (SetupWebcam) SetupWebcam();
  FCameraIndex = ComboBoxInput->currentIndex();
  Panel1->move(6, SoundBottom() + 1);
  Panel1->show();
  // Comes last: with WebcamInputActive set, the new height is measured from the panel.
  FormResize();
}

void TFormSettings::VideoFormatsChange() {
  if (RestartCapture) RestartCapture();
}

// ---- Sound output --------------------------------------------------------

int TFormSettings::SoundBottom() const { return ComboBoxDevice->y() + ComboBoxDevice->height(); }

// Rebuilds the list for the selected sound system and selects Wanted; an empty Wanted means the
// default output. It changes only the list: saving the choice and passing it on is left to
// ComboBoxDeviceChange.
void TFormSettings::ListDevices(const QString& Wanted) {
  ComboBoxDevice->clear();
  ComboBoxDevice->addItem(QStringLiteral("Default output"), QString());
  for (const std::string& name : platform::OutputDevices(ComboBoxApi->currentData().toString().toStdString())) {
    ComboBoxDevice->addItem(QString::fromStdString(name), QString::fromStdString(name));
    if (Wanted == QString::fromStdString(name)) ComboBoxDevice->setCurrentIndex(ComboBoxDevice->count() - 1);
  }
  // A remembered device that is not here now stays chosen: the stream tells
  // the player and plays the default until it is back.
  if (!Wanted.isEmpty() && ComboBoxDevice->currentData().toString() != Wanted) {
    // The suffix is in the caption alone. The item data keeps the bare name, so that is what gets
    // saved and matched when the device returns.
    ComboBoxDevice->addItem(Wanted + QStringLiteral(" (not found)"), Wanted);
    ComboBoxDevice->setCurrentIndex(ComboBoxDevice->count() - 1);
  }
}

// A change applies from the next Play: a running stream keeps its device and block length.
void TFormSettings::ComboBoxLatencyChange() {
  const auto latency = static_cast<waves::TLatency>(ComboBoxLatency->currentData().toInt());
  // Saved by name, which is the form the constructor parses.
  QSettings().setValue(QStringLiteral("sound/latency"), QString::fromLatin1(waves::LatencyName(latency)));
  FEngine.SetLatency(latency);
  if (FEngine.AudioPlaying()) StatusBar1->SetSimpleText(QStringLiteral(" The new latency applies from the next Play."));
}

void TFormSettings::ComboBoxApiChange() {
  QSettings().setValue(QStringLiteral("sound/api"), ComboBoxApi->currentData().toString());
  // A device name belongs to the sound system it was listed under, so it is forgotten along with
  // the old one.
  QSettings().setValue(QStringLiteral("sound/device"), QString());
  ListDevices(QString());
  // Called by hand because refilling the list emits no activated signal. It passes on the new
  // sound system together with the default device.
  ComboBoxDeviceChange();
}

void TFormSettings::ComboBoxDeviceChange() {
  QSettings().setValue(QStringLiteral("sound/device"), ComboBoxDevice->currentData().toString());
  platform::SetOutputChoice({ComboBoxApi->currentData().toString().toStdString(),
                             ComboBoxDevice->currentData().toString().toStdString()});
  if (FEngine.AudioPlaying())
    StatusBar1->SetSimpleText(QStringLiteral(" The new output plays from the next Play."));
}

// ---- MIDI ----------------------------------------------------------------

namespace {
// Where the chosen ports are remembered between runs.
QSettings MidiMemory() { return QSettings(QStringLiteral("Brelvik"), QStringLiteral("Harmoven Synth")); }
// These keys live in the store that MidiMemory opens under explicit names, while the sound keys
// use a default QSettings, so the two groups need not share one store.
const QString MidiInputKey = QStringLiteral("midi/input");
const QString MidiOutputKey = QStringLiteral("midi/output");
}  // namespace

void TFormSettings::SetMidi(midi::TMidiControl* Midi) {
  // The pointer is kept for later picks and refreshes, so the object must stay alive until another
  // one, or null, is set.
  FMidi = Midi;
  if (!FMidi) return;
  // The lists have to be filled first, because the remembered ports are looked up in them below.
  RefreshMidiPorts();
  QSettings memory = MidiMemory();
  const QString in = memory.value(MidiInputKey).toString();
  const QString out = memory.value(MidiOutputKey).toString();
  // A remembered port that is not there now stays remembered for next time.
  if (!in.isEmpty() && !WebcamInputActive && ComboBoxInput->findData(in) >= 0) {
    TouchInputActive = false;
    ChooseMidiInput(in);
  }
  if (!out.isEmpty() && ComboBoxMidiOutput->findData(out) >= 0) ChooseMidiOutput(out);
}

void TFormSettings::RefreshMidiPorts() {
  if (!FMidi) return;
  if (!WebcamInputActive) {
    // Runs backwards because removing an entry shifts those after it. Entries without item data
    // are the fixed input methods and stay; in webcam mode the list holds cameras and is left
    // alone.
    for (int i = ComboBoxInput->count() - 1; i >= 0; --i)
      if (!ComboBoxInput->itemData(i).toString().isEmpty()) ComboBoxInput->removeItem(i);
    for (const std::string& port : FMidi->InputPorts()) {
      const QString name = QString::fromStdString(port);
      // Our own output is no controller.
      if (name.startsWith(QString::fromLatin1(platform::MidiClientName) + ':')) continue;
      ComboBoxInput->addItem(QStringLiteral("MIDI: ") + name, name);
    }
    // Removing the selected entry moves the selection, so the port in use is looked up again by
    // name.
    if (!FMidiInput.isEmpty()) {
      const int at = ComboBoxInput->findData(FMidiInput);
      if (at >= 0) ComboBoxInput->setCurrentIndex(at);
    }
  }
  while (ComboBoxMidiOutput->count() > 1) ComboBoxMidiOutput->removeItem(1);
  for (const std::string& port : FMidi->OutputPorts()) {
    const QString name = QString::fromStdString(port);
    if (name.startsWith(QString::fromLatin1(platform::MidiClientName) + ':')) continue;
    ComboBoxMidiOutput->addItem(name, name);
  }
  // A chosen output that is missing shows as "Off", but FMidiOutput keeps its name, so a later
  // refresh can select it again.
  const int at = FMidiOutput.isEmpty() ? 0 : ComboBoxMidiOutput->findData(FMidiOutput);
  ComboBoxMidiOutput->setCurrentIndex(at >= 0 ? at : 0);
}

// An empty port closes the input and clears the remembered name. A failed open leaves the
// remembered name as it was, so the next run can try it again.
bool TFormSettings::ChooseMidiInput(const QString& Port) {
  if (!FMidi) return false;
  if (Port.isEmpty()) {
    FMidi->CloseInput();
    FMidiInput.clear();
    MidiMemory().setValue(MidiInputKey, QString());
    return true;
  }
  std::string error;
  if (!FMidi->OpenInput(Port.toStdString(), error)) {
    // Nothing changes but the list, which shows the mouse again.
    FMidiInput.clear();
    ComboBoxInput->setCurrentIndex(0);
    StatusBar1->SetSimpleText(QString::fromStdString(error));
    return false;
  }
  FMidiInput = Port;
  MidiMemory().setValue(MidiInputKey, Port);
  // Needed for the call from SetMidi, where the list does not show the port yet; after a player's
  // pick it changes nothing.
  ComboBoxInput->setCurrentIndex(ComboBoxInput->findData(Port));
  StatusBar1->SetSimpleText(QStringLiteral("Playing from MIDI: ") + Port);
  return true;
}

bool TFormSettings::ChooseMidiOutput(const QString& Port) {
  if (!FMidi) return false;
  // The echo is withdrawn before the output closes and handed out again only after a successful
  // open, so its user does not hold it across the change. Picking the port already in use goes
  // through the same close and reopen.
  if (MidiEchoChanged) MidiEchoChanged(nullptr);
  FMidi->CloseOutput();
  FMidiOutput.clear();
  if (Port.isEmpty()) {
    MidiMemory().setValue(MidiOutputKey, QString());
    ComboBoxMidiOutput->setCurrentIndex(0);
    return true;
  }
  std::string error;
  if (!FMidi->OpenOutput(Port.toStdString(), error)) {
    // The old output is already closed at this point, so the list shows "Off". The remembered port
    // is not overwritten.
    ComboBoxMidiOutput->setCurrentIndex(0);
    StatusBar1->SetSimpleText(QString::fromStdString(error));
    return false;
  }
  FMidiOutput = Port;
  MidiMemory().setValue(MidiOutputKey, Port);
  ComboBoxMidiOutput->setCurrentIndex(ComboBoxMidiOutput->findData(Port));
  if (MidiEchoChanged) MidiEchoChanged(FMidi->Echo());
  StatusBar1->SetSimpleText(QStringLiteral("The surface also plays MIDI: ") + Port);
  return true;
}

void TFormSettings::ComboBoxMidiOutputChange() {
  const int index = ComboBoxMidiOutput->currentIndex();
  // Index 0 is "Off" and -1 means no selection; both become an empty port, which closes the output
  // and forgets it.
  ChooseMidiOutput(index <= 0 ? QString() : ComboBoxMidiOutput->itemData(index).toString());
}
