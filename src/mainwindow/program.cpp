#include "mainwindow/program.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <memory>

#include "engine/engine.h"
#include "midi/midi_control.h"
#include "instrument/form_instrument.h"
#include "mainwindow/form_harmoven_synth.h"
#include "mainwindow/message_box.h"
#include "platform/qt_quit_signals.h"
#include "settings/form_settings.h"

TFormHarmovenSynth* FormHarmovenSynth = nullptr;
TFormSettings* FormSettings = nullptr;
TFormInstrument* FormInstrument = nullptr;

namespace {
TMessageBoxSink gMessageBoxes;
std::unique_ptr<waves::TEngine> gEngine;
std::unique_ptr<midi::TMidiControl> gMidi;

// The way out for a signal and for the end of the session: the main window
// closes and every event loop, a dialog's too, returns, so that the windows
// are destroyed as after a click on the close box.
void QuitProgram() {
  if (FormHarmovenSynth) {
    // The sound stops at once, so a recording ends with what was heard up to
    // the request, not with what played while the windows went away.
    if (IsPlaying) FormHarmovenSynth->btnPauseClick();
    FormHarmovenSynth->close();
  }
  QCoreApplication::quit();
}
}  // namespace

waves::TEngine& ProgramEngine() { return *gEngine; }

void CreateForms() {
  waves::SetMessageSink(&gMessageBoxes);
  // The sine tables fill on the other processors while the window is shown;
  // the first sound waits for them (AudioStart).
  if (!waves::TablesBuilt()) waves::StartInitTables(waves::SlotCount);
  gEngine = std::make_unique<waves::TEngine>();
  // The main window first: it decides the input the settings window offers.
  auto* main = new TFormHarmovenSynth(*gEngine);
  auto* settingsWindow = new TFormSettings(*gEngine);
  auto* instrumentWindow = new TFormInstrument(*gEngine);
  FormHarmovenSynth = main;
  FormSettings = settingsWindow;
  FormInstrument = instrumentWindow;

  main->SetCompanionWindows(settingsWindow, instrumentWindow);
  // Play ends the instrument window's tools; a tool pauses playing.
  main->BeforePlay = [instrumentWindow] { instrumentWindow->LeaveEditModes(); };
  instrumentWindow->PausePlaying = [main] { main->btnPauseClick(); };
  settingsWindow->SetupWebcam = [main] { main->SetupWebcam(); };
  settingsWindow->SelectWebcam = [main](int Index) { main->SelectWebcam(Index); };
  settingsWindow->RestartCapture = [main] { main->RestartCapture(); };
  settingsWindow->RangeChanged = [main] { main->update(); };
  settingsWindow->NoiseReduced = [instrumentWindow] { instrumentWindow->Repaint(); };
  // MIDI: a controller plays the engine; the surface may play another
  // synthesizer through the MIDI output.
  gMidi = std::make_unique<midi::TMidiControl>(*gEngine);
  settingsWindow->MidiEchoChanged = [main](midi::TNoteSink* Echo) { main->NoteEcho = Echo; };
  settingsWindow->SetMidi(gMidi.get());

  // The program ends with the main window, whatever else is open.
  settingsWindow->setAttribute(Qt::WA_QuitOnClose, false);
  instrumentWindow->setAttribute(Qt::WA_QuitOnClose, false);
  // SIGINT, SIGTERM and the end of the session close the program as its
  // close box does, so a recording is completed.
  new platform::TQuitSignals(QuitProgram, main);
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    QObject::connect(app, &QGuiApplication::commitDataRequest, main, [](QSessionManager&) { QuitProgram(); });
}

void DestroyForms() {
  // The MIDI ports close before the windows and the engine they play.
  if (FormHarmovenSynth) FormHarmovenSynth->NoteEcho = nullptr;
  if (FormSettings) FormSettings->SetMidi(nullptr);
  gMidi.reset();
  delete FormInstrument;
  delete FormSettings;
  delete FormHarmovenSynth;
  FormInstrument = nullptr;
  FormSettings = nullptr;
  FormHarmovenSynth = nullptr;
  gEngine.reset();
  waves::SetMessageSink(nullptr);
}
