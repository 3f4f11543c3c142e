#include "app/program.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QGuiApplication>
#include <QSessionManager>

#include "app/osc_control.h"
#include "app/session.h"
#include "app/webcam_input.h"
#include "browser/instrument_browser.h"
#include "engine/engine.h"
#include "engine/note_sink.h"
#include "instrument/instrument_file.h"
#include "instrument/instrument_model.h"
#include "instrumentwindow/instrument_window.h"
#include "mainwindow/main_window.h"
#include "midi/midi_control.h"
#include "platform/qt_quit_signals.h"
#include "platform/qt_shell.h"
#include "platform/qt_video_file.h"
#include "platform/thread.h"
#include "platform/sound_output.h"
#include "settingswindow/settings_window.h"
#include "tuning/tuning.h"
#include "widgets/widgets.h"

namespace app {

namespace {

// The instrument browser as OSC steers it: the list's own steps, names and
// places, so the network chooses only what the player could.
class TBrowserChoice final : public osc::TInstrumentChoice {
 public:
  explicit TBrowserChoice(browser::TInstrumentBrowser& Browser) : FBrowser(Browser) {}
  void Next() override {
    FBrowser.Rescan();
    FBrowser.Step(1);
  }
  void Previous() override {
    FBrowser.Rescan();
    FBrowser.Step(-1);
  }
  void SelectByName(const std::string& Name) override {
    FBrowser.Rescan();
    if (const auto entry = FBrowser.Catalogue().IndexOfName(Name)) FBrowser.Choose(*entry);
  }
  void SelectByIndex(int Index) override {
    FBrowser.Rescan();
    if (Index >= 0 && static_cast<std::size_t>(Index) < FBrowser.Catalogue().Size())
      FBrowser.Choose(static_cast<std::size_t>(Index));
  }

 private:
  browser::TInstrumentBrowser& FBrowser;
};

// The engine's instrument, previewed by the stream's static sound.
class TStreamInstrument final : public instrument::TEngineInstrument {
 public:
  TStreamInstrument(waves::TEngine& Engine, audio::TAudioStream& Stream) : TEngineInstrument(Engine), FStream(Stream) {}
  platform::TStatus StartPreview() override { return FStream.Start(false); }
  void StopPreview() override { FStream.Stop(); }

