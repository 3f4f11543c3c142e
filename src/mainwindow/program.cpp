#include "mainwindow/program.h"

#include <QCoreApplication>

#include "engine/audio_stream.h"

#include "instrument/form_instrument.h"
#include "mainwindow/form_harmoven_synth.h"
#include "mainwindow/message_box.h"
#include "settings/form_settings.h"

namespace {
TMessageBoxSink gMessageBoxes;
}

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
}

void DestroyForms() {
  // Nothing may run between the windows' destructors.
  waves::SetProcessMessagesHook(nullptr);
  delete FormInstrument;
  delete FormSettings;
  delete FormHarmovenSynth;
  waves::SetMessageSink(nullptr);
}
