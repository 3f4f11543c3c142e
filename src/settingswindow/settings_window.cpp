/*
 * Builds and runs the settings window, whose controls are placed by hand in a scroll area above
 * the status bar. A moved slider only writes the settings store; the store's listener comes back
 * through SettingChanged, which updates the label, so a value set by code takes the same path. The
 * tuning's controls follow FTuning through ShowTuning in the same way. The input list is a picture
 * of FChoice, FCameras, FVideoFile and FMidiPorts, so code changes those first and then rebuilds
 * it. Without a stream, as in a plugin's editor, the sound, MIDI output and OSC controls stay
 * hidden.
 */
#include "settingswindow/settings_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTimer>
#include <algorithm>
#include <initializer_list>
#include <utility>

#include "audio/audio_stream.h"
#include "engine/note_sink.h"
#include "instrument/instrument_model.h"
#include "midi/midi_control.h"
#include "platform/jack_quiet.h"
#include "platform/pulse_probe.h"
#include "platform/qt_shell.h"
#include "platform/rtaudio_device.h"
#include "platform/sound_output.h"
#include "tuning/tuning.h"
#include "widgets/message_box.h"
#include "widgets/number_text.h"
#include "widgets/widgets.h"
#include "widgets/window_fit.h"

namespace settingswindow {

namespace {

// Heights and text sizes in pixels. LayOutContent and FlowRow place the controls with them,
// without Qt layouts; a 40 pixel label beside a 48 pixel list is set 4 lower to be centred.
constexpr int LabelHeight = 40;
constexpr int TrackBarHeight = 38;
constexpr int ListHeight = 48;
constexpr int StatusBarHeight = 36;
constexpr int TextPixels = 29;
constexpr int StatusPixels = 24;
constexpr int CaptionPixels = 18;
// A list narrower than this shows its choice elided (its tooltip has it whole).
constexpr int ListMinimumWidth = 170;
constexpr int DesignWidth = 1197;
constexpr int DesignMinimumWidth = 640;
constexpr int DesignMinimumHeight = 480;

// The data roles of the input list's entries: what each chooses, and which.
constexpr int KindRole = Qt::UserRole;
// A camera's index, a video file's path or a MIDI port's name, depending on the kind; the other
// entries carry none.
constexpr int ValueRole = Qt::UserRole + 1;

// Attack and release times: blocks of 1024 samples at 48 kHz, in whole ms.
QString Milliseconds(int blocks) { return QString::number(blocks * 1024000 / 48000) + "ms"; }

// An index into the note tables, not a MIDI key. Callers pass the positions of the two range
// settings, whose ranges keep it in 0..98.
QString NoteText(int note) {
  return QString::fromLatin1(waves::NoteName[note]) + " " + Fmt2(waves::NoteFrequency[note]) + " Hz";
}

// What the sound system list adds to a system's name (JACK, PulseAudio) when
// its server cannot play.
QString ServerMark(platform::TServerState Server) {
  switch (Server) {
    case platform::TServerState::Absent: return QStringLiteral(" (no server running)");
    case platform::TServerState::Slow: return QStringLiteral(" (server not answering)");
    case platform::TServerState::Refused: return QStringLiteral(" (server refuses connections)");
    case platform::TServerState::Running: break;
  }
  return {};
}

}  // namespace

// Section by section the controls are made, filled and then connected, and LayOut runs last
// because it touches nearly all of them. Parts.Stream and Parts.Output may be null. Controls that
// a plugin host has no use for are made all the same and only hidden, so other methods can set
// them without a null check. The settings and the tuning must outlive the window, which takes its
// listeners off them in the destructor.
TSettingsWindow::TSettingsWindow(TSettingsWindowParts Parts, QWidget* parent)
    : QWidget(parent, Qt::Tool),
      FSettings(Parts.Settings),
      FInput(Parts.Input),
      FInstrument(Parts.Instrument),
      FStream(Parts.Stream),
      FOutput(Parts.Output),
      FTuning(Parts.Tuning),
      FNotes(Parts.Notes),
      FRenderThreads(std::move(Parts.RenderThreads)) {
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Settings"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  QFont text = font();
  text.setPixelSize(TextPixels);
  setFont(text);
  windowfit::SetDesignMinimum(*this, QSize(DesignMinimumWidth, DesignMinimumHeight));
  setMaximumSize(4000, 3000);
  // A hidden widget gets its resize event only when it is shown, so this does not run LayOut
  // before the controls exist.
  resize(DesignWidth, 771);

  // Everything but the status bar scrolls when the window is shorter than it.
  Scroll = new QScrollArea(this);
  Scroll->setFrameShape(QFrame::NoFrame);
  Scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Scroll->setFocusPolicy(Qt::NoFocus);
  // Made without a parent because setWidget below hands it to the scroll area, which then owns and
  // deletes it.
  Content = new QWidget;
  Content->setAutoFillBackground(true);
  Content->setPalette(pal);
  Scroll->setWidget(Content);
  Scroll->viewport()->setPalette(pal);

  using settings::Range;
  using settings::SettingCount;
  using settings::TSettingId;
  using settings::TSettingRange;
  QWidget* const owner = Content;
  // Labels wrap in a narrow window instead of losing their ends.
  auto label = [](const char* caption, QWidget* parentWidget) {
    auto* l = new QLabel(QString::fromLatin1(caption), parentWidget);
    l->setWordWrap(true);
    l->setMinimumHeight(LabelHeight);
    return l;
  };
  // The small label beside a list that says what it is for.
  auto caption = [](const char* caption, QWidget* parentWidget) {
    auto* l = new QLabel(QString::fromLatin1(caption), parentWidget);
    l->setWordWrap(false);
    QFont f = l->font();
    f.setPixelSize(CaptionPixels);
    l->setFont(f);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
  };
  auto list = [](QWidget* parentWidget) {
    auto* c = new TComboBox(parentWidget);
    c->setFixedHeight(ListHeight);
    return c;
  };
  // The range comes from the settings table and the start from the store, so a slider stands at
  // the stored value before anything is connected to it.
  auto bar = [this](TSettingId id, QWidget* parentWidget) {
    const TSettingRange& r = Range(id);
    auto* b = new TTrackBar(parentWidget, r.Min, r.Max, FSettings.Position(id));
    b->setFixedHeight(TrackBarHeight);
    return b;
  };
  AttackLabel = label("  Attack Time: 21ms", owner);
  AttackSlider = bar(settings::AttackTime, owner);
  ReleaseLabel = label("  Release Time: 21ms", owner);
  ReleaseSlider = bar(settings::ReleaseTime, owner);
  LowestNoteLabel = label("  Lowest Playing Note: A0 27.5Hz", owner);
  LowestNoteSlider = bar(settings::LowestNote, owner);
  HighestNoteLabel = label("  Highest Playing Note: B8 7902.132812 Hz", owner);
  HighestNoteSlider = bar(settings::HighestNote, owner);
  NoiseLabel = label("  Noise Reduction: 0.20%", owner);
  NoiseSlider = bar(settings::NoiseReduction, owner);
  InputLabel = label("  Select Input Method:", owner);
  InputList = list(owner);
  MidiOutputLabel = label("  MIDI Output (the surface plays another synthesizer):", owner);
  MidiOutputList = list(owner);
  MidiOutputList->addItem(QStringLiteral("Off"));

  WebcamPanel = new QWidget(owner);
  WebcamPanel->setVisible(false);
  VideoFormatLabel = caption("Video format", WebcamPanel);
  VideoFormatList = list(WebcamPanel);
  WebcamSensitivityLabel = label(" Sensitivity Webcam: 80%", WebcamPanel);
  WebcamSensitivitySlider = bar(settings::WebcamSensitivity, WebcamPanel);

  // The sound output: what was chosen last time, "low" the first time.
  SoundLabel = label("  Latency, Sound System and Device:", owner);
  LatencyShown = new QLabel(owner);
  LatencyShown->setFixedHeight(LabelHeight);
  LatencyShown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  LatencyLabel = caption("Latency", owner);
  LatencyList = list(owner);
  ApiLabel = caption("Sound system", owner);
  ApiList = list(owner);
  DeviceLabel = caption("Device", owner);
  DeviceList = list(owner);
  {
    const QSettings stored;
    audio::TLatency latency = audio::DefaultLatency;
    audio::ParseLatency(stored.value(QStringLiteral("sound/latency")).toString().toLatin1().constData(), latency);
    for (audio::TLatency l : {audio::TLatency::Standard, audio::TLatency::Low, audio::TLatency::Lowest})
      LatencyList->addItem(QString::fromLatin1(audio::LatencyName(l)), static_cast<int>(l));
    // The row is taken from the enumerator's number, so the rows must be listed in the order the
    // latencies are numbered from 0.
    LatencyList->setCurrentIndex(static_cast<int>(latency));
    if (FStream) FStream->SetLatency(latency);
    const QString api = stored.value(QStringLiteral("sound/api")).toString();
    // An empty name stands for the default, here and in the device list. A stored name that no
    // listed system has leaves this row chosen.
    ApiList->addItem(QStringLiteral("Default sound system"), QString());
    // Asked quietly: a JACK or PulseAudio server that is not running, does
    // not answer or refuses is said here, once. Where a host plays there is
    // nothing to ask.
    for (const auto& [name, display] : platform::OutputApis()) {
      QString shown = QString::fromStdString(display);
      if (name == "jack")
        shown += ServerMark(FStream ? platform::ProbeJackOutput().State : platform::TServerState::Absent);
      if (name == "pulse" && FStream) shown += ServerMark(platform::ProbePulseServer().State);
      ApiList->addItem(shown, QString::fromStdString(name));
      if (api == QString::fromStdString(name)) ApiList->setCurrentIndex(ApiList->count() - 1);
    }
    // Asking the sound systems for their devices takes a while: the list
    // is filled when the window is first shown.
    const QString device = stored.value(QStringLiteral("sound/device")).toString();
    DeviceList->addItem(QStringLiteral("Default output"), QString());
    if (!device.isEmpty()) {
      DeviceList->addItem(device, device);
      DeviceList->setCurrentIndex(1);
    }
    if (FOutput) *FOutput = {ApiList->currentData().toString().toStdString(), device.toStdString()};
  }

  // activated comes only from the player's pick, not from setCurrentIndex. The lists can therefore
  // be filled and moved by code without running the handlers, and code that wants a handler calls
  // it itself, as ChooseInput and ApiChosen do.
  QObject::connect(LatencyList, &QComboBox::activated, this, [this] { LatencyChosen(); });
  QObject::connect(ApiList, &QComboBox::activated, this, [this] { ApiChosen(); });
  QObject::connect(DeviceList, &QComboBox::activated, this, [this] { DeviceChosen(); });

  // The tuning, under everything else.
  TuningLabel = label("  Tuning:", owner);
  TuningLabel->setWordWrap(false);
  ScaleLabel = caption("Scale", owner);
  auto* scales = list(owner);
  ScaleList = scales;
  ScaleList->setAccessibleName(QStringLiteral("Scale"));
  scales->SetHint(QStringLiteral("The notes the surface marks and rounds to"));
  MapLabel = caption("Keyboard map", owner);
  auto* maps = list(owner);
  MapList = maps;
  MapList->setAccessibleName(QStringLiteral("Keyboard map"));
  maps->SetHint(QStringLiteral("Which MIDI key plays which note of the scale (a Scala .kbm file)"));
  RootLabel = caption("Root", owner);
  auto* roots = list(owner);
  RootList = roots;
  RootList->setAccessibleName(QStringLiteral("Root note"));
  roots->SetHint(QStringLiteral("The scale's first note"));
  RootList->setMaxVisibleItems(24);
  // One row for each MIDI key from 0 to 127 in order, so a key is also its row: ShowTuning uses
  // the root as an index.
  for (int key = 0; key < 128; ++key) RootList->addItem(QString::fromStdString(tuning::KeyName(key)), key);
  A4Box = new TSpinBox(owner);
  A4Box->setAccessibleName(QStringLiteral("Pitch of A4"));
  A4Box->setToolTip(QStringLiteral("The pitch of A4 the scale is tuned from, 415 to 466 Hz"));
  A4Box->setRange(tuning::MinA4Hz, tuning::MaxA4Hz);
  A4Box->setDecimals(1);
  A4Box->setPrefix(QStringLiteral("A4 = "));
  A4Box->setSuffix(QStringLiteral(" Hz"));
  A4Box->setFixedHeight(ListHeight);
  StrengthLabel = label("  Rounding Strength: 0% (smooth range)", owner);
  ScaleNotesOnlyBox = new QCheckBox(QStringLiteral("Scale notes only"), owner);
  ScaleNotesOnlyBox->setAccessibleName(QStringLiteral("Scale notes only"));
  ScaleNotesOnlyBox->setToolTip(QStringLiteral("The surface shows the scale's notes and nothing else"));
  ScaleNotesOnlyBox->setFixedHeight(LabelHeight);
  // A box as large as the text, for a finger.
  ScaleNotesOnlyBox->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: 24px; height: 24px; }"));
  StrengthSlider = new TTrackBar(owner, 0, 100, FTuning.Strength());
  StrengthSlider->setFixedHeight(TrackBarHeight);
  StrengthSlider->setAccessibleName(QStringLiteral("Rounding strength"));
  StrengthSlider->setToolTip(QStringLiteral("How strongly a finger is drawn to the scale's notes: 0 % plays where it "
                                            "is, 100 % only the notes"));
  // Makes the set-up function for a file dialog. Filter and suffix are captured by value because
  // the function outlives the arguments of this call.
  auto filesDialog = [](const QString& filter, const QString& suffix) {
    return [filter, suffix](QFileDialog& d) {
      d.setAcceptMode(QFileDialog::AcceptOpen);
      d.setFileMode(QFileDialog::ExistingFile);
      d.setDefaultSuffix(suffix);
      d.setNameFilters({filter, QStringLiteral("All files (*)")});
      d.setViewMode(QFileDialog::Detail);
      d.setSizeGripEnabled(true);
    };
  };
  ScaleDialog.Define(this, QStringLiteral("Open a Scala scale"),
                     filesDialog(QStringLiteral("Scala scales (*.scl)"), QStringLiteral("scl")));
  MapDialog.Define(this, QStringLiteral("Open a Scala keyboard map"),
                   filesDialog(QStringLiteral("Scala keyboard maps (*.kbm)"), QStringLiteral("kbm")));
  QObject::connect(ScaleList, &QComboBox::activated, this, [this] { ScaleChosen(); });
  QObject::connect(MapList, &QComboBox::activated, this, [this] { MapChosen(); });
  QObject::connect(RootList, &QComboBox::activated, this, [this] { RootChosen(); });
  // Unlike activated, valueChanged also comes when code sets the value, so ShowTuning blocks the
  // signals of the box before it sets it, and likewise those of the slider and the check box.
  QObject::connect(A4Box, &QDoubleSpinBox::valueChanged, this, [this] { A4Chosen(); });
  QObject::connect(StrengthSlider, &QSlider::valueChanged, this, [this](int value) { FTuning.SetStrength(value); });
  QObject::connect(ScaleNotesOnlyBox, &QCheckBox::toggled, this, [this](bool on) { FTuning.SetScaleNotesOnly(on); });
  FTuningListener = FTuning.AddListener([this](tuning::TTuningSettings::TPart) { ShowTuning(); });
  // Runs before the status bar and the OSC controls exist, which is why ShowTuning lays out only
  // once StatusBar is set.
  ShowTuning();

