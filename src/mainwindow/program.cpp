#include "mainwindow/program.h"

#include "instrument/form_instrument.h"
#include "mainwindow/form_harmoven_synth.h"
#include "mainwindow/message_box.h"
#include "settings/form_settings.h"

namespace {
TMessageBoxSink gMessageBoxes;
}

void CreateForms() {
  waves::SetMessageSink(&gMessageBoxes);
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
  delete FormInstrument;
  delete FormSettings;
  delete FormHarmovenSynth;
  waves::SetMessageSink(nullptr);
}
