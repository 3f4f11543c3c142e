#pragma once
// The program: the engine and the three windows, created in their order and
// wired to each other here, so that no window reaches another on its own.

namespace waves {
class TEngine;
}
class TFormHarmovenSynth;
class TFormSettings;
class TFormInstrument;

// Builds the tables (once per process), creates the engine, then the main
// window, the settings window and the instrument window; none is shown yet.
// Needs the QApplication.
void CreateForms();

// Destroys the three windows (the main window's end stops the stream and
// completes a recording), then the engine.
void DestroyForms();

// What CreateForms made, for main() and the tests that drive the whole
// program; null outside CreateForms..DestroyForms.
extern TFormHarmovenSynth* FormHarmovenSynth;
extern TFormSettings* FormSettings;
extern TFormInstrument* FormInstrument;
waves::TEngine& ProgramEngine();