  // OSC, under the tuning: off until the player picks a port.
  OscLabel = label("  OSC:", owner);
  OscLabel->setWordWrap(false);
  OscPortBox = new TIntSpinBox(owner);
  OscPortBox->setRange(0, 65535);
  OscPortBox->setSpecialValueText(QStringLiteral("Not listening"));
  OscPortBox->setPrefix(QStringLiteral("Port "));
  OscPortBox->setAccessibleName(QStringLiteral("OSC port"));
  OscPortBox->setToolTip(QStringLiteral("The UDP port a phone, a tablet or another program sends OSC to (0: none)"));
  OscWhereLabel = caption("Listens on", owner);
  OscWhereList = list(owner);
  OscWhereList->addItem(QStringLiteral("This computer only"));
  OscWhereList->addItem(QStringLiteral("The local network"));
  OscWhereList->setAccessibleName(QStringLiteral("OSC listens on"));
  OscWhereList->setToolTip(QStringLiteral("Whether only programs on this computer, or also phones and tablets on the "
                                          "local network, may play"));
  OscTargetEdit = new QLineEdit(owner);
  OscTargetEdit->setPlaceholderText(QStringLiteral("Send the notes to HOST:PORT"));
  OscTargetEdit->setAccessibleName(QStringLiteral("OSC target"));
  OscTargetEdit->setToolTip(QStringLiteral("Where the notes you play are sent as OSC (empty: nowhere)"));
  for (QWidget* w : std::initializer_list<QWidget*>{OscPortBox, OscWhereList, OscTargetEdit}) w->setFixedHeight(ListHeight);
  OscStateLabel = label("  Not listening. The notes go nowhere.", owner);
  // editingFinished comes with Enter or when the field loses the focus, so a half-typed port or
  // host is not tried out digit by digit.
  QObject::connect(OscPortBox, &QSpinBox::editingFinished, this, [this] { OscEdited(); });
  QObject::connect(OscWhereList, &QComboBox::activated, this, [this] { OscEdited(); });
  QObject::connect(OscTargetEdit, &QLineEdit::editingFinished, this, [this] { OscEdited(); });

