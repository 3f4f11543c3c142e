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
#include <QSettings>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTimer>
#include <initializer_list>
#include <utility>

#include "audio/audio_stream.h"
#include "engine/note_sink.h"
#include "instrument/instrument_model.h"
#include "midi/midi_control.h"
#include "platform/jack_quiet.h"
#include "platform/qt_shell.h"
#include "platform/rtaudio_device.h"
#include "tuning/tuning.h"
#include "widgets/message_box.h"
#include "widgets/number_text.h"
#include "widgets/widgets.h"

namespace settingswindow {

namespace {

constexpr int LabelHeight = 40;
constexpr int TrackBarHeight = 38;
constexpr int ListHeight = 48;
constexpr int StatusBarHeight = 36;
constexpr int TextPixels = 29;
constexpr int StatusPixels = 24;

// Attack and release times: blocks of 1024 samples at 48 kHz, in whole ms.
QString Milliseconds(int blocks) { return QString::number(blocks * 1024000 / 48000) + "ms"; }

QString NoteText(int note) {
  return QString::fromLatin1(waves::NoteName[note]) + " " + Fmt2(waves::NoteFrequency[note]) + " Hz";
}

}  // namespace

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
  setMinimumSize(640, 480);
  setMaximumSize(4000, 3000);
  resize(1197, 771);

  using settings::Range;
  using settings::SettingCount;
  using settings::TSettingId;
  using settings::TSettingRange;
  auto label = [this](const char* caption, QWidget* owner) {
    auto* l = new QLabel(QString::fromLatin1(caption), owner);
    l->setFixedHeight(LabelHeight);
    return l;
  };
  auto bar = [this](TSettingId id, QWidget* owner) {
    const TSettingRange& r = Range(id);
    auto* b = new TTrackBar(owner, r.Min, r.Max, FSettings.Position(id));
    b->setFixedHeight(TrackBarHeight);
    return b;
  };
  AttackLabel = label("  Attack Time: 21ms", this);
  AttackSlider = bar(settings::AttackTime, this);
  ReleaseLabel = label("  Release Time: 21ms", this);
  ReleaseSlider = bar(settings::ReleaseTime, this);
  LowestNoteLabel = label("  Lowest Playing Note: A0 27.5Hz", this);
  LowestNoteSlider = bar(settings::LowestNote, this);
  HighestNoteLabel = label("  Highest Playing Note: B8 7902.132812 Hz", this);
  HighestNoteSlider = bar(settings::HighestNote, this);
  NoiseLabel = label("  Noise Reduction: 0.20%", this);
  NoiseSlider = bar(settings::NoiseReduction, this);
  InputLabel = label("  Select Input Method:", this);
  InputList = new QComboBox(this);
  InputList->setFixedHeight(ListHeight);
  InputList->addItem(QStringLiteral("Mouse (only 1 note at a time)"));
  InputList->addItem(QStringLiteral("WebCam (only 1 note at a time)"));
  MidiOutputLabel = label("  MIDI Output (the surface plays another synthesizer):", this);
  MidiOutputList = new QComboBox(this);
  MidiOutputList->setFixedHeight(ListHeight);
  MidiOutputList->addItem(QStringLiteral("Off"));

  WebcamPanel = new QWidget(this);
  WebcamPanel->setVisible(false);
  VideoFormatList = new QComboBox(WebcamPanel);
  VideoFormatList->setFixedHeight(ListHeight);
  WebcamSensitivityLabel = label(" Sensitivity Webcam: 80%", WebcamPanel);
  WebcamSensitivitySlider = bar(settings::WebcamSensitivity, WebcamPanel);

