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
//
// The window fits any screen: the controls scroll under a status bar that
// stays at the bottom, rows of lists wrap when the window is narrow, and
// labels wrap rather than being cut. Every list and slider is named for a
// screen reader by the label beside it (the label's buddy), and a slider's
// value is given in the units its label shows.
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <vector>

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
class QScrollArea;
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
  // repaint after a noise reduction; set by the program. SetupWebcam lists
  // the cameras (once; AddCamera). SelectWebcam(Camera) says whether the
  // webcam now plays from that camera (picking the one in use again changes
  // nothing); PlayVideoFile whether it now plays the file (one that cannot
  // be played is told and changes nothing); AskVideoFile runs the file
  // dialog (empty: cancelled). LeaveWebcam stops the webcam when another
  // input is chosen.
  std::function<void()> SetupWebcam;
  std::function<bool(int)> SelectWebcam;
  std::function<bool(const QString&)> PlayVideoFile;
  std::function<QString()> AskVideoFile;
  std::function<void()> LeaveWebcam;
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

  // What an entry of the input list chooses. The list always holds the
  // mouse, the webcam (its cameras once listed), the touch screen where
  // there is one, the computer keyboard, the last video file, "Video file..."
  // and the MIDI inputs: any choice can be taken back in the same list.
  enum TInputKind : int { ikMouse, ikWebcam, ikCamera, ikVideoFile, ikOpenVideoFile, ikTouch, ikKeyboard, ikMidi, ikNone };
  TInputKind InputKindAt(int Row) const;
  // The row of an entry (the Index-th camera; for ikMidi the port's name
  // in Port), -1 when the list has none.
  int InputRow(TInputKind Kind, int Index = 0, const QString& Port = QString()) const;
  // Picks that entry as the player would; false when the list has none.
  bool ChooseInput(TInputKind Kind, int Index = 0);
  // The entries again, from what is known now (a touch screen found, the
  // cameras, the video file, the MIDI ports), the current one shown.
  void ListInputs();
  // The webcam input fills its part: the cameras in the place of "WebCam",
  // the one in use shown (-1: none; the list shows its placeholder), the
  // video file that plays or played last (empty: none).
  void AddCamera(const QString& Name);
  int CameraCount() const { return static_cast<int>(FCameras.size()); }
  void ShowCamera(int Camera);
  void SetVideoFile(const QString& FileName);
  QString VideoFile() const { return FVideoFile; }
  void ShowVideoFile();
  // Once: the webcam's parts are made (SetupWebcam) and its cameras take the
  // place of "WebCam"; what plays does not change.
  void ListCameras();
  // The webcam plays FileName now, chosen elsewhere (the command line, the
  // last run): the list and the panel show it.
  void WebcamPlaysFile(const QString& FileName);
  // What plays now, as the list shows it: the kind and, for a camera, which.
  TInputKind InputKind() const { return FChoice; }
  int InputCamera() const { return FChoiceCamera; }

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
  QLabel* VideoFormatLabel;
  QLabel* SoundLabel;
  // Beside the label: the latency of what plays now, in ms, and through what.
  QLabel* LatencyShown;
  QLabel* LatencyLabel;
  QComboBox* LatencyList;
  QLabel* ApiLabel;
  QComboBox* ApiList;
  QLabel* DeviceLabel;
  QComboBox* DeviceList;
  QLabel* TuningLabel;
  QLabel* ScaleLabel;
  QComboBox* ScaleList;  // the built-ins, the Scala file that plays, "Scala file..."
  QLabel* MapLabel;
  QComboBox* MapList;    // none, the keyboard map that plays, "Keyboard map..."
  QLabel* RootLabel;
  QComboBox* RootList;   // MIDI keys by name
  QDoubleSpinBox* A4Box;
  QLabel* StrengthLabel;
  QCheckBox* ScaleNotesOnlyBox;
  TTrackBar* StrengthSlider;  // 0..100 %
  QLabel* OscLabel;
  QSpinBox* OscPortBox;      // 0: off
  QLabel* OscWhereLabel;
  QComboBox* OscWhereList;   // this computer only, the local network
  QLineEdit* OscTargetEdit;  // HOST:PORT, empty: nowhere
  QLabel* OscStateLabel;     // what the program made of the choice
  TStatusBar* StatusBar = nullptr;
  // The controls above the status bar scroll in this when the window is
  // shorter than they are.
  QScrollArea* Scroll;
  QWidget* Content;
  // The window's height with every control shown.
  int ContentHeight() const;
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
  // The webcam is chosen: its cameras are listed (once) and its panel shows.
  void SelectWebcamInput();
  // The latency beside the sound label, as the stream reckons it now.
  void ShowLatency();
  // The status bar's text: the program, its threads and the stream's health.
  void ShowStatus();

  TTrackBar* SliderOf(settings::TSettingId id) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Shown();
  void FitHeight();
  void EnterWebcam();
  void LeaveWebcamInput();
  void ShowChoice();
  // The choice now: FChoice and, for a camera, FChoiceCamera; for MIDI the port.
  void SetChoice(TInputKind Kind, int Camera = -1);
  int FlowRow(int Y, int Left, const std::vector<std::pair<QLabel*, QWidget*>>& Items);
  void SettingChanged(settings::TSettingId id);
  void LayOut();
  // Lays the controls out W wide; their height.
  int LayOutContent(int W);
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
  QStringList FCameras;
  bool FCamerasListed = false;
  QString FVideoFile;
  std::vector<QString> FMidiPorts;
  TInputKind FChoice = ikMouse;
  int FChoiceCamera = -1;
  bool FFitted = true;  // the height follows the contents until the player sets it
};

}  // namespace settingswindow