  // Where a host plays (the plugin's editor), the sound, MIDI out and OSC
  // are the host's.
  if (!FStream)
    for (QWidget* w : std::initializer_list<QWidget*>{MidiOutputLabel, MidiOutputList, SoundLabel, LatencyShown,
                                                      LatencyLabel, LatencyList, ApiLabel, ApiList, DeviceLabel,
                                                      DeviceList, OscLabel, OscPortBox, OscWhereLabel, OscWhereList,
                                                      OscTargetEdit, OscStateLabel})
      w->hide();

  StatusBar = new TStatusBar(this);
  QFont status = font();
  status.setPixelSize(StatusPixels);
  StatusBar->setFont(status);
  StatusBar->SetSimpleText(QStringLiteral("All the settings for this program"));

  // FShown takes the present positions before the listener is added, so SettingChanged reacts only
  // to later changes. Each slider writes the store alone; its label follows through the store's
  // listener.
  for (int i = 0; i < SettingCount; ++i) {
    const auto id = static_cast<TSettingId>(i);
    FShown[i] = FSettings.Position(id);
    TTrackBar* b = SliderOf(id);
    QObject::connect(b, &QSlider::valueChanged, this, [this, id](int value) { FSettings.SetPosition(id, value); });
  }
  // Asked on release and not on each move, because a Yes changes the instrument.
  NoiseSlider->OnMouseUp = [this](int, int) { NoiseSliderReleased(); };
  QObject::connect(InputList, &QComboBox::activated, this, [this] { InputChosen(); });
  QObject::connect(VideoFormatList, &QComboBox::activated, this, [this] { VideoFormatChosen(); });
  QObject::connect(MidiOutputList, &QComboBox::activated, this, [this] { MidiOutputChosen(); });
  FListener = FSettings.AddListener([this](TSettingId id) { SettingChanged(id); });

  // Names for screen readers: the labels above change with the values, so
  // each control has a name of its own, and the label beside it is its
  // buddy (on Linux a list is named by that label alone).
  const std::pair<QWidget*, const char*> names[] = {
      {AttackSlider, "Attack time"},
      {ReleaseSlider, "Release time"},
      {LowestNoteSlider, "Lowest playing note"},
      {HighestNoteSlider, "Highest playing note"},
      {NoiseSlider, "Noise reduction"},
      {InputList, "Input method"},
      {MidiOutputList, "MIDI output"},
      {LatencyList, "Latency"},
      {ApiList, "Sound system"},
      {DeviceList, "Sound output device"},
      {VideoFormatList, "Video format"},
      {WebcamSensitivitySlider, "Webcam sensitivity"},
  };
  for (const auto& [control, name] : names) control->setAccessibleName(QString::fromLatin1(name));
  const std::pair<QLabel*, QWidget*> buddies[] = {
      {AttackLabel, AttackSlider},       {ReleaseLabel, ReleaseSlider},
      {LowestNoteLabel, LowestNoteSlider}, {HighestNoteLabel, HighestNoteSlider},
      {NoiseLabel, NoiseSlider},         {InputLabel, InputList},
      {MidiOutputLabel, MidiOutputList}, {LatencyLabel, LatencyList},
      {ApiLabel, ApiList},               {DeviceLabel, DeviceList},
      {VideoFormatLabel, VideoFormatList}, {WebcamSensitivityLabel, WebcamSensitivitySlider},
      {ScaleLabel, ScaleList},           {MapLabel, MapList},
      {RootLabel, RootList},             {StrengthLabel, StrengthSlider},
      {OscLabel, OscPortBox},            {OscWhereLabel, OscWhereList},
  };
  for (const auto& [l, control] : buddies) l->setBuddy(control);
  // The sliders' values in the units their labels show.
  auto ms = [](int blocks) { return blocks * 1024000 / 48000; };
  for (TTrackBar* b : {AttackSlider, ReleaseSlider}) {
    b->ValueText = [ms](int p) { return QString::number(ms(p)) + QStringLiteral(" ms"); };
    b->ShownValue = [ms](int p) { return double(ms(p)); };
  }
  for (TTrackBar* b : {LowestNoteSlider, HighestNoteSlider}) {
    b->ValueText = [](int p) { return QString::fromLatin1(waves::NoteName[p]) + " " + Fmt2(waves::NoteFrequency[p]) + " Hz"; };
    b->ShownValue = [](int p) { return double(waves::NoteFrequency[p]); };
  }
  NoiseSlider->ValueText = [](int p) { return Fmt2(p * 0.1) + QStringLiteral(" %"); };
  NoiseSlider->ShownValue = [](int p) { return p * 0.1; };
  // 150 is taken off the position and the rest divided by 6: 450 is 50 %, 630 is 80 % and 750 is
  // 100 %.
  WebcamSensitivitySlider->ValueText = [](int p) { return Fmt2((p - 150) * 0.16666666666666666) + QStringLiteral(" %"); };
  WebcamSensitivitySlider->ShownValue = [](int p) { return (p - 150) * 0.16666666666666666; };
  StrengthSlider->ValueText = [](int p) { return QString::number(p) + QStringLiteral(" %"); };
  StrengthSlider->ShownValue = [](int p) { return double(p); };
  // Tab goes down the window as it reads: the sound output, then the
  // webcam's panel below it.
  setTabOrder(MidiOutputList, LatencyList);
  setTabOrder(LatencyList, ApiList);
  setTabOrder(ApiList, DeviceList);
  setTabOrder(DeviceList, VideoFormatList);
  setTabOrder(VideoFormatList, WebcamSensitivitySlider);

  if (FInput.TouchAvailable && FInput.TouchActive) FChoice = ikTouch;
  ListInputs();
  LayOut();
}

// Both listeners hold this window's address, and the settings and the tuning live on after it.
TSettingsWindow::~TSettingsWindow() {
  FSettings.RemoveListener(FListener);
  FTuning.RemoveListener(FTuningListener);
}

TTrackBar* TSettingsWindow::SliderOf(settings::TSettingId id) const {
  switch (id) {
    case settings::AttackTime: return AttackSlider;
    case settings::ReleaseTime: return ReleaseSlider;
    case settings::LowestNote: return LowestNoteSlider;
    case settings::HighestNote: return HighestNoteSlider;
    case settings::NoiseReduction: return NoiseSlider;
    case settings::WebcamSensitivity: return WebcamSensitivitySlider;
    default: return nullptr;
  }
}

// A change of a stored setting arrives here whether the slider was moved, an instrument file set
// it or another handler did. A slider the player moved already stands at the position; otherwise
// it is moved with its signals blocked, so it does not write the store again. FShown is updated
// before the handler runs because a handler may set another setting and come back in here.
void TSettingsWindow::SettingChanged(settings::TSettingId id) {
  const int position = FSettings.Position(id);
  if (position == FShown[id]) return;
  FShown[id] = position;
  TTrackBar* bar = SliderOf(id);
  if (bar->value() != position) {
    const QSignalBlocker quiet(bar);
    bar->setValue(position);
  }
  switch (id) {
    case settings::AttackTime: AttackTimeChanged(); break;
    case settings::ReleaseTime: ReleaseTimeChanged(); break;
    case settings::LowestNote: LowestNoteChanged(); break;
    case settings::HighestNote: HighestNoteChanged(); break;
    case settings::NoiseReduction: NoiseThresholdChanged(); break;
    case settings::WebcamSensitivity: WebcamSensitivityChanged(); break;
    default: break;
  }
}

// The ports are listed afresh at each call, and the height is fitted last, once the lists hold
// their entries and their widths are known.
void TSettingsWindow::Shown() {
  RefreshMidiPorts();
  FVersionText = " Brelvik Harmoven Synth v1.2.4, 32bit using SSE3 and " + QString::number(FRenderThreads ? FRenderThreads() : 1) +
                 " threads.";
  ShowStatus();
  // FStatusTimer doubles as the mark of the first showing: without it the slow device query would
  // be repeated each time the window opens. The device chosen so far is passed on so that it stays
  // chosen.
  if (!FStatusTimer) {
    if (FStream) ListDevices(DeviceList->currentData().toString());
    // The counts move while the window is open; once a second is enough to see a crackle counted.
    FStatusTimer = new QTimer(this);
    QObject::connect(FStatusTimer, &QTimer::timeout, this, [this] {
      if (isVisible()) ShowStatus();
    });
    FStatusTimer->start(1000);
  }
  FitHeight();
}