 private:
  audio::TAudioStream& FStream;
};

}  // namespace

TProgram::TProgram(TProgramOptions Options) : FOptions(std::move(Options)) {
  // The sine tables fill on the other processors while the window is shown,
  // below the window's thread, which has the first paint to make; the first
  // sound waits for them (the stream's start).
  if (!waves::TablesBuilt()) waves::StartInitTables(waves::SlotCount, platform::LowerThreadPriority);
  FEngine = std::make_unique<waves::TEngine>();
  FEngine->SetThreadCount(platform::RenderThreadCount());
  FEngineListener = instrument::FollowSettings(*FEngine, FSettings);
  FEngineNotes = std::make_unique<waves::TEngineNotes>(*FEngine);
  FNotes = std::make_unique<waves::TNoteTee>(*FEngineNotes);
  audio::TAudioStream::TDeviceFactory devices = FOptions.AudioDevices;
  if (!devices)
    devices = [this](const std::vector<std::string>& Failed) {
      return std::make_unique<platform::TSoundOutput>(FOutput, Failed, FOptions.SessionId);
    };
  FStream = std::make_unique<audio::TAudioStream>(*FEngine, std::move(devices));
  FInstrument = std::make_unique<TStreamInstrument>(*FEngine, *FStream);

  // The main window first: it finds out whether there is a touch screen,
  // which decides the input the settings window offers.
  FMainWindow = new mainwindow::TMainWindow({*FInstrument, FStream.get(), FSettings, FInput, *FNotes, FTuning});
  FSettingsWindow = new settingswindow::TSettingsWindow(
      {FSettings, FInput, *FInstrument, FStream.get(), &FOutput, FTuning, *FEngineNotes,
       [this] { return FEngine->ThreadCount(); }});
  FInstrumentWindow = new instrumentwindow::TInstrumentWindow(*FInstrument, FSettings);
  mainwindow::TMainWindow* main = FMainWindow;
  settingswindow::TSettingsWindow* settingsWindow = FSettingsWindow;
  instrumentwindow::TInstrumentWindow* instrumentWindow = FInstrumentWindow;

  main->Messages = FOptions.Messages;
  instrumentWindow->Messages = FOptions.Messages;

  // The instruments to browse: the bundled ones, then the player's own
  // folder with its sub-folders. A choice loads as the open dialog's does,
  // heard at once by held notes; while paused, the next note plays it.
  {
    std::vector<instrument::TCatalogueFolder> folders =
        instrument::BrowseFolders(QDir::fromNativeSeparators(platform::BundledInstrumentsFolder()).toStdString(),
                                  QDir::fromNativeSeparators(platform::HarmovenSynthFolder()).toStdString());
    FBrowser = new browser::TInstrumentBrowser(std::move(folders), [this](const std::string& Path) -> platform::TStatus {
      const platform::TStatus loaded =
          FInstrumentWindow->ImportFile(QDir::toNativeSeparators(QString::fromStdString(Path)), true);
      if (!loaded) return loaded;
      FMainWindow->StatusBar->SetSimpleText(FInstrumentWindow->StatusBar->SimpleText());
      if (!FMainWindow->Playing()) FMainWindow->SetPlayWithFirstNote(true);
      return {};
    });
    FBrowser->BecomeToolWindow();
  }
  browser::TInstrumentBrowser* browserWindow = FBrowser;
  main->SetBrowserWindow(browserWindow);
  main->StepInstrument = [browserWindow](int Step) {
    browserWindow->Rescan();
    browserWindow->Step(Step);
  };
  instrumentWindow->Loaded = [browserWindow](const QString& File) {
    browserWindow->ShowPlaying(QDir::fromNativeSeparators(File).toStdString());
  };
  main->SetCompanionWindows(settingsWindow, instrumentWindow);
  // Play ends the instrument window's tools; a tool pauses playing.
  main->BeforePlay = [instrumentWindow] { instrumentWindow->LeaveTools(); };
  instrumentWindow->PausePlaying = [main] {
    if (main->Playing()) main->Pause();
  };
  // The webcam's capture runs while playing.
  main->AfterPlay = [this] {
    if (FWebcam && FInput.WebcamActive) FWebcam->StartCapture();
  };
  main->AfterPause = [this] {
    if (FWebcam) FWebcam->StopCapture();
  };
  TWebcamInput::Connect(*settingsWindow, FWebcam, [this] { SetupWebcam(); });
  settingsWindow->RangeChanged = [main] { main->update(); };
  settingsWindow->NoiseReduced = [instrumentWindow] { instrumentWindow->SpectrumChanged(); };

  // MIDI: a controller plays the engine; the surface may play another
  // synthesizer through the MIDI output.
  FMidi = std::make_unique<midi::TMidiControl>(*FEngineNotes, FOptions.MidiApi, FOptions.SessionId);
  // A controller's keys play the tuning; sounding notes keep their pitch.
  FTuningListener = FTuning.AddListener([this](tuning::TTuningSettings::TPart Part) {
    if (Part == tuning::TTuningSettings::tpScale || Part == tuning::TTuningSettings::tpKeyboardMap ||
        Part == tuning::TTuningSettings::tpRoot || Part == tuning::TTuningSettings::tpA4) {
      FMidi->SetKeyPitches(tuning::MidiKeyPitches(FTuning.Tuning()));
      if (FOsc) FOsc->SetKeyPitches(tuning::MidiKeyPitches(FTuning.Tuning()));
    }
  });
  settingsWindow->MidiEchoChanged = [this](waves::TNoteSink* Echo) { FNotes->SetEcho(Echo); };
  settingsWindow->SetMidi(FMidi.get());
  FMidiWatch = new QTimer(main);
  FMidiWatch->setInterval(40);
  QObject::connect(FMidiWatch, &QTimer::timeout, main, [this] { WatchMidi(); });
  FMidiWatch->start();

  // The program ends with the main window, whatever else is open.
  settingsWindow->setAttribute(Qt::WA_QuitOnClose, false);
  instrumentWindow->setAttribute(Qt::WA_QuitOnClose, false);
  // SIGINT, SIGTERM and the end of the desktop session close the program as
  // its close box does, so a recording is completed.
  new platform::TQuitSignals([this] { Quit(); }, main);
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    QObject::connect(application, &QGuiApplication::commitDataRequest, main, [this](QSessionManager&) { Quit(); });

  // OSC: the network plays the engine's keys as MIDI does, and the surface
  // as a finger; the surface's notes may follow to a target.
  FOsc = std::make_unique<TOscControl>(TOscParts{*FEngine, *FEngineNotes, *FNotes, FSettings, *main}, FOptions.OscLog);
  settingsWindow->OscChosen = [this](const settings::TOscChoice& Choice) { return ChooseOsc(Choice); };
  FBrowserChoice = std::make_unique<TBrowserChoice>(*FBrowser);
  FOsc->SetInstruments(FBrowserChoice.get());

  FSession = std::make_unique<TSession>(*this, FOptions.StateFolder);
  main->Closing = [this] {
    if (FSession) FSession->NoteOpenWindows();
  };
}

QString TProgram::ChooseOsc(const settings::TOscChoice& Choice) {
  const QString said = FOsc->Choose(Choice);
  FSettingsWindow->ShowOsc(FOsc->Choice(), said);
  return said;
}

const settings::TOscChoice& TProgram::OscChoice() const { return FOsc->Choice(); }

TProgram::~TProgram() {
  // The webcam's notes and marker belong to the main window: they go first,
  // and so do the network's fingers.
  FWebcam.reset();
  FOsc.reset();
  FBrowserChoice.reset();
  // The MIDI ports close before the windows and the engine they play.
  FNotes->SetEcho(nullptr);
  FSettingsWindow->SetMidi(nullptr);
  FTuning.RemoveListener(FTuningListener);
  FMidi.reset();
  // The sound stops and a running recording is completed before the windows
  // go; a file that cannot be completed is still told.
  FStream->Stop();
  if (const platform::TStatus stopped = FStream->Recording().Stop(); !stopped)
    FMainWindow->Tell(QString::fromStdString(stopped.Reason()));
  FSession.reset();
  FMidiWatch->stop();
  delete FBrowser;
  delete FInstrumentWindow;
  delete FSettingsWindow;
  delete FMainWindow;
  FSettings.RemoveListener(FEngineListener);
}

waves::TNoteSink& TProgram::Notes() { return *FNotes; }

void TProgram::WatchMidi() {
  midi::TMidiInput& parser = FMidi->Parser();
  if (const int program = parser.TakeProgramChange(); program >= 0) {
    FBrowser->Rescan();
    FBrowser->ChooseProgram(program);
  }
  const midi::TMidiInput::TStruck struck = parser.LastStruck();
  if (struck.Count != FMidiNotesShown) {
    FMidiNotesShown = struck.Count;
    FMainWindow->ShowMidiNote(struck.Frequency, struck.Volume);
  }
}

waves::TNoteSink* TProgram::NoteEcho() const { return FNotes->Echo(); }

void TProgram::SetupWebcam() {
  if (FWebcam) return;
  FWebcam = std::make_unique<TWebcamInput>(*FMainWindow, *FSettingsWindow, FSettings,
                                           FOptions.VideoCaptures ? FOptions.VideoCaptures() : nullptr);
  FWebcam->Setup();
}

bool TProgram::PlayVideoFile(const QString& FileName) {
  // Read before anything changes.
  auto file = std::make_unique<platform::TQtVideoFile>(QFile::encodeName(FileName).toStdString());
  if (const platform::TStatus loaded = file->Load(); !loaded) {
    FMainWindow->Tell(QStringLiteral("Could not play the video file \"") + FileName + QStringLiteral("\": ") +
                      QString::fromStdString(loaded.Reason()) + QStringLiteral("."));
    return false;
  }
  FSettingsWindow->ListCameras();
  if (!FWebcam || !FWebcam->UseVideoFile(std::move(file))) return false;
  FSettingsWindow->WebcamPlaysFile(FileName);
  FEngine->ReleaseAllVoices();
  if (!FMainWindow->Playing()) FMainWindow->Play();
  return true;
}

void TProgram::Quit() {
  // The sound stops at once, so a recording ends with what was heard up to
  // the request, not with what played while the windows went away.
  if (FMainWindow->Playing()) FMainWindow->Pause();
  FMainWindow->close();
  QCoreApplication::quit();
}

}  // namespace app
