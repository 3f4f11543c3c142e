#pragma once
#include <functional>
// The settings window: six track bars (attack, release, playing range, noise
// threshold, webcam sensitivity), the input method and, once the webcam is
// chosen, the camera and its video format; and the sound output: latency,
// sound system and device, remembered in QSettings ("sound/latency",
// "sound/api", "sound/device"), with the stream's underruns and late blocks
// in the status bar. The track bars write the settings
// store and follow it, so an instrument file that sets a position moves the
// bar and runs its change handler.
#include <QWidget>
#include <array>

#include "settings/settings_store.h"

class QComboBox;
class QLabel;
class QTimer;
class TStatusBar;
class TTrackBar;

namespace waves {
class TEngine;
}
namespace midi {
class TMidiControl;
class TNoteSink;
}

class TFormSettings : public QWidget {
 public:
  explicit TFormSettings(waves::TEngine& Engine, QWidget* parent = nullptr);
  ~TFormSettings() override;

  // What the input list asks of the main window's webcam, and the
  // instrument window's repaint after a noise reduction; set by the program.
  std::function<void()> SetupWebcam;
  std::function<void(int)> SelectWebcam;
  std::function<void()> RestartCapture;
  std::function<void()> NoiseReduced;
  std::function<void()> RangeChanged;  // the surface repaints
  // The MIDI output opened or closed: where the surface's notes are repeated
  // (null: nowhere).
  std::function<void(midi::TNoteSink*)> MidiEchoChanged;

  // The MIDI ports join the input list, and the MIDI output list is filled;
  // the ports chosen last time are opened again when they are there. Set
  // once by the program; ports are listed afresh each time the window shows.
  void SetMidi(midi::TMidiControl* Midi);

  QLabel* LabelAttackTime;
  TTrackBar* TrackBarAttackTime;
  QLabel* LabelReleaseTime;
  TTrackBar* TrackBarReleaseTime;
  QLabel* LabelLowestPlayingNote;
  TTrackBar* TrackBarLowestPlayingNote;
  QLabel* LabelHighestPlayingNote;
  TTrackBar* TrackBarHighestPlayingNote;
  QLabel* LabelNoiseReduction;
  TTrackBar* TrackBarNoiseReduction;
  QLabel* LabelSelectInput;
  QComboBox* ComboBoxInput;
  QLabel* LabelMidiOutput;
  QComboBox* ComboBoxMidiOutput;
  QWidget* Panel1;  // the webcam items, shown once the webcam is chosen
  QComboBox* VideoFormats;
  QLabel* labelcamsense;
  TTrackBar* TrackBarWebCam;
  QLabel* LabelSound;
  QComboBox* ComboBoxLatency;
  QComboBox* ComboBoxApi;
  QComboBox* ComboBoxDevice;
  TStatusBar* StatusBar1;

  void FormCreate();
  void FormShow();
  void FormResize();
  void FormClose();
  void FormDestroy();
  void TrackBarAttackTimeChange();
  void TrackBarReleaseTimeChange();
  void TrackBarLowestPlayingNoteChange();
  void TrackBarHighestPlayingNoteChange();
  void TrackBarNoiseReductionChange();
  void TrackBarWebCamChange();
  void TrackBarNoiseReductionMouseUp(int X, int Y);
  void ComboBoxInputChange();
  void VideoFormatsChange();
  void ComboBoxLatencyChange();
  void ComboBoxApiChange();
  void ComboBoxDeviceChange();
  // The status bar's text: the program, its threads and the stream's health.
  void ShowStatus();
  void ComboBoxMidiOutputChange();
  void SelectWebcamInput();

  TTrackBar* TrackBarOf(settings::TSettingId id) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void SettingChanged(settings::TSettingId id);
  void LayOut();
  void RangeLabels();
  void ListDevices(const QString& Wanted);
  int SoundBottom() const;
  QString FVersionText;
  QTimer* FStatusTimer = nullptr;
  void RefreshMidiPorts();
  bool ChooseMidiInput(const QString& Port);
  bool ChooseMidiOutput(const QString& Port);
  midi::TMidiControl* FMidi = nullptr;
  QString FMidiInput, FMidiOutput;  // the open ports, empty when none
  // The position each bar's handler last saw: a handler runs only on a change.
  std::array<int, settings::SettingCount> FShown{};
  waves::TEngine& FEngine;
  // The camera the webcam runs from, once the input list lists cameras; -1
  // for none. Picking it again changes nothing.
  int FCameraIndex = -1;
};