// What the stream reckons from a note to the speaker: the wait for the next
// block, the ring at "standard", and the sound system's own latency.
void TSettingsWindow::ShowLatency() {
  if (!FStream) return;
  const double ms = FStream->LatencyMs();
  QString text, tip;
  if (ms > 0) {
    const QString number = QString::number(ms, 'f', 1);
    const QString system = QString::fromStdString(FStream->SystemName());
    text = QStringLiteral("now ") + number + QStringLiteral(" ms, ") + system;
    tip = QString::fromLatin1(audio::LatencyName(FStream->Latency())) + QStringLiteral(" now: ") + number +
          QStringLiteral(" ms from a note to the output, through ") + system +
          QStringLiteral(" (the next block, the ring at standard, and the sound system's own latency)");
  } else if (FStream->Playing()) {
    text = tip = QStringLiteral("No sound is playing.");
  }
  // The window's width is the player's: what does not fit is elided, the
  // whole in the tooltip.
  const QString shown = LatencyShown->fontMetrics().elidedText(text, Qt::ElideRight, LatencyShown->width());
  if (LatencyShown->text() != shown) LatencyShown->setText(shown);
  LatencyShown->setToolTip(tip);
}

// Called by the timer as well, so it also replaces whatever a handler last wrote to the bar.
// Without a stream there are no counts to show.
void TSettingsWindow::ShowStatus() {
  ShowLatency();
  if (!FStream) {
    StatusBar->SetSimpleText(FVersionText);
    return;
  }
  StatusBar->SetSimpleText(FVersionText + " Underruns: " + QString::number(FStream->Underruns()) +
                           ", late blocks: " + QString::number(FStream->LateBlocks()) + ".");
}

// The 6 is the margin LayOutContent leaves below its last row; the two must agree.
int TSettingsWindow::ContentHeight() const { return OscBottom() + 6; }

void TSettingsWindow::FitHeight() {
  // The height fits the contents where the screen has room; on a smaller
  // screen the window is as tall as the screen and the controls scroll.
  LayOut();
  // Measured at the full width, without a scroll bar. Measuring moves the controls, so LayOut runs
  // again to place them for the present height. The maximum height LayOut sets has to allow the
  // wanted height before the resize, or the resize would be cut.
  const int wanted = LayOutContent(width()) + StatusBarHeight;
  LayOut();
  if (height() != wanted) resize(width(), wanted);
  if (isVisible() && !windowfit::OnAScreen(*this)) windowfit::KeepOnScreen(*this);
}

// Lays the controls out once at the full width to learn their height. If that is more than the
// room above the status bar, a scroll bar is needed; it takes width, so the controls are laid out
// a second time in what remains and may come out taller still. The maximum height comes from the
// first pass, as a window that tall needs no scroll bar.
void TSettingsWindow::LayOut() {
  const int W = width();
  const int room = std::max(1, height() - StatusBarHeight);
  Scroll->setGeometry(0, 0, W, room);
  StatusBar->setGeometry(0, height() - StatusBarHeight, W, StatusBarHeight);
  int h = LayOutContent(W);
  // Never taller than the controls; shorter, they scroll.
  const int tallest = h + StatusBarHeight;
  if (maximumHeight() != tallest) setMaximumHeight(std::max(tallest, minimumHeight()));
  const bool scrolls = h > room;
  Scroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  int inner = W;
  if (scrolls) {
    inner = std::max(1, W - Scroll->verticalScrollBar()->sizeHint().width());
    h = LayOutContent(inner);
  }
  Content->resize(inner, h);
}

// A row of lists, each with its caption before it, from Left; a list that
// does not fit whole on the row goes to the next one, which starts at Left
// too, and the room left on a row is shared among its drop-down lists. Only
// a list wider than a whole row shows its choice elided. The y below the
// last row.
int TSettingsWindow::FlowRow(int Y, int Left, const std::vector<std::pair<QLabel*, QWidget*>>& Items) {
  // Goes in two passes: the first finds the width each item wants and breaks the rows, the second
  // shares out the spare width and places the controls. Say Left is 12, right is 788 and three
  // lists want 150 each after captions of 70, gap included. They use 3 * 220 plus two gaps of 12,
  // 684 in all; 92 are spare, and each list gets 92 * 150 / 450 = 30 more.
  const int right = Content->width() - 12;
  struct TItem {
    QLabel* Caption;
    QWidget* Control;
    int CaptionWidth, Want;
    bool Grows;
  };
  std::vector<std::vector<TItem>> rows(1);
  int x = Left;
  for (const auto& [caption, control] : Items) {
    // The 6 is the gap between a caption and its control. An item without a caption, such as the
    // A4 box, starts at its control.
    const int captionWidth = caption ? caption->sizeHint().width() + 6 : 0;
    const auto* list = dynamic_cast<const TComboBox*>(control);
    const auto* edit = dynamic_cast<const QLineEdit*>(control);
    int want = list ? list->ContentsWidth() : control->sizeHint().width();
    // A text field grows as a list does, up to its whole hint; narrower, the
    // hint is elided and its tooltip says what it is for.
    if (edit)
      want = std::max(want, std::min(edit->fontMetrics().horizontalAdvance(edit->placeholderText()) + 24, 300));
    want = std::max(want, 40);
    // Cut to the room of a whole row, so an item alone on a row ends at the right edge. Where the
    // caption leaves no room at all the width stays 1 instead of going negative.
    want = std::max(1, std::min(want, right - Left - captionWidth));
    if (!rows.back().empty() && x + captionWidth + want > right) {
      rows.emplace_back();
      x = Left;
    }
    rows.back().push_back({caption, control, captionWidth, want, list != nullptr || edit != nullptr});
    x += captionWidth + want + 12;
  }
  int y = Y;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::vector<TItem>& row = rows[r];
    if (row.empty()) continue;
    // Begins at -12 because each item adds a gap of 12 after it and the last one needs none.
    int used = -12, growing = 0;
    for (const TItem& i : row) {
      used += i.CaptionWidth + i.Want + 12;
      if (i.Grows) growing += i.Want;
    }
    const int spare = std::max(0, right - Left - used);
    x = Left;
    for (const TItem& i : row) {
      // Shared in proportion to the wanted widths. Number boxes such as the port and A4 do not
      // grow, and the pixels lost in the division stay free at the right.
      const int w = i.Want + (i.Grows && growing > 0 ? spare * i.Want / growing : 0);
      if (i.Caption) i.Caption->setGeometry(x, y, i.CaptionWidth - 6, ListHeight);
      i.Control->setGeometry(x + i.CaptionWidth, y, w, ListHeight);
      x += i.CaptionWidth + w + 12;
    }
    y += ListHeight + (r + 1 < rows.size() ? 4 : 0);
  }
  return y;
}

