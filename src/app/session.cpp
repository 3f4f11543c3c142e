/*
 * Reads the command line, brings the last run's state back into the engine, settings and windows,
 * and writes it out again. Restore calls one step per area; a step returns empty text when it is
 * done or had nothing to do, else the name of what it left out, and those names end up in the main
 * window's status line. StateValues names the keys those steps read, so the two change together.
 * With an empty FFolder the files lie in the player's data folder, otherwise in the session
 * manager's. Restore comes before ShowRestoredWindows and OpenCommandLineFile, which use what it
 * noted, and NoteOpenWindows before the Save at closing.
 */
#include "app/session.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QSettings>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/program.h"
#include "app/webcam_input.h"
#include "browser/instrument_browser.h"
#include "engine/engine.h"
#include "engine/tables.h"
#include "instrument/instrument_file.h"
#include "instrumentwindow/instrument_window.h"
#include "mainwindow/main_window.h"
#include "platform/file_io.h"
#include "platform/qt_shell.h"
#include "platform/udp_socket.h"
#include "settings/osc_choice.h"
#include "settings/settings_store.h"
#include "settingswindow/settings_window.h"
#include "tuning/tuning_settings.h"
#include "widgets/message_box.h"
#include "widgets/widgets.h"
#include "widgets/window_fit.h"

namespace {

// Qt builds this folder from the organization and application names, so the path is right only
// after those are set. Nothing is created here; Save makes the folder before it writes.
QString StatePath(const char* name) {
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  return QDir(dir).filePath(QString::fromLatin1(name));
}

// The file functions take the name as the bytes the file system uses, which need not be the UTF-8
// that toStdString gives.
std::string EncodedName(const QString& FileName) { return QFile::encodeName(FileName).toStdString(); }

// RestoreSettings and StateValues share this key. It is built from the range table's Name, so
// renaming a setting there makes values stored under the old name unfindable, and the default is
// taken in their place.
QString SettingKey(int id) {
  return QStringLiteral("settings/") +
         QString::fromLatin1(settings::Range(static_cast<settings::TSettingId>(id)).Name);
}

// The instrument a first start plays, one of the bundled ones: it holds its
// notes, and comes without a recording to make at build time.
const char* const FirstInstrument = "organ";

// The text starts with a space because it is appended to a finished sentence; without a bundled
// folder it is empty and the sentence stands as it is.
QString BundledHint() {
  const QString folder = platform::BundledInstrumentsFolder();
  if (folder.isEmpty()) return QString();
  return QStringLiteral(" Instruments to start from are in ") + folder + QStringLiteral(".");
}

// A place kept from a run on other screens (a monitor unplugged, another
// scale) is moved onto the screens there are now, and cut to them.
QString RestoreGeometry(QSettings& store, const QString& key, QWidget* window) {
  // No stored place is the normal case at a first start, so it is no problem to report.
  const QVariant v = store.value(QStringLiteral("windows/") + key);
  if (!v.isValid() || !window) return QString();
  // The type is checked because toByteArray would also convert plain text; a value that is no byte
  // array, or one Qt does not accept as a geometry, is named as left out.
  if (v.typeId() != QMetaType::QByteArray || !window->restoreGeometry(v.toByteArray()))
    return QStringLiteral("the place of the ") + key + QStringLiteral(" window");
  windowfit::KeepOnScreen(*window);
  return QString();
}

}  // namespace

// ---- Command line --------------------------------------------------------

TCommandLine ParseCommandLine(const QStringList& Arguments) {
  // Arguments are taken left to right and the first error ends the reading. An option given twice
  // keeps its last value, while a second file name is an error.
  TCommandLine c;
  // Turns false at "--", after which a leading dash has no meaning: "-- -a.hmv" opens a file
  // called "-a.hmv".
  bool options = true;
  for (qsizetype i = 0; i < Arguments.size(); ++i) {
    const QString& a = Arguments[i];
    if (options && a == QLatin1String("--")) {
      options = false;
    } else if (options && (a == QLatin1String("--help") || a == QLatin1String("-h"))) {
      // Returns at once, so what follows is not looked at: "--help --nonsense" shows the help, but
      // "--nonsense --help" is an error.
      c.Action = TCommandLine::clHelp;
      return c;
    } else if (options && (a == QLatin1String("--version") || a == QLatin1String("-v"))) {
      c.Action = TCommandLine::clVersion;
      return c;
    } else if (options && a == QLatin1String("--fresh")) {
      c.Fresh = true;
    } else if (options && a == QLatin1String("--video")) {
      // Only the presence of a next argument is checked, not its look: "--video --fresh" takes
      // "--fresh" as the file's name.
      if (i + 1 == Arguments.size()) {
        c.Action = TCommandLine::clError;
        c.Error = QStringLiteral("--video needs a video file");
        return c;
      }
      // The increment steps over the value, which would otherwise be read as the instrument file
      // in the next round.
      c.Video = Arguments[++i];
    } else if (options && a == QLatin1String("--osc-port")) {
      bool ok = false;
      // With no argument left, ok stays false and the port is -1, so a missing number ends in the
      // same error as text or 70000 does. 0 passes and means not listening.
      const int port = i + 1 < Arguments.size() ? Arguments[i + 1].toInt(&ok) : -1;
      if (!ok || port < 0 || port > 65535) {
        c.Action = TCommandLine::clError;
        c.Error = QStringLiteral("--osc-port needs a UDP port, 1 to 65535 (0: not listening)");
        return c;
      }
      c.OscPort = port;
      ++i;
    } else if (options && a == QLatin1String("--osc-target")) {
      std::string host;
      int port = 0;
      // The split is only a test of the form; host and port are dropped, and the text is kept
      // whole, as the OSC choice stores it.
      if (i + 1 == Arguments.size() || !platform::SplitHostPort(Arguments[i + 1].toStdString(), host, port)) {
        c.Action = TCommandLine::clError;
        c.Error = QStringLiteral("--osc-target needs HOST:PORT");
        return c;
      }
      c.OscTarget = Arguments[++i];
      // Records that the option was given, apart from what its text says.
      c.OscTargetSet = true;
    } else if (options && a.startsWith(QLatin1Char('-')) && a.size() > 1) {
      // A single "-" is not an option, hence the size test; it falls through and counts as a file
      // name.
      c.Action = TCommandLine::clError;
      c.Error = QStringLiteral("unknown option '") + a + QStringLiteral("'");
      return c;
    } else if (c.File.isEmpty()) {
      // An empty argument leaves File empty, so a name that comes after it is still accepted.
      c.File = a;
    } else {
      c.Action = TCommandLine::clError;
      c.Error = QStringLiteral("only one instrument file can be opened");
      return c;
    }
  }
  return c;
}

