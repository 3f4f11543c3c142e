#pragma once
// The settings window: six sliders (attack, release, playing range, noise
// threshold, webcam sensitivity), the input method and, once the webcam is
// chosen, the camera and its video format; the MIDI output; and the sound
// output: latency, sound system and device, remembered in QSettings
// ("sound/latency", "sound/api", "sound/device"), with the stream's underruns
// and late blocks in the status bar. The sliders write the settings and
// follow them, so an instrument file that sets a value moves the slider and
// runs its change handler. Below them all, the tuning: the scale (a built-in
// or a Scala file), a keyboard map, the root, A4, the rounding strength and
// whether the surface shows only the scale's notes; they set the tuning
// setting and follow it. Last, OSC: the port listened on (off at first),
// this computer only or the local network, and where the notes are sent.
#include <QWidget>
#include <array>
#include <functional>

#include "settings/input_state.h"
#include "settings/osc_choice.h"
#include "settings/settings_store.h"
#include "tuning/tuning_settings.h"
#include "widgets/lazy_file_dialog.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTimer;
class TStatusBar;
class TTrackBar;

namespace waves {
class TNoteSink;
}
namespace instrument {
class TInstrumentModel;
}
namespace audio {
class TAudioStream;
}
namespace midi {
class TMidiControl;
}
namespace platform {
struct TOutputChoice;
}

namespace settingswindow {

// What the window works with; all of it its owner's (the program's, or the
// plugin's editor's), living longer.
struct TSettingsWindowParts {
  settings::TSettings& Settings;
  settings::TInputState& Input;
  instrument::TInstrumentModel& Instrument;  // the noise reduction
  // The latency, the stream's health, and the sound system and device the
  // stream opens. None in the plugin's editor, where the host owns the
  // sound: the sound output, the MIDI output and OSC are not shown.
  audio::TAudioStream* Stream;
  platform::TOutputChoice* Output;
  tuning::TTuningSettings& Tuning;
  waves::TNoteSink& Notes;  // let go when the input method changes
  std::function<int()> RenderThreads;  // named in the status bar
};

class TSettingsWindow : public QWidget {
 public:
  explicit TSettingsWindow(TSettingsWindowParts Parts, QWidget* parent = nullptr);
  ~TSettingsWindow() override;

  // What the input list asks of the webcam, and the instrument window's
  // repaint after a noise reduction; set by the program. SelectWebcam says
  // whether the webcam now plays from another source (picking the one in
  // use again, or a choice given up, changes nothing).
  std::function<void()> SetupWebcam;
  std::function<bool(int)> SelectWebcam;
  std::function<void()> RestartCapture;
  std::function<void()> NoiseReduced;
  std::function<void()> RangeChanged;  // the surface repaints
  // The MIDI output opened or closed: where the surface's notes are repeated
  // (null: nowhere).
  std::function<void(waves::TNoteSink*)> MidiEchoChanged;
  // The player changed the OSC choice; the program applies it (and shows it
  // back through ShowOsc).
  std::function<QString(const settings::TOscChoice&)> OscChosen;
  // The OSC controls show Choice, and the line under them Said (what the
  // program made of it).
  void ShowOsc(const settings::TOscChoice& Choice, const QString& Said);
  // The controls' values as a choice; what a change hands to OscChosen.
  settings::TOscChoice OscShown() const;
  void OscEdited();

  // The MIDI ports join the input list, and the MIDI output list is filled;
  // the ports chosen last time are opened again when they are there. Set
  // once by the program; ports are listed afresh each time the window shows.
  void SetMidi(midi::TMidiControl* Midi);

