#pragma once
// Shell services of the desktop, for the windows: the player's documents
// folder, opening a file with its associated program, touch screens, the
// priority of the user-interface thread and the program's own folder.
#include <QString>

namespace platform {

// The user's documents folder with a trailing separator; created if missing.
QString DocumentsFolder();

// DocumentsFolder() + "HarmovenSynth" + separator: where the program's file
// dialogs start. Not created here.
QString HarmovenSynthFolder();

// Where the program's file dialogs open: HarmovenSynthFolder() when it
// exists, else the documents folder itself.
QString DialogStartFolder();

// The folder of the running executable, with a trailing separator.
QString ProgramFolder();

// The instruments that come with the program: the nearest
// share/harmoven-synth/instruments above the executable (installed, or the
// build tree), else in the system's data folders. Empty when there is none.
QString BundledInstrumentsFolder();

// Opens the file with the program the desktop associates with it. The result
// says whether the desktop accepted the request.
bool OpenWithAssociatedProgram(const QString& FileName);

// True when a touch screen that reports more than one contact is present.
bool MultiTouchScreenPresent();

// Raises the calling thread to the highest normal priority, as far as the
// system lets an ordinary process do so.
void RaiseThreadPriority();

}  // namespace platform