// Nothing ties this text to the parser: an option added to or changed in ParseCommandLine has to
// be changed here by hand.
QString HelpText() {
  return QStringLiteral(
      "Usage: harmoven-synth [--fresh] [--video FILE] [--osc-port PORT] [--osc-target HOST:PORT] [FILE.hmv]\n"
      "\n"
      "An additive synthesizer played on a surface of pitch and loudness with the mouse,\n"
      "a touch screen, the computer keyboard or a webcam.\n"
      "\n"
      "  FILE.hmv      open this instrument (with its settings) at start; a WAV\n"
      "                recording is imported as the instrument window does\n"
      "  --fresh       start with an empty instrument and the default settings instead\n"
      "                of the last run's (the last instrument is kept as ") +
         QStringLiteral("previous-instrument.hmv)\n"
                        "  --video FILE  play by the movement in a video file, looped, as the webcam\n"
                        "                input does with a camera; playing starts at once\n"
                        "  --osc-port PORT\n"
                        "                listen for OSC on this UDP port of this computer (127.0.0.1;\n"
                        "                the settings window also offers the local network); 0: not\n"
                        "                at all. Remembered as the settings window's choice is\n"
                        "  --osc-target HOST:PORT\n"
                        "                send the notes the surface, the keyboard and the webcam play\n"
                        "                there as OSC, for another program to follow\n"
                        "  --help        show this help\n"
                        "  --version     show the version\n"
                        "\n"
                        "OSC the program takes (numbers as int32, float32, int64 or double):\n"
                        "  /harmoven/note/on KEY VELOCITY    a MIDI key 0-127 in the tuning; velocity 0-1\n"
                        "  /harmoven/note/off KEY\n"
                        "  /harmoven/surface/touch ID X Y    a finger at X across and Y up the surface,\n"
                        "                                    0-1 each; again to move it\n"
                        "  /harmoven/surface/release ID\n"
                        "  /harmoven/volume VALUE            the volume bar, 0-1\n"
                        "  /harmoven/attack MS               21-533 ms\n"
                        "  /harmoven/release MS              21-4267 ms\n"
                        "  /harmoven/instrument/next         (or previous): the browser's next instrument\n"
                        "  /harmoven/instrument/select NAME|INDEX\n"
                        "OSC the program sends to the target:\n"
                        "  /harmoven/note/start ID HZ VOLUME, /harmoven/note/move ID HZ VOLUME,\n"
                        "  /harmoven/note/end ID, /harmoven/note/end_all\n"
                        "\n"
                        "Under a session manager (NSM_URL set: NSM, RaySession, Agordejo) the program\n"
                        "keeps its whole state in the folder the manager gives, and FILE and --fresh\n"
                        "are not used.\n");
}

// The version is joined in as a neighbouring literal, so HARMOVEN_VERSION must be defined as a
// quoted string.
QString VersionText() { return QStringLiteral("harmoven-synth " HARMOVEN_VERSION "\n"); }

// Gives the exit code 0 once help or version is printed, or -1 when the start should go on. It
// needs no application object, so it can answer where no display is available.
int AnswerInfoOptions(int argc, char** argv) {
  QStringList arguments;
  // Starts at 1 because argv[0] is the program's own name.
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  // Only the two that need no window; the rest waits for Qt to take its own.
  const TCommandLine c = ParseCommandLine(arguments);
  if (c.Action == TCommandLine::clHelp) {
    // Converted to the locale's encoding, which is what a terminal expects.
    std::fputs(HelpText().toLocal8Bit().constData(), stdout);
    return 0;
  }
  if (c.Action == TCommandLine::clVersion) {
    std::fputs(VersionText().toLocal8Bit().constData(), stdout);
    return 0;
  }
  // Errors end here too and are not printed: one of Qt's own options, such as -platform, still
  // looks unknown at this point.
  return -1;
}

// ---- Remembered state ----------------------------------------------------

QString StoredInstrumentPath() { return StatePath("last-instrument.hmv"); }

// Where Save puts the stored instrument when this run did not start from it.
QString PreviousInstrumentPath() { return StatePath("previous-instrument.hmv"); }

// Holds the other side of A/B beside the last instrument; RestoreInstrument takes only its
// spectrum and main slot.
QString StoredReferencePath() { return StatePath("last-reference.hmv"); }