  // The sound output: what was chosen last time, "low" the first time.
  SoundLabel = label("  Latency, Sound System and Device:", this);
  LatencyList = new QComboBox(this);
  ApiList = new QComboBox(this);
  DeviceList = new QComboBox(this);
  for (QComboBox* c : {LatencyList, ApiList, DeviceList}) c->setFixedHeight(ListHeight);
  {
    const QSettings stored;
    audio::TLatency latency = audio::DefaultLatency;
    audio::ParseLatency(stored.value(QStringLiteral("sound/latency")).toString().toLatin1().constData(), latency);
    for (audio::TLatency l : {audio::TLatency::Standard, audio::TLatency::Low, audio::TLatency::Lowest})
      LatencyList->addItem(QString::fromLatin1(audio::LatencyName(l)), static_cast<int>(l));
    LatencyList->setCurrentIndex(static_cast<int>(latency));
    if (FStream) FStream->SetLatency(latency);
    const QString api = stored.value(QStringLiteral("sound/api")).toString();
    ApiList->addItem(QStringLiteral("Default sound system"), QString());
    // Asked quietly: a JACK server that is not running is said here, once.
    const bool jack = platform::JackServerRunning();
    for (const auto& [name, display] : platform::OutputApis()) {
      QString shown = QString::fromStdString(display);
      if (name == "jack" && !jack) shown += QStringLiteral(" (no server running)");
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

  QObject::connect(LatencyList, &QComboBox::activated, this, [this] { LatencyChosen(); });
  QObject::connect(ApiList, &QComboBox::activated, this, [this] { ApiChosen(); });
  QObject::connect(DeviceList, &QComboBox::activated, this, [this] { DeviceChosen(); });

  // The tuning, under everything else.
  TuningLabel = label("  Tuning:", this);
  ScaleList = new QComboBox(this);
  ScaleList->setAccessibleName(QStringLiteral("Scale"));
  ScaleList->setToolTip(QStringLiteral("The notes the surface marks and rounds to"));
  MapList = new QComboBox(this);
  MapList->setAccessibleName(QStringLiteral("Keyboard map"));
  MapList->setToolTip(QStringLiteral("Which MIDI key plays which note of the scale (a Scala .kbm file)"));
  RootList = new QComboBox(this);
  RootList->setAccessibleName(QStringLiteral("Root note"));
  RootList->setToolTip(QStringLiteral("The scale's first note"));
  RootList->setMaxVisibleItems(24);
  for (int key = 0; key < 128; ++key) RootList->addItem(QString::fromStdString(tuning::KeyName(key)), key);
  A4Box = new QDoubleSpinBox(this);
  A4Box->setAccessibleName(QStringLiteral("Pitch of A4"));
  A4Box->setToolTip(QStringLiteral("The pitch of A4 the scale is tuned from, 415 to 466 Hz"));
  A4Box->setRange(tuning::MinA4Hz, tuning::MaxA4Hz);
  A4Box->setDecimals(1);
  A4Box->setPrefix(QStringLiteral("A4 = "));
  A4Box->setSuffix(QStringLiteral(" Hz"));
  for (QWidget* w : std::initializer_list<QWidget*>{ScaleList, MapList, RootList, A4Box}) w->setFixedHeight(ListHeight);
  StrengthLabel = label("  Rounding Strength: 0% (smooth range)", this);
  ScaleNotesOnlyBox = new QCheckBox(QStringLiteral("Scale notes only"), this);
  ScaleNotesOnlyBox->setAccessibleName(QStringLiteral("Scale notes only"));
  ScaleNotesOnlyBox->setToolTip(QStringLiteral("The surface shows the scale's notes and nothing else"));
  ScaleNotesOnlyBox->setFixedHeight(LabelHeight);
  // A box as large as the text, for a finger.
  ScaleNotesOnlyBox->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: 24px; height: 24px; }"));
  StrengthSlider = new TTrackBar(this, 0, 100, FTuning.Strength());
  StrengthSlider->setFixedHeight(TrackBarHeight);
  StrengthSlider->setAccessibleName(QStringLiteral("Rounding strength"));
  StrengthSlider->setToolTip(QStringLiteral("How strongly a finger is drawn to the scale's notes: 0 % plays where it "
                                            "is, 100 % only the notes"));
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
  QObject::connect(A4Box, &QDoubleSpinBox::valueChanged, this, [this] { A4Chosen(); });
  QObject::connect(StrengthSlider, &QSlider::valueChanged, this, [this](int value) { FTuning.SetStrength(value); });
  QObject::connect(ScaleNotesOnlyBox, &QCheckBox::toggled, this, [this](bool on) { FTuning.SetScaleNotesOnly(on); });
  FTuningListener = FTuning.AddListener([this](tuning::TTuningSettings::TPart) { ShowTuning(); });
  ShowTuning();

  // OSC, under the tuning: off until the player picks a port.
  OscLabel = label("  OSC:", this);
  OscPortBox = new QSpinBox(this);
  OscPortBox->setRange(0, 65535);
  OscPortBox->setSpecialValueText(QStringLiteral("Not listening"));
  OscPortBox->setPrefix(QStringLiteral("Port "));
  OscPortBox->setAccessibleName(QStringLiteral("OSC port"));
  OscPortBox->setToolTip(QStringLiteral("The UDP port a phone, a tablet or another program sends OSC to (0: none)"));
  OscWhereList = new QComboBox(this);
  OscWhereList->addItem(QStringLiteral("This computer only"));
  OscWhereList->addItem(QStringLiteral("The local network"));
  OscWhereList->setAccessibleName(QStringLiteral("OSC listens on"));
  OscWhereList->setToolTip(QStringLiteral("Whether only programs on this computer, or also phones and tablets on the "
                                          "local network, may play"));
  OscTargetEdit = new QLineEdit(this);
  OscTargetEdit->setPlaceholderText(QStringLiteral("Send the notes to HOST:PORT"));
  OscTargetEdit->setAccessibleName(QStringLiteral("OSC target"));
  OscTargetEdit->setToolTip(QStringLiteral("Where the notes you play are sent as OSC (empty: nowhere)"));
  for (QWidget* w : std::initializer_list<QWidget*>{OscPortBox, OscWhereList, OscTargetEdit}) w->setFixedHeight(ListHeight);
  OscStateLabel = label("  Not listening. The notes go nowhere.", this);
  QObject::connect(OscPortBox, &QSpinBox::editingFinished, this, [this] { OscEdited(); });
  QObject::connect(OscWhereList, &QComboBox::activated, this, [this] { OscEdited(); });
  QObject::connect(OscTargetEdit, &QLineEdit::editingFinished, this, [this] { OscEdited(); });

  // Where a host plays (the plugin's editor), the sound, MIDI out and OSC
  // are the host's.
  if (!FStream)
    for (QWidget* w : std::initializer_list<QWidget*>{MidiOutputLabel, MidiOutputList, SoundLabel, LatencyList,
                                                      ApiList, DeviceList, OscLabel, OscPortBox, OscWhereList,
                                                      OscTargetEdit, OscStateLabel})
      w->hide();

  StatusBar = new TStatusBar(this);
  QFont status = font();
  status.setPixelSize(StatusPixels);
  StatusBar->setFont(status);
  StatusBar->SetSimpleText(QStringLiteral("All the settings for this program"));

  for (int i = 0; i < SettingCount; ++i) {
    const auto id = static_cast<TSettingId>(i);
    FShown[i] = FSettings.Position(id);
    TTrackBar* b = SliderOf(id);
    QObject::connect(b, &QSlider::valueChanged, this, [this, id](int value) { FSettings.SetPosition(id, value); });
  }
  NoiseSlider->OnMouseUp = [this](int, int) { NoiseSliderReleased(); };
  QObject::connect(InputList, &QComboBox::activated, this, [this] { InputChosen(); });
  QObject::connect(VideoFormatList, &QComboBox::activated, this, [this] { VideoFormatChosen(); });
  QObject::connect(MidiOutputList, &QComboBox::activated, this, [this] { MidiOutputChosen(); });
  FListener = FSettings.AddListener([this](TSettingId id) { SettingChanged(id); });

  // Names for screen readers: the labels above change with the values.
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
  // Tab goes down the window as it reads: the sound output, then the
  // webcam's panel below it.
  setTabOrder(MidiOutputList, LatencyList);
  setTabOrder(LatencyList, ApiList);
  setTabOrder(ApiList, DeviceList);
  setTabOrder(DeviceList, VideoFormatList);
  setTabOrder(VideoFormatList, WebcamSensitivitySlider);

  if (FInput.TouchAvailable) {
    InputList->addItem(QStringLiteral("Touch Screen (up to 10 notes at a time)"));
    InputList->setCurrentIndex(FInput.TouchActive ? 2 : 0);
  } else {
    InputList->setCurrentIndex(0);
  }
  LayOut();
}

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

void TSettingsWindow::Shown() {
  RefreshMidiPorts();
  FVersionText = " Brelvik Harmoven Synth v1.2.4, 32bit using SSE3 and " + QString::number(FRenderThreads ? FRenderThreads() : 1) +
                 " threads.";
  ShowStatus();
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

void TSettingsWindow::ShowStatus() {
  if (!FStream) {
    StatusBar->SetSimpleText(FVersionText);
    return;
  }
  StatusBar->SetSimpleText(FVersionText + " Underruns: " + QString::number(FStream->Underruns()) +
                           ", late blocks: " + QString::number(FStream->LateBlocks()) + ".");
}

void TSettingsWindow::FitHeight() {
  // Only the width is the player's: the height always fits the contents.
  const int h = OscBottom() + StatusBar->height() + 6;
  if (minimumHeight() != h || maximumHeight() != h) {
    setFixedHeight(h);
    // A resize asked for while the window is being shown may reach us late;
    // the controls follow the new height at once.
    LayOut();
  }
}

void TSettingsWindow::LayOut() {
  const int W = width();
  int y = 0;
  for (QWidget* w : std::initializer_list<QWidget*>{
           AttackLabel, AttackSlider, ReleaseLabel, ReleaseSlider, LowestNoteLabel,
           LowestNoteSlider, HighestNoteLabel, HighestNoteSlider, NoiseLabel,
           NoiseSlider, InputLabel}) {
    w->setGeometry(0, y, W, w->height());
    y += w->height();
  }
  InputList->setGeometry(12, y + 4, W - 24, ListHeight);
  if (FStream) {
    MidiOutputLabel->setGeometry(0, InputList->y() + ListHeight + 4, W, MidiOutputLabel->height());
    MidiOutputList->setGeometry(12, MidiOutputLabel->y() + MidiOutputLabel->height() + 4, W - 24, ListHeight);
    y = MidiOutputList->y() + ListHeight + 2;
    SoundLabel->setGeometry(0, y, W, LabelHeight);
    y += LabelHeight;
    // The latency's words are short; a sound system's name ("Default sound
    // system") needs a third.
    const int latency = (W - 24 - 12) / 5;
    const int api = (W - 24 - 12) / 3;
    LatencyList->setGeometry(12, y + 4, latency, ListHeight);
    ApiList->setGeometry(12 + latency + 6, y + 4, api, ListHeight);
    DeviceList->setGeometry(12 + latency + api + 12, y + 4, W - 24 - 12 - latency - api, ListHeight);
  }
  WebcamPanel->move(6, SoundBottom() + 1);
  const int inner = W - 12;
  VideoFormatList->setGeometry(6, 6, inner - 12, ListHeight);
  WebcamSensitivityLabel->setGeometry(0, 6 + ListHeight + 6, inner, LabelHeight);
  WebcamSensitivitySlider->setGeometry(0, WebcamSensitivityLabel->y() + LabelHeight, inner, TrackBarHeight);
  WebcamPanel->resize(inner, WebcamSensitivitySlider->y() + TrackBarHeight);
  // The tuning below the last of the others.
  y = (FInput.WebcamActive ? WebcamPanel->y() + WebcamPanel->height() : SoundBottom()) + 2;
  const int lists = TuningLabel->sizeHint().width() + 6;
  TuningLabel->setGeometry(0, y + (ListHeight - LabelHeight) / 2, lists, LabelHeight);
  const int free = W - lists - 12 - 3 * 6;
  // The scale's name (a Scala file's description) is the longest.
  const int scaleWidth = free * 37 / 100, mapWidth = free * 29 / 100, rootWidth = free * 9 / 100;
  ScaleList->setGeometry(lists, y, scaleWidth, ListHeight);
  MapList->setGeometry(ScaleList->x() + scaleWidth + 6, y, mapWidth, ListHeight);
  RootList->setGeometry(MapList->x() + mapWidth + 6, y, rootWidth, ListHeight);
  A4Box->setGeometry(RootList->x() + rootWidth + 6, y, W - 12 - (RootList->x() + rootWidth + 6), ListHeight);
  y += ListHeight + 2;
  const int box = ScaleNotesOnlyBox->sizeHint().width();
  StrengthLabel->setGeometry(0, y, W - box - 24, LabelHeight);
  ScaleNotesOnlyBox->setGeometry(W - box - 12, y, box, LabelHeight);
  StrengthSlider->setGeometry(0, y + LabelHeight, W, TrackBarHeight);
  y = TuningBottom() + 4;
  const int osc = OscLabel->sizeHint().width() + 6;
  OscLabel->setGeometry(0, y + (ListHeight - LabelHeight) / 2, osc, LabelHeight);
  const int oscFree = W - osc - 12 - 2 * 6;
  const int portWidth = oscFree * 28 / 100, whereWidth = oscFree * 30 / 100;
  OscPortBox->setGeometry(osc, y, portWidth, ListHeight);
  OscWhereList->setGeometry(osc + portWidth + 6, y, whereWidth, ListHeight);
  OscTargetEdit->setGeometry(OscWhereList->x() + whereWidth + 6, y, W - 12 - (OscWhereList->x() + whereWidth + 6),
                             ListHeight);
  OscStateLabel->setGeometry(0, y + ListHeight, W, LabelHeight);
  const int h = minimumHeight() == maximumHeight() ? maximumHeight() : height();
  StatusBar->setGeometry(0, h - StatusBarHeight, W, StatusBarHeight);
}

void TSettingsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) Shown();
}

void TSettingsWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
  FitHeight();
}

// ---- Sliders -------------------------------------------------------------

void TSettingsWindow::AttackTimeChanged() {
  AttackLabel->setText("  Attack Time: " + Milliseconds(FSettings.Position(settings::AttackTime)));
}

void TSettingsWindow::ReleaseTimeChanged() {
  ReleaseLabel->setText("  Release Time: " + Milliseconds(FSettings.Position(settings::ReleaseTime)));
}

void TSettingsWindow::RangeLabels() {
  LowestNoteLabel->setText("  Lowest Playing Note: " + NoteText(FSettings.Position(settings::LowestNote)));
  HighestNoteLabel->setText("  Highest Playing Note: " + NoteText(FSettings.Position(settings::HighestNote)));
  if (RangeChanged) RangeChanged();
}

void TSettingsWindow::LowestNoteChanged() {
  const int Lo = FSettings.Position(settings::LowestNote);
  const int Hi = FSettings.Position(settings::HighestNote);
  // At least three notes: the slider that was not moved gives way.
  if (Hi - 2 <= Lo) FSettings.SetPosition(settings::HighestNote, Lo + 3);
  RangeLabels();
}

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

void TSettingsWindow::InputChosen() {
  const int index = InputList->currentIndex();
  // MIDI ports are the items that carry a port name.
  const QString port = InputList->itemData(index).toString();
  if (!FInput.WebcamActive && !port.isEmpty()) {
    // A MIDI port: the controller plays; the mouse still may.
    FInput.TouchActive = false;
    ChooseMidiInput(port);
    FNotes.ReleaseAll();
    return;
  }
  if (FMidi && !FMidiInput.isEmpty()) ChooseMidiInput(QString());
  if (FInput.WebcamActive) {
    // The list fires on every pick, also of the camera already running:
    // restarting it would block the window and cut the notes for nothing.
    if (!SelectWebcam || !SelectWebcam(index)) return;
  } else if (index == 0) {
    FInput.TouchActive = false;
  } else if (index == 1) {
    SelectWebcamInput();
  } else if (FInput.TouchAvailable) {
    FInput.TouchActive = true;
  }
  FNotes.ReleaseAll();
}