  QLabel* AttackLabel;
  TTrackBar* AttackSlider;
  QLabel* ReleaseLabel;
  TTrackBar* ReleaseSlider;
  QLabel* LowestNoteLabel;
  TTrackBar* LowestNoteSlider;
  QLabel* HighestNoteLabel;
  TTrackBar* HighestNoteSlider;
  QLabel* NoiseLabel;
  TTrackBar* NoiseSlider;
  QLabel* InputLabel;
  QComboBox* InputList;
  QLabel* MidiOutputLabel;
  QComboBox* MidiOutputList;
  QWidget* WebcamPanel;  // the webcam's items, shown once the webcam is chosen
  QComboBox* VideoFormatList;
  QLabel* WebcamSensitivityLabel;
  TTrackBar* WebcamSensitivitySlider;
  QLabel* SoundLabel;
  QComboBox* LatencyList;
  QComboBox* ApiList;
  QComboBox* DeviceList;
  QLabel* TuningLabel;
  QComboBox* ScaleList;  // the built-ins, the Scala file that plays, "Scala file..."
  QComboBox* MapList;    // none, the keyboard map that plays, "Keyboard map..."
  QComboBox* RootList;   // MIDI keys by name
  QDoubleSpinBox* A4Box;
  QLabel* StrengthLabel;
  QCheckBox* ScaleNotesOnlyBox;
  TTrackBar* StrengthSlider;  // 0..100 %
  QLabel* OscLabel;
  QSpinBox* OscPortBox;      // 0: off
  QComboBox* OscWhereList;   // this computer only, the local network
  QLineEdit* OscTargetEdit;  // HOST:PORT, empty: nowhere
  QLabel* OscStateLabel;     // what the program made of the choice
  TStatusBar* StatusBar;
  // Scala files are picked with these; a test answers them with
  // ExecuteDialog (the chosen file, empty when cancelled) when it is set.
  TLazyFileDialog ScaleDialog;
  TLazyFileDialog MapDialog;
  std::function<QString(QFileDialog&)> ExecuteDialog;

  // What a change of each setting shows, and what the lists do when picked.
  void AttackTimeChanged();
  void ReleaseTimeChanged();
  void LowestNoteChanged();
  void HighestNoteChanged();
  void NoiseThresholdChanged();
  void WebcamSensitivityChanged();
  // The noise slider let go: asks, then reduces the instrument's noise.
  void NoiseSliderReleased();
  void InputChosen();
  void VideoFormatChosen();
  void LatencyChosen();
  void ApiChosen();
  void DeviceChosen();
  void MidiOutputChosen();
  // The tuning's controls: a pick in a list (a file one opens its dialog;
  // a file that cannot be read is refused with its reason and line, and
  // changes nothing), A4 and the strength set.
  void ScaleChosen();
  void MapChosen();
  void RootChosen();
  void A4Chosen();
  // The controls follow the tuning setting.
  void ShowTuning();
  // The input list becomes the list of cameras.
  void SelectWebcamInput();
  // The status bar's text: the program, its threads and the stream's health.
  void ShowStatus();

  TTrackBar* SliderOf(settings::TSettingId id) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Shown();
  void FitHeight();
  void SettingChanged(settings::TSettingId id);
  void LayOut();
  void RangeLabels();
  void ListDevices(const QString& Wanted);
  int SoundBottom() const;
  int TuningBottom() const;
  int OscBottom() const;
  QString PickFile(TLazyFileDialog& Dialog, const std::string& Current);
  void RefreshMidiPorts();
  bool ChooseMidiInput(const QString& Port);
  bool ChooseMidiOutput(const QString& Port);

  settings::TSettings& FSettings;
  settings::TInputState& FInput;
  instrument::TInstrumentModel& FInstrument;
  audio::TAudioStream* FStream;
  platform::TOutputChoice* FOutput;
  tuning::TTuningSettings& FTuning;
  waves::TNoteSink& FNotes;
  std::function<int()> FRenderThreads;
  int FTuningListener = 0;
  QString FVersionText;
  QTimer* FStatusTimer = nullptr;
  midi::TMidiControl* FMidi = nullptr;
  QString FMidiInput, FMidiOutput;  // the open ports, empty when none
  // The value each slider's handler last saw: a handler runs only on a change.
  std::array<int, settings::SettingCount> FShown{};
  int FListener = 0;
};

}  // namespace settingswindow