namespace app {

namespace {

// The groups of the settings file that the session writes; others (the
// sound output the settings window keeps) stay as they are.
const char* const SessionGroups[] = {"settings", "surface", "tuning", "input", "keyboard", "windows", "osc"};

}  // namespace

// Stores its arguments and touches nothing else; the state is read only when Restore is called.
// The program must outlive the session, since just a reference is kept.
TSession::TSession(TProgram& Program, QString Folder) : FProgram(Program), FFolder(std::move(Folder)) {}

// The choice between the two homes is made here and in ReferencePath, so Restore and Save work on
// the same files in either mode.
QString TSession::InstrumentPath() const {
  return FFolder.isEmpty() ? StoredInstrumentPath() : QDir(FFolder).filePath(QStringLiteral("instrument.hmv"));
}

QString TSession::ReferencePath() const {
  return FFolder.isEmpty() ? StoredReferencePath() : QDir(FFolder).filePath(QStringLiteral("reference.hmv"));
}

// Empty without a managed folder; Restore then leaves the main window's recording folder as it is.
QString TSession::TakesFolder() const {
  return FFolder.isEmpty() ? QString() : QDir(FFolder).filePath(QStringLiteral("takes"));
}

// Replaces the whole text. The messages passed here start with a space, which lets sentences be
// joined without adding one between them.
void TSession::SetMainStatus(const QString& Text) { FProgram.MainWindow().StatusBar->SetSimpleText(Text); }

// The stored instrument, read and applied like a loaded file. Empty on
// success, else why it was left out.
QString TSession::RestoreInstrument() {
  // The file is read into an object of its own first, so one that cannot be read leaves the engine
  // and the settings as they were.
  const QString path = InstrumentPath();
  // A missing file is a first start, not a failure; Restore looks for it separately to decide on
  // the bundled instrument.
  if (!QFileInfo::exists(path)) return QString();
  auto file = std::make_unique<instrument::TInstrumentFile>();
  if (const platform::TStatus read = instrument::ReadInstrumentFile(EncodedName(path), *file); !read)
    return QStringLiteral("the last instrument (") + QString::fromStdString(read.Reason()) + ")";
  // The settings are handed over as well, so Restore runs RestoreSettings after this step and the
  // separately stored values have the last word.
  instrument::ApplyInstrument(*file, FProgram.Engine(), FProgram.Settings());
  // Tells Save that the stored file is this run's own and may be overwritten; while false, Save
  // first moves it to the previous instrument. It also picks the welcome text.
  FStartedFromStored = true;
  FProgram.InstrumentWindow().Repaint();
  // The instrument last loaded or saved comes back as A/B's reference, so
  // changes not saved before the end can still be compared and undone.
  auto reference = std::make_unique<instrument::TInstrumentFile>();
  // A missing or damaged reference is not reported, since the instrument itself is back; the
  // history then starts without a stored one.
  if (instrument::ReadInstrumentFile(EncodedName(ReferencePath()), *reference)) {
    auto state = std::make_unique<instrument::TSpectrumState>();
    std::copy(std::begin(reference->Spectrum), std::end(reference->Spectrum), state->Spectrum.begin());
    // A reference file that sets no main slot takes the engine's, which ApplyInstrument has just
    // had its turn at.
    state->MainSlot = reference->SetsMainSlot ? reference->MainSlot : FProgram.Engine().MainSlot();
    FProgram.InstrumentWindow().ResetHistory(*state);
  } else {
    FProgram.InstrumentWindow().ResetHistory();
  }
  return QString();
}

// A bundled instrument when none was kept, loaded as the instrument window
// loads a file (its history and A/B's reference included); the first note on
// the surface then presses Play. Its name, or empty when the program has no
// bundled instruments.
QString TSession::LoadFirstInstrument() {
  // FStartedFromStored stays false here, since what plays was not kept from an earlier run.
  const QString folder = platform::BundledInstrumentsFolder();
  if (folder.isEmpty()) return QString();
  const QString name = QString::fromLatin1(FirstInstrument);
  // A failed load is not reported from here: the empty name makes Restore say that an empty
  // instrument plays.
  if (!FProgram.InstrumentWindow().ImportFile(QDir(folder).filePath(name + QStringLiteral(".hmv")), true))
    return QString();
  FProgram.MainWindow().SetPlayWithFirstNote(true);
  return name;
}

// The six settings and the range mode; all or nothing, so a damaged entry
// cannot leave a mix of two runs.
QString TSession::RestoreSettings(QSettings& store) {
  // Values are gathered here and set only after the last check has passed, which is what makes it
  // all or nothing.
  int positions[settings::SettingCount];
  bool any = false;
  for (int i = 0; i < settings::SettingCount; ++i) {
    const QVariant v = store.value(SettingKey(i));
    const settings::TSettingRange& r = settings::Range(static_cast<settings::TSettingId>(i));
    bool ok = false;
    // An absent entry takes its default and is no error, so a file written before a setting
    // existed can still be read.
    positions[i] = v.isValid() ? v.toInt(&ok) : r.Default;
    any = any || v.isValid();
    // One entry that is no number or lies outside its range refuses the whole set; nothing has
    // been changed at this point.
    if (v.isValid() && (!ok || positions[i] < r.Min || positions[i] > r.Max)) return QStringLiteral("the settings");
  }
  // Compared as text because a settings file may give back a flag as the string "true"; a real
  // bool turns into the same word.
  const QVariant tone = store.value(QStringLiteral("surface/standardToneRange"));
  if (tone.isValid() && tone.toString() != QLatin1String("true") && tone.toString() != QLatin1String("false"))
    return QStringLiteral("the settings");
  // With no setting stored, the present values stay, among them any the instrument brought,
  // instead of being replaced by defaults.
  if (!any) return QString();
  settings::TSettings& current = FProgram.Settings();
  // The lowest note first against a wide range, so the settings window's
  // range rule cannot push the stored pair apart.
  constexpr settings::TSettingId highest = settings::HighestNote;
  // Only a step on the way: the loop below gives the highest note its stored position as well.
  current.SetPosition(highest, settings::Range(highest).Max);
  for (int i = 0; i < settings::SettingCount; ++i)
    current.SetPosition(static_cast<settings::TSettingId>(i), positions[i]);
  if (tone.isValid()) current.SetStandardToneRange(tone.toString() == QLatin1String("true"));
  return QString();
}

// The tuning: its numbers all or nothing, like the settings; a Scala file
// that can no longer be read is left out on its own, and the chromatic
// scale (or no map) plays instead.
QStringList TSession::RestoreTuning(QSettings& store) {
  QStringList problems;
  tuning::TTuningSettings& current = FProgram.Tuning();
  bool ok = true;
  // Gives the default for an absent key. A bad value clears the shared ok and is still returned,
  // so the results may be used only after ok has been tested.
  auto number = [&](const char* key, double Min, double Max, double Default) {
    const QVariant v = store.value(QString::fromLatin1(key));
    if (!v.isValid()) return Default;
    bool read = false;
    const double x = v.toDouble(&read);
    // Written as "not inside" rather than "below or above" because a stored "nan" reads as a
    // number and fails every comparison; this form refuses it.
    if (!read || !(x >= Min && x <= Max)) ok = false;
    return x;
  };
  const double root = number("tuning/root", 0, 127, tuning::DefaultRoot);
  const double a4 = number("tuning/a4", tuning::MinA4Hz, tuning::MaxA4Hz, tuning::DefaultA4Hz);
  // The fallback is the strength in force now, not a constant, so an absent key changes nothing.
  const double strength = number("tuning/strength", 0, 100, current.Strength());
  const QString notesOnly = store.value(QStringLiteral("tuning/scaleNotesOnly"), QStringLiteral("false")).toString();
  const QString scale = store.value(QStringLiteral("tuning/scale"), QString::fromLatin1(tuning::ChromaticId)).toString();
  // Filled by BuiltinScale but not used; the call serves to learn whether the name is known.
  tuning::TScale known;
  // Whole numbers are demanded because the casts below would cut silently: a root of 60.5 is in
  // range but would become 60.
  if (!ok || root != std::floor(root) || strength != std::floor(strength) ||
      (notesOnly != QLatin1String("true") && notesOnly != QLatin1String("false")) ||
      !tuning::BuiltinScale(scale.toStdString(), known))
    return {QStringLiteral("the tuning")};
  // The built-in scale is set before the files are tried, so that there is something to play when
  // the scale file fails.
  current.SetBuiltinScale(scale.toStdString());
  current.SetRoot(static_cast<int>(root));
  current.SetA4Hz(a4);
  current.SetStrength(static_cast<int>(strength));
  current.SetScaleNotesOnly(notesOnly == QLatin1String("true"));
  tuning::TReadError error;
  const QString scaleFile = TuningFileToRead(store.value(QStringLiteral("tuning/scaleFile")).toString());
  // A file that fails is noted and the next one is still tried, so both the scale and the map can
  // appear among the problems.
  if (!scaleFile.isEmpty() && !current.SetScaleFile(EncodedName(scaleFile), error))
    problems << QStringLiteral("the scale ") + scaleFile + " (" + QString::fromStdString(error.Text()) + ")";
  const QString mapFile = TuningFileToRead(store.value(QStringLiteral("tuning/mapFile")).toString());
  if (!mapFile.isEmpty() && !current.SetMapFile(EncodedName(mapFile), error))
    problems << QStringLiteral("the keyboard map ") + mapFile + " (" + QString::fromStdString(error.Text()) + ")";
  return problems;
}

// The video file the webcam played last is offered in the input list again,
// named; it plays again when it was what played.
QString TSession::RestoreVideoFile(QSettings& store) {
  // Restore runs this before RestoreInput, which can choose the video file as input only once the
  // settings window has been given its name.
  const QString file = store.value(QStringLiteral("input/videoFile")).toString();
  if (file.isEmpty()) return QString();
  // Checked now so the player learns which file is gone; a folder of that name counts as missing
  // too.
  if (!QFileInfo(file).isFile()) return QStringLiteral("the video file ") + file + QStringLiteral(" (it is not there)");
  FProgram.SettingsWindow().SetVideoFile(file);
  return QString();
}

QString TSession::RestoreInput(QSettings& store) {
  using settingswindow::TSettingsWindow;
  // An absent method leaves the input as the program set it up; a word not known here is reported.
  const QString input = store.value(QStringLiteral("input/method")).toString();
  if (input.isEmpty()) return QString();
  TSettingsWindow& window = FProgram.SettingsWindow();
  if (input == QLatin1String("mouse")) {
    window.ChooseInput(TSettingsWindow::ikMouse);
  } else if (input == QLatin1String("touch")) {
    // Without a touch screen this run the mouse stays the input.
    if (!FProgram.Input().TouchAvailable) return QString();
    window.ChooseInput(TSettingsWindow::ikTouch);
  } else if (input == QLatin1String("keyboard")) {
    window.ChooseInput(TSettingsWindow::ikKeyboard);
  } else if (input == QLatin1String("webcam")) {
    // The tests run in order: the file is chosen only if it was the source, and the step ends here
    // only if the webcam input then really runs. Otherwise the camera is used below.
    if (store.value(QStringLiteral("input/source")).toString() == QLatin1String("file") &&
        window.ChooseInput(TSettingsWindow::ikVideoFile) && FProgram.Input().WebcamActive)
      return QString();
    // The webcam comes first, then one of its cameras by number, once the input it belongs to is
    // chosen.
    window.ChooseInput(TSettingsWindow::ikWebcam);
    bool ok = false;
    const int camera = store.value(QStringLiteral("input/camera")).toInt(&ok);
    // Number 0 needs no choice of its own. With two cameras connected, a stored 1 is chosen, while
    // a 2 from a run with three is dropped without a message.
    if (ok && camera > 0 && camera < window.CameraCount()) window.ChooseInput(TSettingsWindow::ikCamera, camera);
  } else {
    return QStringLiteral("the input method");
  }
  return QString();
}

// Both or neither.
QString TSession::RestoreKeyboard(QSettings& store) {
  const QVariant octave = store.value(QStringLiteral("keyboard/octave"));
  const QVariant loudness = store.value(QStringLiteral("keyboard/loudness"));
  // With just one of the two stored, the other fails its conversion below and the pair is refused.
  if (!octave.isValid() && !loudness.isValid()) return QString();
  bool octaveOk = false, loudnessOk = false;
  const int o = octave.toInt(&octaveOk);
  const int l = loudness.toInt(&loudnessOk);
  namespace keys = mainwindow::keys;
  if (!octaveOk || !loudnessOk || o < keys::LowestOctave || o > keys::HighestOctave || l < keys::LowestLoudness ||
      l > keys::HighestLoudness)
    return QStringLiteral("the keyboard's octave and loudness");
  FProgram.MainWindow().KeyboardOctave = o;
  FProgram.MainWindow().KeyboardLoudness = l;
  return QString();
}

// Brings back what the last run left, or with Fresh nothing at all. A part that fails is named and
// the others still go on, so a damaged entry never stops the start.
void TSession::Restore(bool Fresh) {
  // The notes of an earlier call are cleared first, since the branches below set only what they
  // find.
  FStartedFromStored = false;
  FShowSettings = FShowInstrument = FShowBrowser = FShowMain = false;
  FPlaced[0] = FPlaced[1] = FPlaced[2] = false;
  FLeftOut.clear();
  if (!FFolder.isEmpty()) {
    // A session manager expects its own state back, so --fresh has no effect in a managed folder.
    Fresh = false;
    FProgram.MainWindow().RecordFolder = TakesFolder();
  }
  if (Fresh) {
    // The file is only announced here, not moved: FStartedFromStored is false, so the first Save
    // moves it. If the program ends without saving, it stays where it was.
    const QString kept = QFileInfo::exists(StoredInstrumentPath())
                             ? QStringLiteral(" The last instrument will be kept as ") + PreviousInstrumentPath() +
                                   QStringLiteral(".")
                             : QString();
    SetMainStatus(QStringLiteral(" Started fresh.") + kept + BundledHint());
    FRestored = QStringLiteral(" An empty instrument plays.");
    return;
  }
  QStringList leftOut;
  auto note = [&leftOut](const QString& problem) {
    if (!problem.isEmpty()) leftOut << problem;
  };
  QSettings store;
  // An unreadable settings file counts as not stored, so none of its values are tried; the
  // instrument lies in a file of its own and is restored regardless.
  const bool stored = store.status() == QSettings::NoError && !store.allKeys().isEmpty();
  if (store.status() != QSettings::NoError) leftOut << QStringLiteral("the stored settings file ") + store.fileName();
  // Asked before the instrument is read: one that exists but is damaged counts as kept, so no
  // bundled instrument covers up the failure and the player is told.
  const bool kept = QFileInfo::exists(InstrumentPath());
  note(RestoreInstrument());
  const QString first = kept ? QString() : LoadFirstInstrument();
  if (stored) {
    // The order matters: the settings follow the instrument, which may set them too, and the video
    // file comes before the input that may play it.
    note(RestoreSettings(store));
    for (const QString& problem : RestoreTuning(store)) note(problem);
    note(RestoreVideoFile(store));
    note(RestoreInput(store));
    note(RestoreKeyboard(store));
    note(RestoreOsc(store));
    // Remembers whether a place was stored, whatever becomes of it; ShowRestoredWindows leaves a
    // window without one to the toolbar's way of opening.
    FPlaced[0] = store.contains(QStringLiteral("windows/settings"));
    FPlaced[1] = store.contains(QStringLiteral("windows/instrument"));
    FPlaced[2] = store.contains(QStringLiteral("windows/browser"));
    note(RestoreGeometry(store, QStringLiteral("main"), &FProgram.MainWindow()));
    note(RestoreGeometry(store, QStringLiteral("settings"), &FProgram.SettingsWindow()));
    note(RestoreGeometry(store, QStringLiteral("instrument"), &FProgram.InstrumentWindow()));
    note(RestoreGeometry(store, QStringLiteral("browser"), &FProgram.BrowserWindow()));
    // Just noted here; ShowRestoredWindows does the showing. An absent key gives empty text and so
    // means closed.
    FShowMain = store.value(QStringLiteral("windows/mainOpen")).toString() == QLatin1String("true");
    FShowBrowser = store.value(QStringLiteral("windows/browserOpen")).toString() == QLatin1String("true");
    FShowSettings = store.value(QStringLiteral("windows/settingsOpen")).toString() == QLatin1String("true");
    FShowInstrument = store.value(QStringLiteral("windows/instrumentOpen")).toString() == QLatin1String("true");
  }
  FLeftOut = leftOut.join(QStringLiteral(", "));
  // What plays now, said once more if a file on the command line is refused.
  FRestored = FStartedFromStored ? QStringLiteral(" The last instrument and settings are restored.")
              : !first.isEmpty()  ? QStringLiteral(" The bundled ") + first + QStringLiteral(" plays.")
                                  : QStringLiteral(" An empty instrument plays.");
  // Only one message fits, so problems go before any greeting; the hint at the bundled instruments
  // is added when the last one did not come back.
  if (!leftOut.isEmpty()) {
    SetMainStatus(QStringLiteral(" Could not restore ") + FLeftOut +
                  QStringLiteral("; left as at a first start.") + (FStartedFromStored ? QString() : BundledHint()));
  } else if (!first.isEmpty()) {
    SetMainStatus(QStringLiteral(" The bundled ") + first +
                  QStringLiteral(" plays: press anywhere on the surface to hear it. The other instruments are in ") +
                  platform::BundledInstrumentsFolder() + QStringLiteral(" (open them in the instrument window)."));
  } else if (FStartedFromStored) {
    SetMainStatus(QStringLiteral(" Welcome back: the last instrument and settings are restored."));
  } else if (stored) {
    // The settings came back, but no instrument was kept.
    SetMainStatus(QStringLiteral(" Welcome back: the last settings are restored; no instrument was kept, an empty one "
                                 "plays.") + BundledHint());
  } else {
    // A first start: the usual hint, and where to find something to play.
    SetMainStatus(FProgram.MainWindow().StatusBar->SimpleText() + BundledHint());
  }
}

// The OSC choice; all or nothing.
QString TSession::RestoreOsc(QSettings& store) {
  const QVariant port = store.value(QStringLiteral("osc/port"));
  const QVariant network = store.value(QStringLiteral("osc/network"));
  const QVariant target = store.value(QStringLiteral("osc/target"));
  // Without any stored entry the OSC choice is not touched, so nothing is opened or closed.
  if (!port.isValid() && !network.isValid() && !target.isValid()) return QString();
  settings::TOscChoice choice;
  bool ok = true;
  // An absent port keeps the choice's default; one that is no number clears ok.
  if (port.isValid()) choice.Port = port.toInt(&ok);
  const QString where = network.toString();
  std::string host;
  int targetPort = 0;
  choice.Target = target.toString().toStdString();
  // An empty target is valid and means sending nowhere; any other must have the form host and
  // port. The parts split off here are not needed further.
  if (!ok || choice.Port < 0 || choice.Port > 65535 ||
      (network.isValid() && where != QLatin1String("true") && where != QLatin1String("false")) ||
      (!choice.Target.empty() && !platform::SplitHostPort(choice.Target, host, targetPort)))
    return QStringLiteral("the OSC choice");
  // An absent entry gives empty text and so stays on this computer only; the local network needs a
  // stored "true".
  choice.Network = where == QLatin1String("true");
  // Goes through the program so that the settings window shows the choice too. A port in use is
  // told there and is no restore problem: the choice itself came back.
  FProgram.ChooseOsc(choice);
  return QString();
}

void TSession::ShowRestoredWindows() {
  // The main window is shown here only for a managed session, where it may have been hidden when
  // the state was saved.
  if (!FFolder.isEmpty() && FShowMain) FProgram.MainWindow().show();
  // A managed session saved with the main window hidden comes back hidden, and its tool windows
  // stay closed with it.
  if (!FFolder.isEmpty() && !FShowMain) return;
  // Where they were, on a screen that is there; without a kept place, where
  // the toolbar opens them.
  mainwindow::TMainWindow& main = FProgram.MainWindow();
  // Takes the toggle as a member pointer so one path serves three windows. A toggle opens only
  // what is closed, so this is meant for the start, before the windows are open.
  auto show = [&main](QWidget& window, bool placed, void (mainwindow::TMainWindow::*toggle)()) {
    if (!placed) {
      (main.*toggle)();
      return;
    }
    // Fitted again just before showing, as the screens may have changed since Restore placed the
    // window.
    windowfit::KeepOnScreen(window);
    window.show();
  };
  if (FShowSettings) show(FProgram.SettingsWindow(), FPlaced[0], &mainwindow::TMainWindow::ToggleSettingsWindow);
  if (FShowInstrument) show(FProgram.InstrumentWindow(), FPlaced[1], &mainwindow::TMainWindow::ToggleInstrumentWindow);
  if (FShowBrowser) show(FProgram.BrowserWindow(), FPlaced[2], &mainwindow::TMainWindow::ToggleBrowserWindow);
}

// Call it after Restore: a refusal ends with FRestored, the sentence saying what plays instead.
bool TSession::OpenCommandLineFile(const QString& FileName) {
  instrumentwindow::TInstrumentWindow& window = FProgram.InstrumentWindow();
  // Made absolute so that the messages name a place the player can find, whatever the working
  // folder was.
  const QString path = QDir::toNativeSeparators(QFileInfo(FileName).absoluteFilePath());
  const platform::TStatus opened = window.ImportFile(path);
  if (opened) {
    // What plays is no longer the stored instrument, so the next Save moves that one to the
    // previous file instead of overwriting it.
    FStartedFromStored = false;
    SetMainStatus(window.StatusBar->SimpleText());
    return true;
  }
  // Refused: nothing changes, and the player reads why and what plays.
  QString reason = QString::fromStdString(opened.Reason()).simplified();
  // The full stop is added only if the reason lacks an end: "not readable" gains one, "not
  // readable." does not. FRestored brings its own leading space.
  SetMainStatus(QStringLiteral(" Could not open ") + path + QStringLiteral(": ") + reason +
                (reason.endsWith(QLatin1Char('.')) || reason.endsWith(QLatin1Char('!')) ? QString() : QStringLiteral(".")) +
                FRestored);
  return false;
}

// The name to store. In a managed folder, a scale loaded from "just.scl" is stored as
// "tuning/scale.scl", the copy Save makes; no file stays empty. The names passed in must match
// those in Save.
QString TSession::KeptTuningFile(const std::string& File, const QString& Name) const {
  const QString file = QFile::decodeName(File.c_str());
  if (FFolder.isEmpty() || file.isEmpty()) return file;
  return QStringLiteral("tuning/") + Name;
}

QString TSession::TuningFileToRead(const QString& Stored) const {
  // A managed folder names its copies relative to itself, so the folder may move.
  if (FFolder.isEmpty() || Stored.isEmpty() || QFileInfo(Stored).isAbsolute()) return Stored;
  // Turns "tuning/scale.scl" back into the copy inside the folder, wherever that folder lies now.
  return QDir(FFolder).filePath(Stored);
}

// Save takes the full list; Fingerprint leaves out Geometry, so moving or opening a window does
// not count as a change to the state.
QList<QPair<QString, QVariant>> TSession::StateValues(bool Geometry) const {
  QList<QPair<QString, QVariant>> v;
  const settings::TSettings& current = FProgram.Settings();
  for (int i = 0; i < settings::SettingCount; ++i)
    v.append({SettingKey(i), current.Position(static_cast<settings::TSettingId>(i))});
  v.append({QStringLiteral("surface/standardToneRange"), current.StandardToneRange()});
  const tuning::TTuningSettings& tuning = FProgram.Tuning();
  // The built-in scale that plays when there is no Scala file, or when it
  // can no longer be read.
  v.append({QStringLiteral("tuning/scale"),
            QString::fromStdString(tuning.ScaleId().empty() ? tuning::ChromaticId : tuning.ScaleId())});
  v.append({QStringLiteral("tuning/scaleFile"), KeptTuningFile(tuning.ScaleFile(), QStringLiteral("scale.scl"))});
  v.append({QStringLiteral("tuning/mapFile"), KeptTuningFile(tuning.MapFile(), QStringLiteral("map.kbm"))});
  v.append({QStringLiteral("tuning/root"), tuning.Root()});
  v.append({QStringLiteral("tuning/a4"), tuning.A4Hz()});
  v.append({QStringLiteral("tuning/strength"), tuning.Strength()});
  v.append({QStringLiteral("tuning/scaleNotesOnly"), tuning.ScaleNotesOnly()});
  // Mouse is what remains when no other input is active. The webcam is asked first, so it wins if
  // several flags are set.
  QString input = QStringLiteral("mouse");
  if (FProgram.Input().WebcamActive) {
    input = QStringLiteral("webcam");
    // The webcam object is null until the player has chosen that input, hence the test before each
    // use.
    const bool file = FProgram.Webcam() && FProgram.Webcam()->PlayingFile();
    v.append({QStringLiteral("input/source"), file ? QStringLiteral("file") : QStringLiteral("camera")});
    // Kept from going below 0, so no selection is stored as the first camera.
    v.append({QStringLiteral("input/camera"), FProgram.Webcam() ? std::max(0, FProgram.Webcam()->SelectedCamera()) : 0});
  } else if (FProgram.Input().TouchActive) {
    input = QStringLiteral("touch");
  } else if (FProgram.Input().KeyboardOnly) {
    input = QStringLiteral("keyboard");
  }
  v.append({QStringLiteral("input/method"), input});
  // Stored with any input, not just the webcam, so the file is still offered in the list after a
  // run played with the mouse.
  if (!FProgram.SettingsWindow().VideoFile().isEmpty())
    v.append({QStringLiteral("input/videoFile"), FProgram.SettingsWindow().VideoFile()});
  v.append({QStringLiteral("keyboard/octave"), FProgram.MainWindow().KeyboardOctave});
  v.append({QStringLiteral("keyboard/loudness"), FProgram.MainWindow().KeyboardLoudness});
  const settings::TOscChoice& osc = FProgram.OscChoice();
  v.append({QStringLiteral("osc/port"), osc.Port});
  v.append({QStringLiteral("osc/network"), osc.Network});
  v.append({QStringLiteral("osc/target"), QString::fromStdString(osc.Target)});
  if (Geometry) {
    // Which tool windows are open as noted when the main window closed: Qt
    // closes them all on its way out.
    const bool noted = FOpenNoted;
    v.append({QStringLiteral("windows/main"), FProgram.MainWindow().saveGeometry()});
    // Read as it is now, with no note behind it, unlike the tool windows below.
    v.append({QStringLiteral("windows/mainOpen"), FProgram.MainWindow().isVisible()});
    v.append({QStringLiteral("windows/settings"), FProgram.SettingsWindow().saveGeometry()});
    v.append({QStringLiteral("windows/settingsOpen"), noted ? FSettingsOpen : FProgram.SettingsWindow().isVisible()});
    v.append({QStringLiteral("windows/instrument"), FProgram.InstrumentWindow().saveGeometry()});
    v.append(
        {QStringLiteral("windows/instrumentOpen"), noted ? FInstrumentOpen : FProgram.InstrumentWindow().isVisible()});
    v.append({QStringLiteral("windows/browser"), FProgram.BrowserWindow().saveGeometry()});
    v.append({QStringLiteral("windows/browserOpen"), noted ? FBrowserOpen : FProgram.BrowserWindow().isVisible()});
  }
  return v;
}

// The state as bytes, for telling whether anything changed: the instrument as it would be written,
// then a line such as "osc/port=9000" for each value. Two equal results mean the same state,
// window places aside.
QByteArray TSession::Fingerprint() const {
  auto file = std::make_unique<instrument::TInstrumentFile>();
  instrument::CurrentInstrument(FProgram.Engine(), FProgram.Settings(), *file);
  const std::vector<unsigned char> bytes = instrument::InstrumentFileBytes(*file);
  QByteArray print(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  for (const auto& [key, value] : StateValues(false)) print += '\n' + key.toUtf8() + '=' + value.toString().toUtf8();
  // The real paths are added because in a managed folder StateValues gives one fixed name for any
  // scale, so a change from one Scala file to another would not show.
  print += "\nfile=" + QFile::encodeName(FProgram.Tuning().ScaleFile().c_str()) + ' ' +
           QFile::encodeName(FProgram.Tuning().MapFile().c_str());
  return print;
}

// Runs from the main window's Closing, while the tool windows still stand as the player left them.
// The note holds until the next Save has used it.
void TSession::NoteOpenWindows() {
  FOpenNoted = true;
  FSettingsOpen = FProgram.SettingsWindow().isVisible();
  FInstrumentOpen = FProgram.InstrumentWindow().isVisible();
  FBrowserOpen = FProgram.BrowserWindow().isVisible();
}

// Writes the instrument, its reference, a managed folder's Scala copies and the settings. A failed
// part does not stop the later ones; the reasons are collected and returned together.
platform::TStatus TSession::Save() {
  QStringList failed;
  auto tell = [&failed](const platform::TStatus& Written) {
    if (!Written) failed << QString::fromStdString(Written.Reason());
  };
  const QString dir = QFileInfo(InstrumentPath()).absolutePath();
  // On a first run the folder does not exist yet, and the writes below need it.
  QDir().mkpath(dir);
  // Happens once a run at most, as FStartedFromStored turns true below: a second Save must not
  // push this run's own instrument over the one being kept. A managed folder has no previous file.
  if (FFolder.isEmpty() && !FStartedFromStored && QFileInfo::exists(StoredInstrumentPath())) {
    const QFileInfo stored(StoredInstrumentPath()), previous(PreviousInstrumentPath());
    if (stored.isSymLink() || previous.isSymLink()) {
      // Links are the player's: they stay, and the contents move instead.
      // A new previous file is as private as the one it keeps.
      const bool existed = previous.exists();
      QFile from(StoredInstrumentPath());
      // A file that cannot be opened gives no bytes, and nothing is then written, so the previous
      // instrument is not replaced by an empty one.
      const QByteArray bytes = from.open(QIODevice::ReadOnly) ? from.readAll() : QByteArray();
      // The write returns an error code, so "not" means success here. Permissions are copied just
      // for a file newly made; one that was there keeps its own.
      if (!bytes.isEmpty() &&
          !platform::WriteFileAtomically(EncodedName(PreviousInstrumentPath()), bytes.constData(),
                                         static_cast<std::size_t>(bytes.size())) &&
          !existed)
        QFile::setPermissions(PreviousInstrumentPath(), stored.permissions());
    } else {
      // Qt's rename refuses a name that is taken, so the old previous file has to go first.
      QFile::remove(PreviousInstrumentPath());
      QFile::rename(StoredInstrumentPath(), PreviousInstrumentPath());
    }
  }
  // The player's changes are kept, not the other side of an A/B.
  FProgram.InstrumentWindow().ShowEdited();
  auto file = std::make_unique<instrument::TInstrumentFile>();
  instrument::CurrentInstrument(FProgram.Engine(), FProgram.Settings(), *file);
  tell(instrument::WriteInstrumentFile(EncodedName(InstrumentPath()), *file));
  // The same object is written again with the reference's spectrum and main slot; its other fields
  // stay the current ones, which RestoreInstrument does not take from this file.
  const instrument::TSpectrumState& reference = FProgram.InstrumentWindow().History().Reference();
  std::copy(reference.Spectrum.begin(), reference.Spectrum.end(), file->Spectrum);
  file->MainSlot = reference.MainSlot;
  tell(instrument::WriteInstrumentFile(EncodedName(ReferencePath()), *file));
  // From now on the stored instrument is this run's.
  FStartedFromStored = true;

  // A managed folder keeps its own copy of the Scala files it plays, so it
  // can be moved or archived whole.
  if (!FFolder.isEmpty()) {
    const tuning::TTuningSettings& tuning = FProgram.Tuning();
    const std::pair<std::string, QString> files[] = {{tuning.ScaleFile(), QStringLiteral("scale.scl")},
                                                     {tuning.MapFile(), QStringLiteral("map.kbm")}};
    for (const auto& [from, name] : files) {
      // With no file in use nothing is copied. The stored name is empty then, so a copy left from
      // an earlier save is not read.
      if (from.empty()) continue;
      const QString to = QDir(FFolder).filePath(QStringLiteral("tuning/") + name);
      // After a managed restore the scale is already played from the copy, and there is nothing to
      // bring over.
      if (QFileInfo(QFile::decodeName(from.c_str())).absoluteFilePath() == QFileInfo(to).absoluteFilePath()) continue;
      QFile source(QFile::decodeName(from.c_str()));
      QDir().mkpath(QFileInfo(to).absolutePath());
      // The source may be gone since it was loaded; that is reported, and the other file and the
      // settings are still saved.
      if (!source.open(QIODevice::ReadOnly)) {
        failed << QStringLiteral("could not read ") + source.fileName() + QStringLiteral(": ") + source.errorString();
        continue;
      }
      const QByteArray bytes = source.readAll();
      // The file is replaced as a whole, so a failed write does not leave half a scale in the
      // folder.
      if (const std::error_code e = platform::WriteFileAtomically(EncodedName(to), bytes.constData(),
                                                                  static_cast<std::size_t>(bytes.size())))
        failed << QStringLiteral("could not write ") + to + QStringLiteral(": ") + QString::fromStdString(e.message());
    }
  }

  QSettings store;
  // The groups are emptied first because StateValues leaves out keys that do not apply: with the
  // mouse as input, an old "input/source" would otherwise stay.
  for (const char* group : SessionGroups) store.remove(QString::fromLatin1(group));
  for (const auto& [key, value] : StateValues(true)) store.setValue(key, value);
  // The note is used up: a later Save while the program runs reads the windows as they are.
  FOpenNoted = false;
  // Writes to disk now instead of at some later time, so the status asked next tells whether it
  // worked.
  store.sync();
  if (store.status() != QSettings::NoError) failed << QStringLiteral("could not write ") + store.fileName();
  if (failed.isEmpty()) return {};
  return platform::TStatus::Failure(failed.join(QStringLiteral("; ")).toStdString());
}

}  // namespace app