void TSettingsWindow::SelectWebcamInput() {
  InputList->clear();
  FInput.WebcamActive = true;
  if (SetupWebcam) SetupWebcam();
  WebcamPanel->move(6, SoundBottom() + 1);
  WebcamPanel->show();
  LayOut();  // the tuning goes below the panel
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

// A change applies from the next Play: a running stream keeps its device and block length.
void TSettingsWindow::LatencyChosen() {
  const auto latency = static_cast<audio::TLatency>(LatencyList->currentData().toInt());
  QSettings().setValue(QStringLiteral("sound/latency"), QString::fromLatin1(audio::LatencyName(latency)));
  if (!FStream) return;
  FStream->SetLatency(latency);
  if (FStream->Playing()) StatusBar->SetSimpleText(QStringLiteral(" The new latency applies from the next Play."));
}

void TSettingsWindow::ApiChosen() {
  QSettings().setValue(QStringLiteral("sound/api"), ApiList->currentData().toString());
  QSettings().setValue(QStringLiteral("sound/device"), QString());
  ListDevices(QString());
  DeviceChosen();
}

void TSettingsWindow::DeviceChosen() {
  QSettings().setValue(QStringLiteral("sound/device"), DeviceList->currentData().toString());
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
}

QString TSettingsWindow::PickFile(TLazyFileDialog& Dialog, const std::string& Current) {
  Dialog->setDirectory(Current.empty() ? platform::DialogStartFolder()
                                       : QFileInfo(QString::fromStdString(Current)).absolutePath());
  if (ExecuteDialog) return ExecuteDialog(*Dialog);
  if (Dialog->exec() != QDialog::Accepted) return QString();
  const QStringList files = Dialog->selectedFiles();
  return files.isEmpty() ? QString() : files.first();
}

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

void TSettingsWindow::SetMidi(midi::TMidiControl* Midi) {
  FMidi = Midi;
  if (!FMidi) return;
  RefreshMidiPorts();
  QSettings memory = MidiMemory();
  const QString in = memory.value(MidiInputKey).toString();
  const QString out = memory.value(MidiOutputKey).toString();
  // A remembered port that is not there now stays remembered for next time.
  if (!in.isEmpty() && !FInput.WebcamActive && InputList->findData(in) >= 0) {
    FInput.TouchActive = false;
    ChooseMidiInput(in);
  }
  if (!out.isEmpty() && MidiOutputList->findData(out) >= 0) ChooseMidiOutput(out);
}

void TSettingsWindow::RefreshMidiPorts() {
  if (!FMidi) return;
  if (!FInput.WebcamActive) {
    for (int i = InputList->count() - 1; i >= 0; --i)
      if (!InputList->itemData(i).toString().isEmpty()) InputList->removeItem(i);
    for (const std::string& port : FMidi->InputPorts()) {
      const QString name = QString::fromStdString(port);
      // Our own output is no controller.
      if (name.startsWith(QString::fromLatin1(platform::MidiClientName) + ':')) continue;
      InputList->addItem(QStringLiteral("MIDI: ") + name, name);
    }
    if (!FMidiInput.isEmpty()) {
      const int at = InputList->findData(FMidiInput);
      if (at >= 0) InputList->setCurrentIndex(at);
    }
  }
  while (MidiOutputList->count() > 1) MidiOutputList->removeItem(1);
  std::string missing;
  for (const std::string& port : FMidi->OutputPorts(&missing)) {
    const QString name = QString::fromStdString(port);
    if (name.startsWith(QString::fromLatin1(platform::MidiClientName) + ':')) continue;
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
    InputList->setCurrentIndex(0);
    StatusBar->SetSimpleText(QString::fromStdString(opened.Reason()));
    return false;
  }
  FMidiInput = Port;
  MidiMemory().setValue(MidiInputKey, Port);
  InputList->setCurrentIndex(InputList->findData(Port));
  StatusBar->SetSimpleText(QStringLiteral("Playing from MIDI: ") + Port);
  return true;
}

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
  if (MidiOutputList->itemData(index).toString() == NoMidiData) return;
  ChooseMidiOutput(index <= 0 ? QString() : MidiOutputList->itemData(index).toString());
}

// ---- OSC -----------------------------------------------------------------

settings::TOscChoice TSettingsWindow::OscShown() const {
  return {OscPortBox->value(), OscWhereList->currentIndex() == 1, OscTargetEdit->text().trimmed().toStdString()};
}

void TSettingsWindow::OscEdited() {
  if (OscChosen) OscChosen(OscShown());
}

void TSettingsWindow::ShowOsc(const settings::TOscChoice& Choice, const QString& Said) {
  const QSignalBlocker a(OscPortBox), b(OscWhereList), c(OscTargetEdit);
  OscPortBox->setValue(Choice.Port);
  OscWhereList->setCurrentIndex(Choice.Network ? 1 : 0);
  OscTargetEdit->setText(QString::fromStdString(Choice.Target));
  if (!Said.isEmpty()) OscStateLabel->setText(QStringLiteral("  ") + Said);
}

}  // namespace settingswindow