// Places the controls for a width of W, whether or not the window is that wide, and returns the
// height they need. y is the running lower edge: each block starts where the one before it ended,
// so a control added here has to move y on.
int TSettingsWindow::LayOutContent(int W) {
  // FlowRow takes the right edge from Content's width, so that has to be set first. LayOut sets
  // the height once it is known.
  Content->resize(W, Content->height());
  int y = 0;
  // A label takes two lines, or more, rather than losing its end.
  auto labelRow = [&](QLabel* l, int x, int w) {
    const int h = std::max(LabelHeight, l->heightForWidth(w));
    l->setGeometry(x, y, w, h);
    y += h;
  };
  for (auto [l, b] : {std::pair<QLabel*, QWidget*>{AttackLabel, AttackSlider},
                      {ReleaseLabel, ReleaseSlider},
                      {LowestNoteLabel, LowestNoteSlider},
                      {HighestNoteLabel, HighestNoteSlider},
                      {NoiseLabel, NoiseSlider}}) {
    labelRow(l, 0, W);
    b->setGeometry(0, y, W, TrackBarHeight);
    y += TrackBarHeight;
  }
  labelRow(InputLabel, 0, W);
  InputList->setGeometry(12, y + 4, W - 24, ListHeight);
  y = InputList->y() + ListHeight + 4;
  // Where a host plays, the MIDI output and the sound output are the host's.
  if (FStream) {
    labelRow(MidiOutputLabel, 0, W);
    MidiOutputList->setGeometry(12, y + 4, W - 24, ListHeight);
    y = MidiOutputList->y() + ListHeight + 2;
    // The latency that plays now goes beside the label where the row has
    // room for it, on a row of its own below where it has not.
    const int right = SoundLabel->fontMetrics().horizontalAdvance(SoundLabel->text()) +
                      2 * SoundLabel->margin() + 2 * SoundLabel->frameWidth() + 12;
    // The 160 leaves the latency at least 148 pixels after the margin of 12. Its text plays no
    // part, because ShowLatency elides it to the width it finds.
    if (right + 160 <= W) {
      SoundLabel->setGeometry(0, y, right, LabelHeight);
      LatencyShown->setGeometry(right, y, W - right - 12, LabelHeight);
      y += LabelHeight;
    } else {
      labelRow(SoundLabel, 0, W);
      LatencyShown->setGeometry(12, y, W - 24, LabelHeight);
      y += LabelHeight;
    }
    y = FlowRow(y + 4, 12, {{LatencyLabel, LatencyList}, {ApiLabel, ApiList}, {DeviceLabel, DeviceList}});
  }
  // The webcam's panel below the sound output, its insides laid out as the
  // window's.
  const int inner = W - 12;
  // The panel is laid out even while it is hidden, so its height is right as soon as EnterWebcam
  // shows it. Its controls are placed in the panel's own coordinates, not in those of y.
  WebcamPanel->setGeometry(6, y + 1, inner, WebcamPanel->height());
  {
    const int right = inner - 6;
    const int captionWidth = VideoFormatLabel->sizeHint().width();
    VideoFormatLabel->setGeometry(6, 6, captionWidth, ListHeight);
    VideoFormatList->setGeometry(12 + captionWidth, 6, std::max(1, right - 12 - captionWidth), ListHeight);
    const int h = std::max(LabelHeight, WebcamSensitivityLabel->heightForWidth(inner));
    WebcamSensitivityLabel->setGeometry(0, 6 + ListHeight + 6, inner, h);
    WebcamSensitivitySlider->setGeometry(0, WebcamSensitivityLabel->y() + h, inner, TrackBarHeight);
    WebcamPanel->resize(inner, WebcamSensitivitySlider->y() + TrackBarHeight);
  }
  // The tuning below the last of the others.
  y = (FInput.WebcamActive ? WebcamPanel->y() + WebcamPanel->height() : y) + 2;
  // The label's width is also the left edge of the lists, so rows after the first line up under
  // the lists and not under the label.
  const int lists = TuningLabel->sizeHint().width() + 6;
  TuningLabel->setGeometry(0, y + (ListHeight - LabelHeight) / 2, lists, LabelHeight);
  y = FlowRow(y, lists, {{ScaleLabel, ScaleList}, {MapLabel, MapList}, {RootLabel, RootList}, {nullptr, A4Box}});
  y += 2;
  const int box = ScaleNotesOnlyBox->sizeHint().width();
  // Its text changes with the strength; it keeps to one line beside the box
  // while both fit.
  const int strength = StrengthLabel->fontMetrics().horizontalAdvance(StrengthLabel->text()) + 6;
  if (strength + box + 24 <= W) {
    StrengthLabel->setGeometry(0, y, W - box - 24, LabelHeight);
    ScaleNotesOnlyBox->setGeometry(W - box - 12, y, box, LabelHeight);
    y += LabelHeight;
  } else {
    // Narrow: the box under its label.
    labelRow(StrengthLabel, 0, W);
    ScaleNotesOnlyBox->setGeometry(12, y, std::min(box, W - 24), LabelHeight);
    y += LabelHeight;
  }
  StrengthSlider->setGeometry(0, y, W, TrackBarHeight);
  y += TrackBarHeight;
  // OSC last: its port, where it listens, where the notes go, and what came
  // of it; where a host plays, OSC is the host's.
  if (FStream) {
    y += 4;
    const int osc = OscLabel->sizeHint().width() + 6;
    OscLabel->setGeometry(0, y + (ListHeight - LabelHeight) / 2, osc, LabelHeight);
    y = FlowRow(y, osc, {{nullptr, OscPortBox}, {OscWhereLabel, OscWhereList}, {nullptr, OscTargetEdit}});
    labelRow(OscStateLabel, 0, W);
  }
  return y + 6;
}

void TSettingsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) Shown();
}

void TSettingsWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
}

// ---- Sliders -------------------------------------------------------------

void TSettingsWindow::AttackTimeChanged() {
  AttackLabel->setText("  Attack Time: " + Milliseconds(FSettings.Position(settings::AttackTime)));
}

void TSettingsWindow::ReleaseTimeChanged() {
  ReleaseLabel->setText("  Release Time: " + Milliseconds(FSettings.Position(settings::ReleaseTime)));
}

// Both labels are written anew whichever end moved, because one may have pushed the other.
// RangeChanged comes last, when the store holds both ends.
void TSettingsWindow::RangeLabels() {
  LowestNoteLabel->setText("  Lowest Playing Note: " + NoteText(FSettings.Position(settings::LowestNote)));
  HighestNoteLabel->setText("  Highest Playing Note: " + NoteText(FSettings.Position(settings::HighestNote)));
  if (RangeChanged) RangeChanged();
}

// Keeps the highest note at least 3 above the lowest: with 50 and 52 the highest goes to 53, with
// 50 and 53 it stays. Setting it comes back through SettingChanged into HighestNoteChanged, which
// finds the gap wide enough and sets nothing, so the two do not chase each other. The settings'
// ranges leave room for the 3 at either end.
void TSettingsWindow::LowestNoteChanged() {
  const int Lo = FSettings.Position(settings::LowestNote);
  const int Hi = FSettings.Position(settings::HighestNote);
  // At least three notes: the slider that was not moved gives way.
  if (Hi - 2 <= Lo) FSettings.SetPosition(settings::HighestNote, Lo + 3);
  RangeLabels();
}

// The mirror of LowestNoteChanged: with the lowest at 50, a highest of 52 moves the lowest to 49.
void TSettingsWindow::HighestNoteChanged() {
  const int Lo = FSettings.Position(settings::LowestNote);
  const int Hi = FSettings.Position(settings::HighestNote);
  if (Lo + 2 >= Hi) FSettings.SetPosition(settings::LowestNote, Hi - 3);
  RangeLabels();
}

void TSettingsWindow::NoiseThresholdChanged() {
  NoiseLabel->setText("  Noise Reduction: " + Fmt2(FSettings.Position(settings::NoiseReduction) * 0.1) + "%");
}

void TSettingsWindow::WebcamSensitivityChanged() {
  WebcamSensitivityLabel->setText(" Sensitivity Webcam: " +
                                  Fmt2((FSettings.Position(settings::WebcamSensitivity) - 150) * 0.16666666666666666) +
                                  "%");
}

void TSettingsWindow::NoiseSliderReleased() {
  QMessageBox question(QMessageBox::Question, QStringLiteral("Question"),
                       "Do you wish to reduce the noise in the instument now to " +
                           Fmt2(FSettings.Position(settings::NoiseReduction) * 0.1) + "% of the maximum signal?",
                       QMessageBox::Yes | QMessageBox::No, this);
  if (question.exec() != QMessageBox::Yes) return;
  instrument::ReduceNoise(FInstrument, FSettings.NoiseThreshold());
  if (NoiseReduced) NoiseReduced();
}

// ---- Input method --------------------------------------------------------

namespace {
const char* const MouseText = "Mouse (only 1 note at a time)";
const char* const WebcamText = "WebCam (only 1 note at a time)";
const char* const TouchText = "Touch Screen (up to 10 notes at a time)";
const char* const KeyboardText = "Computer keyboard (up to 10 notes at a time)";
const char* const OpenVideoText = "Video file...";
}  // namespace

// Gives ikNone for a row outside the list and for a row without a kind. currentIndex is -1 while
// nothing is chosen, so InputChosen can pass it straight in.
TSettingsWindow::TInputKind TSettingsWindow::InputKindAt(int Row) const {
  if (Row < 0 || Row >= InputList->count()) return ikNone;
  const QVariant kind = InputList->itemData(Row, KindRole);
  return kind.isValid() ? static_cast<TInputKind>(kind.toInt()) : ikNone;
}

// Index counts only for cameras and Port only for MIDI; an empty Port matches the first MIDI
// entry. The result is -1 when no entry matches, which setCurrentIndex takes as no choice.
int TSettingsWindow::InputRow(TInputKind Kind, int Index, const QString& Port) const {
  for (int row = 0; row < InputList->count(); ++row) {
    if (InputKindAt(row) != Kind) continue;
    const QVariant value = InputList->itemData(row, ValueRole);
    if (Kind == ikCamera && value.toInt() != Index) continue;
    if (Kind == ikMidi && !Port.isEmpty() && value.toString() != Port) continue;
    return row;
  }
  return -1;
}

