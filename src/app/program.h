#pragma once
// The program: one object that owns the engine, the sound stream, the
// settings, MIDI, the webcam and the three windows, hands each what it uses
// and wires them to each other, so that no window reaches another.
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "audio/audio_stream.h"
#include "platform/midi_port.h"
#include "platform/rtaudio_device.h"
#include "platform/video_capture.h"
#include "settings/input_state.h"
#include "settings/osc_choice.h"
#include "settings/settings_store.h"
#include "tuning/tuning_settings.h"

namespace waves {
class TEngine;
class TEngineNotes;
class TNoteTee;
class TNoteSink;
}  // namespace waves
namespace midi {
class TMidiControl;
}
namespace osc {
class TInstrumentChoice;
}
namespace instrument {
class TInstrumentModel;
}
namespace mainwindow {
class TMainWindow;
}
namespace settingswindow {
class TSettingsWindow;
}
namespace instrumentwindow {
class TInstrumentWindow;
}
namespace browser {
class TInstrumentBrowser;
}
class QTimer;

namespace app {

class TOscControl;
class TSession;
class TWebcamInput;

struct TProgramOptions {
  // The sound output the stream opens; empty: the real one the player chose.
  audio::TAudioStream::TDeviceFactory AudioDevices;
  // Where the webcam's frames come from; empty: the system's cameras.
  std::function<std::unique_ptr<platform::TVideoCapture>()> VideoCaptures;
  platform::TMidiApi MidiApi = platform::TMidiApi::Default;
  // How the windows tell the player something; empty: message boxes.
  std::function<void(const QString&)> Messages;
  // Where the program keeps its state: a session manager's folder; empty:
  // the player's own (the configuration and data folders).
  QString StateFolder;
  // The session manager's client id, which names the program's JACK and
  // ALSA clients; empty: their usual names.
  std::string SessionId;
  // Where the OSC input's lines about ignored messages go; empty: standard error.
  std::function<void(const std::string&)> OscLog;
};

class TProgram {
 public:
  // Needs the QApplication. Builds the tables (once per process; the sine
  // tables fill in the background until the first sound), the engine, the
  // stream, the windows and MIDI; no window is shown yet.
  explicit TProgram(TProgramOptions Options = {});
  // Stops the sound, completes a running recording (a failure is told),
  // frees the webcam and MIDI, then the windows and the engine.
  ~TProgram();
  TProgram(const TProgram&) = delete;
  TProgram& operator=(const TProgram&) = delete;

  waves::TEngine& Engine() { return *FEngine; }
  // The engine's instrument as the windows edit it; its preview is the
  // stream's static sound.
  instrument::TInstrumentModel& Instrument() { return *FInstrument; }
  audio::TAudioStream& Stream() { return *FStream; }
  settings::TSettings& Settings() { return FSettings; }
  tuning::TTuningSettings& Tuning() { return FTuning; }
  settings::TInputState& Input() { return FInput; }
  platform::TOutputChoice& Output() { return FOutput; }
  mainwindow::TMainWindow& MainWindow() { return *FMainWindow; }
  settingswindow::TSettingsWindow& SettingsWindow() { return *FSettingsWindow; }
  instrumentwindow::TInstrumentWindow& InstrumentWindow() { return *FInstrumentWindow; }
  // The instruments to browse (the bundled ones and the player's own
  // HarmovenSynth folder), a tool window of its own; a choice loads as the
  // instrument window loads a file, and MIDI program N chooses the list's
  // entry N.
  browser::TInstrumentBrowser& BrowserWindow() { return *FBrowser; }
  midi::TMidiControl& Midi() { return *FMidi; }
  // Where the surface's, the webcam's and the keyboard's notes go: the
  // engine, and the MIDI output while one is open.
  waves::TNoteSink& Notes();
  // The MIDI output the notes are repeated to; null while none is open.
  waves::TNoteSink* NoteEcho() const;
  // The webcam's parts once the player has chosen it; null before.
  TWebcamInput* Webcam() { return FWebcam.get(); }

  // What the program keeps between runs (session.h).
  TSession& Session() { return *FSession; }

  // OSC in and out (osc_control.h): listens and sends as Choice says and
  // shows it in the settings window; what happened, in words.
  QString ChooseOsc(const settings::TOscChoice& Choice);
  const settings::TOscChoice& OscChoice() const;
  TOscControl& Osc() { return *FOsc; }

  // The webcam input, chosen as in the settings window, playing from a video
  // file in place of a camera, and Play pressed. A file that cannot be
  // played is told and changes nothing; false then.
  bool PlayVideoFile(const QString& FileName);

  // The way out for a signal and for the end of the desktop session: the
  // main window closes and every event loop, a dialog's too, returns, so
  // that the program ends as after a click on the close box.
  void Quit();

 private:
  void SetupWebcam();
  // What the MIDI input asks of the windows, looked at a few times a second
  // on their thread: a program change, the last note for the status bar.
  void WatchMidi();

  TProgramOptions FOptions;
  settings::TSettings FSettings;
  tuning::TTuningSettings FTuning{FSettings};
  settings::TInputState FInput;
  platform::TOutputChoice FOutput;
  std::unique_ptr<waves::TEngine> FEngine;
  std::unique_ptr<instrument::TInstrumentModel> FInstrument;
  std::unique_ptr<waves::TEngineNotes> FEngineNotes;
  std::unique_ptr<waves::TNoteTee> FNotes;
  std::unique_ptr<audio::TAudioStream> FStream;
  int FEngineListener = 0;
  int FTuningListener = 0;
  // Windows are deleted by hand in the destructor's order.
  mainwindow::TMainWindow* FMainWindow = nullptr;
  settingswindow::TSettingsWindow* FSettingsWindow = nullptr;
  instrumentwindow::TInstrumentWindow* FInstrumentWindow = nullptr;
  browser::TInstrumentBrowser* FBrowser = nullptr;
  QTimer* FMidiWatch = nullptr;
  uint32_t FMidiNotesShown = 0;
  std::unique_ptr<midi::TMidiControl> FMidi;
  std::unique_ptr<TWebcamInput> FWebcam;
  std::unique_ptr<TOscControl> FOsc;
  std::unique_ptr<osc::TInstrumentChoice> FBrowserChoice;  // what OSC's instrument messages steer
  std::unique_ptr<TSession> FSession;
};

}  // namespace app
