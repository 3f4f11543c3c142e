#pragma once
// What the program keeps between runs, and its command line.
//
// The last instrument is kept as an instrument file in the application's data
// folder and comes back through the same read and apply path as a file the
// instrument window loads; the six settings, the surface's range mode, the
// tuning, the input method, the computer keyboard's octave and loudness, the
// OSC choice and the windows' places are kept with QSettings.
//
// Under a session manager the same state lives in the folder the manager
// gives (FOLDER/instrument.hmv, FOLDER/reference.hmv, the settings in
// FOLDER/Brelvik/, the Scala files it uses copied into FOLDER/tuning/, the
// recordings under FOLDER/takes/), and nothing of the player's own is read
// or written.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "platform/status.h"

class QSettings;

// The program's command line once Qt has taken its own options.
struct TCommandLine {
  enum TAction { clRun, clHelp, clVersion, clError } Action = clRun;
  bool Fresh = false;  // --fresh: ignore what the last run left
  QString File;        // an instrument file to open at start
  QString Video;       // --video FILE: played by the webcam input in place of a camera
  int OscPort = -1;    // --osc-port PORT (0: not listening); -1: as chosen before
  QString OscTarget;   // --osc-target HOST:PORT
  bool OscTargetSet = false;
  QString Error;       // for clError
};

// Arguments after the program's name.
TCommandLine ParseCommandLine(const QStringList& Arguments);

// The texts --help and --version print.
QString HelpText();
QString VersionText();

// Answers --help and --version before any window system is needed. Returns
// the exit status, or -1 to go on.
int AnswerInfoOptions(int argc, char** argv);

// The files of the remembered state.
QString StoredInstrumentPath();  // the last instrument
QString PreviousInstrumentPath();  // the one before, when a run did not start from it
QString StoredReferencePath();  // the instrument last loaded or saved, for A/B

namespace app {

class TProgram;

// What the program keeps between runs, for one program.
class TSession {
 public:
  // Folder: a session manager's folder for this program; empty: the
  // player's own state.
  explicit TSession(TProgram& Program, QString Folder = QString());

  // The managed folder, empty for the player's own state.
  const QString& Folder() const { return FFolder; }
  QString InstrumentPath() const;
  QString ReferencePath() const;
  QString TakesFolder() const;  // empty for the player's own state

  // After the windows are created and before they are shown: brings back
  // what the last run left (unless Fresh), telling the player in the main
  // window's status bar what was left out; on a first or fresh start the
  // status hint also names the folder of the bundled instruments. When no
  // instrument was kept (not on a fresh start), a bundled one is loaded, the
  // first note on the surface starts the sound, and the status bar says so.
  void Restore(bool Fresh);

  // What Restore could not bring back, in words; empty when it was all there.
  const QString& LeftOut() const { return FLeftOut; }

  // After the main window is shown: the tool windows that were open at the
  // end of the last run open again where they were. For a managed folder,
  // the main window too, when it was open at the last save.
  void ShowRestoredWindows();
  // The main window was open at the last save of a managed folder.
  bool MainWindowWasOpen() const { return FShowMain; }

  // Opens an instrument file given on the command line as the instrument
  // window's load does. A refused file shows the same message, naming the
  // file, and changes nothing: what Restore brought back plays, and the
  // status bar says why the file was not opened and what plays. False when
  // refused.
  bool OpenCommandLineFile(const QString& FileName);

  // When the main window closes: which tool windows are open, before Qt
  // closes them on its way out, so that they open again at the next start.
  void NoteOpenWindows();

  // At the end, while the windows still exist: keeps everything for the next
  // run (or, for a managed folder, when the manager asks). A file that could
  // not be written is said in the status's reason; the others are written.
  platform::TStatus Save();

  // What a save would write that the player changes, as bytes: equal bytes,
  // nothing to save. The windows' places are left out.
  QByteArray Fingerprint() const;

 private:
  // The settings file's keys and values; the windows' places with Geometry.
  QList<QPair<QString, QVariant>> StateValues(bool Geometry) const;
  // A Scala file as the settings file names it: for a managed folder the copy
  // in it (Name under FOLDER/tuning/), else the file itself.
  QString KeptTuningFile(const std::string& File, const QString& Name) const;
  QString TuningFileToRead(const QString& Stored) const;
  QString RestoreInstrument();
  QString LoadFirstInstrument();
  QString RestoreSettings(QSettings& Store);
  QStringList RestoreTuning(QSettings& Store);
  QString RestoreInput(QSettings& Store);
  QString RestoreKeyboard(QSettings& Store);
  QString RestoreOsc(QSettings& Store);
  void SetMainStatus(const QString& Text);
  QString RestoreVideoFile(QSettings& Store);

  TProgram& FProgram;
  QString FFolder;
  QString FLeftOut;
  bool FShowMain = false;
  // Whether this run started from the stored instrument; when it did not,
  // the stored one is kept as the previous instrument before it is replaced.
  bool FStartedFromStored = false;
  bool FShowSettings = false;
  bool FShowInstrument = false;
  bool FShowBrowser = false;
  bool FPlaced[3] = {false, false, false};  // settings, instrument, browser: a place was kept
  // The tool windows open when the main window closed (NoteOpenWindows).
  bool FOpenNoted = false;
  bool FSettingsOpen = false, FInstrumentOpen = false, FBrowserOpen = false;
  // What the status bar said Restore brought back.
  QString FRestored;
};

}  // namespace app