// Picks an entry as the player would. setCurrentIndex does not fire activated, so the handler is
// called here. The result says only that the list has such an entry: a camera or file that refuses
// to start still gives true, and the caller has to look elsewhere for what plays.
bool TSettingsWindow::ChooseInput(TInputKind Kind, int Index) {
  const int row = InputRow(Kind, Index);
  if (row < 0) return false;
  InputList->setCurrentIndex(row);
  InputChosen();
  return true;
}

// Rebuilds the list from FCameras, FVideoFile, FMidiPorts and the touch flag, so these are changed
// first and the list second. Clearing loses the current row; ShowChoice finds it again from
// FChoice, wherever the entry has moved to.
void TSettingsWindow::ListInputs() {
  const QSignalBlocker quiet(InputList);
  InputList->clear();
  auto add = [this](const QString& Text, TInputKind Kind, const QVariant& Value = QVariant()) {
    InputList->addItem(Text);
    InputList->setItemData(InputList->count() - 1, static_cast<int>(Kind), KindRole);
    if (Value.isValid()) InputList->setItemData(InputList->count() - 1, Value, ValueRole);
  };
  add(QString::fromLatin1(MouseText), ikMouse);
  // The webcam stands for its cameras until they are listed.
  if (!FCamerasListed) add(QString::fromLatin1(WebcamText), ikWebcam);
  // A camera's place in FCameras is its value in the list and the number SelectWebcam is given, so
  // the order of the names has to stay as it is; AddCamera adds at the end.
  for (int i = 0; i < static_cast<int>(FCameras.size()); ++i) add(FCameras[i], ikCamera, i);
  if (FInput.TouchAvailable) add(QString::fromLatin1(TouchText), ikTouch);
  add(QString::fromLatin1(KeyboardText), ikKeyboard);
  if (!FVideoFile.isEmpty())
    add(QStringLiteral("Video file: ") + QFileInfo(FVideoFile).fileName(), ikVideoFile, FVideoFile);
  add(QString::fromLatin1(OpenVideoText), ikOpenVideoFile);
  for (const QString& port : FMidiPorts) add(QStringLiteral("MIDI: ") + port, ikMidi, port);
  if (const int file = InputRow(ikVideoFile); file >= 0)
    InputList->setItemData(file, QDir::toNativeSeparators(FVideoFile), Qt::ToolTipRole);
  ShowChoice();
}

void TSettingsWindow::SetChoice(TInputKind Kind, int Camera) {
  FChoice = Kind;
  FChoiceCamera = Camera;
  ShowChoice();
}

// FChoice is what counts and the list only shows it: a pick that fails is undone by calling this.
// No row is chosen for ikNone, for an entry that is not in the list, and for the webcam without a
// camera, whose FChoiceCamera is -1.
void TSettingsWindow::ShowChoice() {
  int row = -1;
  switch (FChoice) {
    case ikCamera: row = FChoiceCamera >= 0 ? InputRow(ikCamera, FChoiceCamera) : -1; break;
    case ikMidi: row = InputRow(ikMidi, 0, FMidiInput); break;
    case ikNone: break;
    default: row = InputRow(FChoice); break;
  }
  const QSignalBlocker quiet(InputList);
  InputList->setCurrentIndex(row);
}

void TSettingsWindow::AddCamera(const QString& Name) {
  FCameras << Name;
  ListInputs();
}

// Like ShowVideoFile below, changes only the choice the list shows; FInput and the input that runs
// are not touched.
void TSettingsWindow::ShowCamera(int Camera) {
  FChoice = ikCamera;
  FChoiceCamera = Camera;
  ShowChoice();
}

// An empty name takes the file's entry out of the list. FChoice is left alone, so a caller that
// plays the file sets it next.
void TSettingsWindow::SetVideoFile(const QString& FileName) {
  FVideoFile = FileName;
  ListInputs();
}

void TSettingsWindow::ShowVideoFile() {
  FChoice = FVideoFile.isEmpty() ? ikNone : ikVideoFile;
  ShowChoice();
}

// Runs when a row has been picked, so the list already shows the new entry while FChoice still
// holds the input before it. A path that succeeds sets FChoice; one that is refused calls
// ShowChoice to move the list back. The entry's value is copied at the start, because listing the
// cameras rebuilds the list and the row may then be another.
void TSettingsWindow::InputChosen() {
  const int row = InputList->currentIndex();
  const TInputKind kind = InputKindAt(row);
  const QVariant value = InputList->itemData(row, ValueRole);
  switch (kind) {
    case ikMidi: {
      // A MIDI port: the controller plays; the mouse still may.
      LeaveWebcamInput();
      FInput.TouchActive = false;
      FInput.KeyboardOnly = false;
      // On a failure ChooseMidiInput puts the choice on the mouse itself, which the flags above
      // already allow, so its result is not needed here.
      ChooseMidiInput(value.toString());
      FNotes.ReleaseAll();
      return;
    }
    case ikNone: ShowChoice(); return;
    default: break;
  }
  if (FMidi && !FMidiInput.isEmpty()) ChooseMidiInput(QString());
  switch (kind) {
    case ikMouse:
    case ikKeyboard:
    case ikTouch:
      LeaveWebcamInput();
      FInput.TouchActive = kind == ikTouch && FInput.TouchAvailable;
      FInput.KeyboardOnly = kind == ikKeyboard;
      SetChoice(kind);
      break;
    case ikWebcam:
      SelectWebcamInput();
      break;
    case ikCamera: {
      // The list fires on every pick, also of the camera already running:
      // restarting it would block the window and cut the notes for nothing.
      const bool wasActive = FInput.WebcamActive;
      const int camera = value.toInt();
      if (wasActive && FChoice == ikCamera && FChoiceCamera == camera) return;
      // A missing callback counts as a refusal. The window turns to the webcam only after the
      // camera has been accepted, so on a refusal neither the panel nor the webcam flag changes.
      if (!SelectWebcam || !SelectWebcam(camera)) {
        ShowChoice();
        return;
      }
      EnterWebcam();
      SetChoice(ikCamera, camera);
      break;
    }
    case ikVideoFile:
    case ikOpenVideoFile: {
      if (kind == ikVideoFile && FInput.WebcamActive && FChoice == ikVideoFile) return;
      // The list shows what plays until the file plays; a cancelled or
      // refused file leaves the input as it was.
      ShowChoice();
      ListCameras();
      const QString file = kind == ikVideoFile ? value.toString() : (AskVideoFile ? AskVideoFile() : QString());
      if (file.isEmpty() || !PlayVideoFile || !PlayVideoFile(file)) {
        ShowChoice();
        return;
      }
      if (FMidi && !FMidiInput.isEmpty()) ChooseMidiInput(QString());
      WebcamPlaysFile(file);
      break;
    }
    default: break;
  }
  // A note begun with the input before would get no release from the new one, so notes still held
  // are ended here. The early returns for a refused or already running input do not come this far.
  FNotes.ReleaseAll();
}

// Asks for the cameras once in the window's life. The flag is set before SetupWebcam so that a
// call back into this method does nothing, and so that a rebuild of the list meanwhile already
// leaves out the general webcam entry.
void TSettingsWindow::ListCameras() {
  if (FCamerasListed) return;
  FCamerasListed = true;
  const TInputKind kind = FChoice;
  const int camera = FChoiceCamera;
  if (SetupWebcam) SetupWebcam();
  // Listing is not choosing.
  FChoice = kind;
  FChoiceCamera = camera;
  ListInputs();
}

void TSettingsWindow::SelectWebcamInput() {
  // A touch screen stays live beside the webcam; the first camera plays (or
  // none, when there is none: the list then says what to pick).
  ListCameras();
  if (!FCameras.isEmpty() && SelectWebcam) SelectWebcam(0);
  EnterWebcam();
  SetChoice(ikCamera, FCameras.isEmpty() ? -1 : 0);
}

// For a file that plays already: neither a camera nor the file is started here. SetVideoFile has
// to come before SetChoice, because the file's row must exist before it can be chosen.
void TSettingsWindow::WebcamPlaysFile(const QString& FileName) {
  ListCameras();
  EnterWebcam();
  SetVideoFile(FileName);
  SetChoice(ikVideoFile);
}

