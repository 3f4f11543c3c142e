#include "mainwindow/program.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>

#include "engine/audio_stream.h"

#include "instrument/form_instrument.h"
#include "mainwindow/form_harmoven_synth.h"
#include "mainwindow/message_box.h"
#include "platform/qt_quit_signals.h"
#include "settings/form_settings.h"

namespace {
TMessageBoxSink gMessageBoxes;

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

void CreateForms() {
  waves::SetMessageSink(&gMessageBoxes);
  // While the stream stops it lets pending paints, timers and queued webcam
  // messages run, but no click: a click could start the stream half-way
  // through its stop.
  waves::SetProcessMessagesHook([] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
  // The main window first: its creation builds the tables and the engine, and
  // decides the input the settings window offers.
  new TFormHarmovenSynth();
  new TFormSettings();
  new TFormInstrument();
  // The program ends with the main window, whatever else is open.
  FormSettings->setAttribute(Qt::WA_QuitOnClose, false);
  FormInstrument->setAttribute(Qt::WA_QuitOnClose, false);
  new platform::TQuitSignals(QuitProgram, FormHarmovenSynth);
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    QObject::connect(app, &QGuiApplication::commitDataRequest, FormHarmovenSynth, [](QSessionManager&) { QuitProgram(); });
}

void DestroyForms() {
  // Nothing may run between the windows' destructors.
  waves::SetProcessMessagesHook(nullptr);
  delete FormInstrument;
  delete FormSettings;
  delete FormHarmovenSynth;
  waves::SetMessageSink(nullptr);
}