// WebcamActive is set before the layout because LayOutContent goes by it when it places the
// tuning, and not by the panel's visibility: a panel in a hidden window counts as not visible.
// TouchActive is left as it is.
void TSettingsWindow::EnterWebcam() {
  FInput.WebcamActive = true;
  FInput.KeyboardOnly = false;
  if (!WebcamPanel->isVisible()) {
    WebcamPanel->show();
    LayOut();  // the tuning goes below the panel
    FitHeight();
  }
}

// Does nothing unless the webcam is the input, so the other inputs can call it without asking. The
// flag goes first, so that LeaveWebcam finds the webcam inactive and the layout closes the gap the
// panel leaves.
void TSettingsWindow::LeaveWebcamInput() {
  if (!FInput.WebcamActive) return;
  FInput.WebcamActive = false;
  if (LeaveWebcam) LeaveWebcam();
  WebcamPanel->hide();
  LayOut();
  FitHeight();
}

void TSettingsWindow::VideoFormatChosen() {
  if (RestartCapture) RestartCapture();
}

// ---- Sound output --------------------------------------------------------

int TSettingsWindow::SoundBottom() const {
  // Without a stream the input list is the last row above the webcam's panel.
  return FStream ? DeviceList->y() + DeviceList->height() : InputList->y() + InputList->height();
}

int TSettingsWindow::TuningBottom() const { return StrengthSlider->y() + StrengthSlider->height(); }

int TSettingsWindow::OscBottom() const {
  return FStream ? OscStateLabel->y() + OscStateLabel->height() : TuningBottom();
}

// Wanted is matched against the plain device name, which is also the entry's data. The mark for a
// missing device goes into the shown text only, so DeviceChosen stores the name unchanged. The
// devices are those of the system chosen in ApiList, which has to be set before this call.
void TSettingsWindow::ListDevices(const QString& Wanted) {
  DeviceList->clear();
  DeviceList->addItem(QStringLiteral("Default output"), QString());
  for (const std::string& name : platform::OutputDevices(ApiList->currentData().toString().toStdString())) {
    DeviceList->addItem(QString::fromStdString(name), QString::fromStdString(name));
    if (Wanted == QString::fromStdString(name)) DeviceList->setCurrentIndex(DeviceList->count() - 1);
  }
  // A remembered device that is not here now stays chosen: the stream tells
  // the player and plays the default until it is back.
  if (!Wanted.isEmpty() && DeviceList->currentData().toString() != Wanted) {
    DeviceList->addItem(Wanted + QStringLiteral(" (not found)"), Wanted);
    DeviceList->setCurrentIndex(DeviceList->count() - 1);
  }
}

// A change applies at once: a playing stream starts again on it. A
// recording goes on in its files; its take keeps the blocks it began with
// until it stops.
void TSettingsWindow::LatencyChosen() {
  const auto latency = static_cast<audio::TLatency>(LatencyList->currentData().toInt());
  // Remembered before it is tried, so the choice stays for the next run even when no device can be
  // opened with it now.
  QSettings().setValue(QStringLiteral("sound/latency"), QString::fromLatin1(audio::LatencyName(latency)));
  if (!FStream) return;
  // Asked before ApplyLatency, which may start the stream anew: the message below is for a player
  // whose sound was already playing.
  const bool playing = FStream->Playing();
  const platform::TStatus applied = FStream->ApplyLatency(latency);
  if (!applied) {
    StatusBar->SetSimpleText(QStringLiteral("No sound output device could be opened. ") +
                             QString::fromStdString(applied.Reason()));
  } else if (playing) {
    QString text = QStringLiteral(" The new latency plays now");
    if (!FStream->BlocksFollowLatency())
      text += QStringLiteral("; the recording keeps its blocks until it stops");
    StatusBar->SetSimpleText(text + QStringLiteral("."));
  }
  ShowLatency();
}

// Device names belong to one sound system, so the stored one is forgotten and the list starts at
// the default. Filling the list fires no activated, so DeviceChosen is called to pass the new pair
// on.
void TSettingsWindow::ApiChosen() {
  QSettings().setValue(QStringLiteral("sound/api"), ApiList->currentData().toString());
  QSettings().setValue(QStringLiteral("sound/device"), QString());
  ListDevices(QString());
  DeviceChosen();
}

void TSettingsWindow::DeviceChosen() {
  QSettings().setValue(QStringLiteral("sound/device"), DeviceList->currentData().toString());
  // Without a stream or an output to set, the choice is only remembered. With them just the stored
  // pair changes, and a stream that plays is not restarted here.
  if (!FStream || !FOutput) return;
  *FOutput = {ApiList->currentData().toString().toStdString(), DeviceList->currentData().toString().toStdString()};
  if (FStream->Playing()) StatusBar->SetSimpleText(QStringLiteral(" The new output plays from the next Play."));
}

// ---- Tuning --------------------------------------------------------------

namespace {
// The list items that are not a choice of their own.
const QString PlayingFile = QStringLiteral(":file");  // the file that plays now
const QString OpenFile = QStringLiteral(":open");     // "Scala file...", "Keyboard map..."

QString FileName(const std::string& Path) { return QFileInfo(QString::fromStdString(Path)).fileName(); }
}  // namespace

// Brings the tuning's controls to what FTuning holds. It is the listener's answer to a change and
// is also called after a pick that was cancelled or refused, since the list has then moved to an
// entry that does not play. Signals are blocked for each control whose value it sets, so that
// showing a value does not set it again.
void TSettingsWindow::ShowTuning() {
  {
    const QSignalBlocker quiet(ScaleList);
    ScaleList->clear();
    for (const tuning::TBuiltinScale& s : tuning::BuiltinScales())
      ScaleList->addItem(QString::fromLatin1(s.Name), QString::fromLatin1(s.Id));
    if (!FTuning.ScaleFile().empty()) {
      ScaleList->addItem(QString::fromStdString(FTuning.Tuning().Scale().Description) + " (" +
                             FileName(FTuning.ScaleFile()) + ")",
                         PlayingFile);
      ScaleList->setCurrentIndex(ScaleList->count() - 1);
    } else {
      ScaleList->setCurrentIndex(ScaleList->findData(QString::fromStdString(FTuning.ScaleId())));
    }
    ScaleList->addItem(QStringLiteral("Scala file..."), OpenFile);
  }
  {
    const QSignalBlocker quiet(MapList);
    MapList->clear();
    MapList->addItem(QStringLiteral("No keyboard map"), QString());
    if (!FTuning.MapFile().empty()) MapList->addItem(FileName(FTuning.MapFile()), PlayingFile);
    // Has to come before the last entry is added: the row to choose is the file's when there is
    // one, else "No keyboard map", and either is the last at this point.
    MapList->setCurrentIndex(MapList->count() - 1);
    MapList->addItem(QStringLiteral("Keyboard map..."), OpenFile);
  }
  {
    const QSignalBlocker quiet(RootList);
    RootList->setCurrentIndex(FTuning.Root());
  }
  {
    const QSignalBlocker quiet(A4Box);
    A4Box->setValue(FTuning.A4Hz());
  }
  // A keyboard map places the keys itself.
  RootList->setEnabled(FTuning.MapFile().empty());
  A4Box->setEnabled(FTuning.MapFile().empty());
  const int strength = FTuning.Strength();
  StrengthLabel->setText("  Rounding Strength: " + QString::number(strength) + "%" +
                         (strength == 0     ? QStringLiteral(" (smooth range)")
                          : strength == 100 ? QStringLiteral(" (standard tone range)")
                                            : QString()));
  if (StrengthSlider->value() != strength) {
    const QSignalBlocker quiet(StrengthSlider);
    StrengthSlider->setValue(strength);
  }
  if (ScaleNotesOnlyBox->isChecked() != FTuning.ScaleNotesOnly()) {
    const QSignalBlocker quiet(ScaleNotesOnlyBox);
    ScaleNotesOnlyBox->setChecked(FTuning.ScaleNotesOnly());
  }
  // The lists' entries and the strength's words take their room.
  if (StatusBar) LayOut();
}

// Starts in the folder of the file in use, if there is one. ExecuteDialog, when set, takes the
// place of the dialog's own exec. The callers take an empty result as cancelled.
QString TSettingsWindow::PickFile(TLazyFileDialog& Dialog, const std::string& Current) {
  Dialog->setDirectory(Current.empty() ? platform::DialogStartFolder()
                                       : QFileInfo(QString::fromStdString(Current)).absolutePath());
  if (ExecuteDialog) return ExecuteDialog(*Dialog);
  if (Dialog->exec() != QDialog::Accepted) return QString();
  const QStringList files = Dialog->selectedFiles();
  return files.isEmpty() ? QString() : files.first();
}

// The choice is copied first, because a change of the tuning runs ShowTuning through the listener,
// which rebuilds this list. Picking the file that plays already changes nothing.
void TSettingsWindow::ScaleChosen() {
  const QString choice = ScaleList->currentData().toString();
  if (choice == OpenFile) {
    const QString file = PickFile(ScaleDialog, FTuning.ScaleFile());
    tuning::TReadError error;
    if (!file.isEmpty() && !FTuning.SetScaleFile(QFile::encodeName(file).toStdString(), error))
      ShowMessageBox(this, "The scale \"" + file + "\" cannot be used:\n" + QString::fromStdString(error.Text()));
  } else if (choice != PlayingFile) {
    FTuning.SetBuiltinScale(choice.toStdString());
  }
  // A cancelled or refused file leaves the list on what plays.
  ShowTuning();
}

// Works as ScaleChosen does; the entry with empty data is "No keyboard map". ShowTuning locks the
// root and A4 while a map is in use, and frees them once it is cleared.
void TSettingsWindow::MapChosen() {
  const QString choice = MapList->currentData().toString();
  if (choice == OpenFile) {
    const QString file = PickFile(MapDialog, FTuning.MapFile());
    tuning::TReadError error;
    if (!file.isEmpty() && !FTuning.SetMapFile(QFile::encodeName(file).toStdString(), error))
      ShowMessageBox(this,
                     "The keyboard map \"" + file + "\" cannot be used:\n" + QString::fromStdString(error.Text()));
  } else if (choice.isEmpty()) {
    FTuning.ClearMap();
  }
  ShowTuning();
}

void TSettingsWindow::RootChosen() { FTuning.SetRoot(RootList->currentData().toInt()); }

void TSettingsWindow::A4Chosen() { FTuning.SetA4Hz(A4Box->value()); }

// ---- MIDI ----------------------------------------------------------------

namespace {
// Where the chosen ports are remembered between runs.
QSettings MidiMemory() { return QSettings(QStringLiteral("Brelvik"), QStringLiteral("Harmoven Synth")); }
const QString MidiInputKey = QStringLiteral("midi/input");
const QString MidiOutputKey = QStringLiteral("midi/output");
// The output list's line that says no MIDI system answered.
const QString NoMidiData = QStringLiteral("-");
}  // namespace

// The ports have to be listed first, since a remembered one is looked up in the two lists. Both
// names are read before either port is opened, as ChooseMidiInput and ChooseMidiOutput write to
// the same memory. When the webcam is already the input it stays so, and the remembered MIDI input
// is not opened.
void TSettingsWindow::SetMidi(midi::TMidiControl* Midi) {
  FMidi = Midi;
  if (!FMidi) return;
  RefreshMidiPorts();
  QSettings memory = MidiMemory();
  const QString in = memory.value(MidiInputKey).toString();
  const QString out = memory.value(MidiOutputKey).toString();
  // A remembered port that is not there now stays remembered for next time.
  if (!in.isEmpty() && !FInput.WebcamActive && InputRow(ikMidi, 0, in) >= 0) {
    FInput.TouchActive = false;
    ChooseMidiInput(in);
  }
  if (!out.isEmpty() && MidiOutputList->findData(out) >= 0) ChooseMidiOutput(out);
}

// Called at each showing, so ports plugged in meanwhile appear. Only the lists change: no port is
// opened or closed, and the rows are found again by name. Row 0 of the output list, Off, is kept.
void TSettingsWindow::RefreshMidiPorts() {
  if (!FMidi) return;
  FMidiPorts.clear();
  for (const std::string& port : FMidi->InputPorts()) {
    const QString name = QString::fromStdString(port);
    // Our own output is no controller.
    if (FMidi->OwnPort(port)) continue;
    FMidiPorts.push_back(name);
  }
  ListInputs();
  while (MidiOutputList->count() > 1) MidiOutputList->removeItem(1);
  std::string missing;
  for (const std::string& port : FMidi->OutputPorts(&missing)) {
    const QString name = QString::fromStdString(port);
    if (FMidi->OwnPort(port)) continue;
    MidiOutputList->addItem(name, name);
  }
  if (!missing.empty()) {
    // No MIDI system answered: said here, where a player looks for MIDI,
    // and not on the terminal. The line cannot be picked.
    MidiOutputList->addItem(QString::fromStdString(missing), NoMidiData);
    if (auto* items = qobject_cast<QStandardItemModel*>(MidiOutputList->model()))
      items->item(MidiOutputList->count() - 1)->setEnabled(false);
  }
  const int at = FMidiOutput.isEmpty() ? 0 : MidiOutputList->findData(FMidiOutput);
  MidiOutputList->setCurrentIndex(at >= 0 ? at : 0);
}

// An empty Port closes the input, forgets it and leaves the list to the caller, who sets the next
// choice. When a port cannot be opened the memory is not written, so the name stored before stays
// for the next run. Notes still held are not ended here; InputChosen does that.
bool TSettingsWindow::ChooseMidiInput(const QString& Port) {
  if (!FMidi) return false;
  if (Port.isEmpty()) {
    FMidi->CloseInput();
    FMidiInput.clear();
    MidiMemory().setValue(MidiInputKey, QString());
    return true;
  }
  if (const platform::TStatus opened = FMidi->OpenInput(Port.toStdString()); !opened) {
    // Nothing changes but the list, which shows the mouse again.
    FMidiInput.clear();
    SetChoice(ikMouse);
    StatusBar->SetSimpleText(QString::fromStdString(opened.Reason()));
    return false;
  }
  FMidiInput = Port;
  MidiMemory().setValue(MidiInputKey, Port);
  SetChoice(ikMidi);
  StatusBar->SetSimpleText(QStringLiteral("Playing from MIDI: ") + Port);
  return true;
}

// The surface is told to stop before the old output closes, because it was given the sink from
// Echo and must not send into a closed port; it gets the new sink only after the new port is open.
// Picking the port already in use goes through the same steps. A port that refuses leaves the
// output off and the remembered name unchanged.
bool TSettingsWindow::ChooseMidiOutput(const QString& Port) {
  if (!FMidi) return false;
  if (MidiEchoChanged) MidiEchoChanged(nullptr);
  FMidi->CloseOutput();
  FMidiOutput.clear();
  if (Port.isEmpty()) {
    MidiMemory().setValue(MidiOutputKey, QString());
    MidiOutputList->setCurrentIndex(0);
    return true;
  }
  if (const platform::TStatus opened = FMidi->OpenOutput(Port.toStdString()); !opened) {
    MidiOutputList->setCurrentIndex(0);
    StatusBar->SetSimpleText(QString::fromStdString(opened.Reason()));
    return false;
  }
  FMidiOutput = Port;
  MidiMemory().setValue(MidiOutputKey, Port);
  MidiOutputList->setCurrentIndex(MidiOutputList->findData(Port));
  if (MidiEchoChanged) MidiEchoChanged(FMidi->Echo());
  StatusBar->SetSimpleText(QStringLiteral("The surface also plays MIDI: ") + Port);
  return true;
}

void TSettingsWindow::MidiOutputChosen() {
  const int index = MidiOutputList->currentIndex();
  // The line that says no MIDI system answered is no port: nothing is closed or stored for it.
  if (MidiOutputList->itemData(index).toString() == NoMidiData) return;
  ChooseMidiOutput(index <= 0 ? QString() : MidiOutputList->itemData(index).toString());
}

// ---- OSC -----------------------------------------------------------------

settings::TOscChoice TSettingsWindow::OscShown() const {
  // Row 1 is the local network, by the order in which the constructor adds the entries; ShowOsc
  // uses the same numbers.
  return {OscPortBox->value(), OscWhereList->currentIndex() == 1, OscTargetEdit->text().trimmed().toStdString()};
}

// A change of one control hands over all three as one choice. The window neither checks the target
// nor stores anything itself.
void TSettingsWindow::OscEdited() {
  if (OscChosen) OscChosen(OscShown());
}

// Sets the controls with their signals blocked, so OscChosen is not called for a choice that is
// only shown. An empty Said leaves the state line as it was.
void TSettingsWindow::ShowOsc(const settings::TOscChoice& Choice, const QString& Said) {
  const QSignalBlocker a(OscPortBox), b(OscWhereList), c(OscTargetEdit);
  OscPortBox->setValue(Choice.Port);
  OscWhereList->setCurrentIndex(Choice.Network ? 1 : 0);
  OscTargetEdit->setText(QString::fromStdString(Choice.Target));
  if (!Said.isEmpty()) OscStateLabel->setText(QStringLiteral("  ") + Said);
}

}  // namespace settingswindow
