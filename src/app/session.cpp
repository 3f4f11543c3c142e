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
#include "platform/qt_shell.h"
#include "settings/settings_store.h"
#include "settingswindow/settings_window.h"
#include "tuning/tuning_settings.h"
#include "widgets/message_box.h"
#include "widgets/widgets.h"
#include "widgets/window_fit.h"

namespace {

QString StatePath(const char* name) {
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  return QDir(dir).filePath(QString::fromLatin1(name));
}

std::string EncodedName(const QString& FileName) { return QFile::encodeName(FileName).toStdString(); }

QString SettingKey(int id) {
  return QStringLiteral("settings/") +
         QString::fromLatin1(settings::Range(static_cast<settings::TSettingId>(id)).Name);
}

// The instrument a first start plays, one of the bundled ones: it holds its
// notes, and comes without a recording to make at build time.
const char* const FirstInstrument = "organ";

QString BundledHint() {
  const QString folder = platform::BundledInstrumentsFolder();
  if (folder.isEmpty()) return QString();
  return QStringLiteral(" Instruments to start from are in ") + folder + QStringLiteral(".");
}

// A place kept from a run on other screens (a monitor unplugged, another
// scale) is moved onto the screens there are now, and cut to them.
QString RestoreGeometry(QSettings& store, const QString& key, QWidget* window) {
  const QVariant v = store.value(QStringLiteral("windows/") + key);
  if (!v.isValid() || !window) return QString();
  if (v.typeId() != QMetaType::QByteArray || !window->restoreGeometry(v.toByteArray()))
    return QStringLiteral("the place of the ") + key + QStringLiteral(" window");
  windowfit::KeepOnScreen(*window);
  return QString();
}

}  // namespace

// ---- Command line --------------------------------------------------------

TCommandLine ParseCommandLine(const QStringList& Arguments) {
  TCommandLine c;
  bool options = true;
  for (qsizetype i = 0; i < Arguments.size(); ++i) {
    const QString& a = Arguments[i];
    if (options && a == QLatin1String("--")) {
      options = false;
    } else if (options && (a == QLatin1String("--help") || a == QLatin1String("-h"))) {
      c.Action = TCommandLine::clHelp;
      return c;
    } else if (options && (a == QLatin1String("--version") || a == QLatin1String("-v"))) {
      c.Action = TCommandLine::clVersion;
      return c;
    } else if (options && a == QLatin1String("--fresh")) {
      c.Fresh = true;
    } else if (options && a == QLatin1String("--video")) {
      if (i + 1 == Arguments.size()) {
        c.Action = TCommandLine::clError;
        c.Error = QStringLiteral("--video needs a video file");
        return c;
      }
      c.Video = Arguments[++i];
    } else if (options && a.startsWith(QLatin1Char('-')) && a.size() > 1) {
      c.Action = TCommandLine::clError;
      c.Error = QStringLiteral("unknown option '") + a + QStringLiteral("'");
      return c;
    } else if (c.File.isEmpty()) {
      c.File = a;
    } else {
      c.Action = TCommandLine::clError;
      c.Error = QStringLiteral("only one instrument file can be opened");
      return c;
    }
  }
  return c;
}

QString HelpText() {
  return QStringLiteral(
      "Usage: harmoven-synth [--fresh] [--video FILE] [FILE.hmv]\n"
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
                        "  --help        show this help\n"
                        "  --version     show the version\n");
}

QString VersionText() { return QStringLiteral("harmoven-synth " HARMOVEN_VERSION "\n"); }

int AnswerInfoOptions(int argc, char** argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  // Only the two that need no window; the rest waits for Qt to take its own.
  const TCommandLine c = ParseCommandLine(arguments);
  if (c.Action == TCommandLine::clHelp) {
    std::fputs(HelpText().toLocal8Bit().constData(), stdout);
    return 0;
  }
  if (c.Action == TCommandLine::clVersion) {
    std::fputs(VersionText().toLocal8Bit().constData(), stdout);
    return 0;
  }
  return -1;
}

// ---- Remembered state ----------------------------------------------------

QString StoredInstrumentPath() { return StatePath("last-instrument.hmv"); }

QString PreviousInstrumentPath() { return StatePath("previous-instrument.hmv"); }

QString StoredReferencePath() { return StatePath("last-reference.hmv"); }

namespace app {

void TSession::SetMainStatus(const QString& Text) { FProgram.MainWindow().StatusBar->SetSimpleText(Text); }

// The stored instrument, read and applied like a loaded file. Empty on
// success, else why it was left out.
QString TSession::RestoreInstrument() {
  const QString path = StoredInstrumentPath();
  if (!QFileInfo::exists(path)) return QString();
  auto file = std::make_unique<instrument::TInstrumentFile>();
  if (const platform::TStatus read = instrument::ReadInstrumentFile(EncodedName(path), *file); !read)
    return QStringLiteral("the last instrument (") + QString::fromStdString(read.Reason()) + ")";
  instrument::ApplyInstrument(*file, FProgram.Engine(), FProgram.Settings());
  FStartedFromStored = true;
  FProgram.InstrumentWindow().Repaint();
  // The instrument last loaded or saved comes back as A/B's reference, so
  // changes not saved before the end can still be compared and undone.
  auto reference = std::make_unique<instrument::TInstrumentFile>();
  if (instrument::ReadInstrumentFile(EncodedName(StoredReferencePath()), *reference)) {
    auto state = std::make_unique<instrument::TSpectrumState>();
    std::copy(std::begin(reference->Spectrum), std::end(reference->Spectrum), state->Spectrum.begin());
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
  const QString folder = platform::BundledInstrumentsFolder();
  if (folder.isEmpty()) return QString();
  const QString name = QString::fromLatin1(FirstInstrument);
  if (!FProgram.InstrumentWindow().ImportFile(QDir(folder).filePath(name + QStringLiteral(".hmv")), true))
    return QString();
  FProgram.MainWindow().SetPlayWithFirstNote(true);
  return name;
}

// The six settings and the range mode; all or nothing, so a damaged entry
// cannot leave a mix of two runs.
QString TSession::RestoreSettings(QSettings& store) {
  int positions[settings::SettingCount];
  bool any = false;
  for (int i = 0; i < settings::SettingCount; ++i) {
    const QVariant v = store.value(SettingKey(i));
    const settings::TSettingRange& r = settings::Range(static_cast<settings::TSettingId>(i));
    bool ok = false;
    positions[i] = v.isValid() ? v.toInt(&ok) : r.Default;
    any = any || v.isValid();
    if (v.isValid() && (!ok || positions[i] < r.Min || positions[i] > r.Max)) return QStringLiteral("the settings");
  }
  const QVariant tone = store.value(QStringLiteral("surface/standardToneRange"));
  if (tone.isValid() && tone.toString() != QLatin1String("true") && tone.toString() != QLatin1String("false"))
    return QStringLiteral("the settings");
  if (!any) return QString();
  settings::TSettings& current = FProgram.Settings();
  // The lowest note first against a wide range, so the settings window's
  // range rule cannot push the stored pair apart.
  constexpr settings::TSettingId highest = settings::HighestNote;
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
  auto number = [&](const char* key, double Min, double Max, double Default) {
    const QVariant v = store.value(QString::fromLatin1(key));
    if (!v.isValid()) return Default;
    bool read = false;
    const double x = v.toDouble(&read);
    if (!read || !(x >= Min && x <= Max)) ok = false;
    return x;
  };
  const double root = number("tuning/root", 0, 127, tuning::DefaultRoot);
  const double a4 = number("tuning/a4", tuning::MinA4Hz, tuning::MaxA4Hz, tuning::DefaultA4Hz);
  const double strength = number("tuning/strength", 0, 100, current.Strength());
  const QString notesOnly = store.value(QStringLiteral("tuning/scaleNotesOnly"), QStringLiteral("false")).toString();
  const QString scale = store.value(QStringLiteral("tuning/scale"), QString::fromLatin1(tuning::ChromaticId)).toString();
  tuning::TScale known;
  if (!ok || root != std::floor(root) || strength != std::floor(strength) ||
      (notesOnly != QLatin1String("true") && notesOnly != QLatin1String("false")) ||
      !tuning::BuiltinScale(scale.toStdString(), known))
    return {QStringLiteral("the tuning")};
  current.SetBuiltinScale(scale.toStdString());
  current.SetRoot(static_cast<int>(root));
  current.SetA4Hz(a4);
  current.SetStrength(static_cast<int>(strength));
  current.SetScaleNotesOnly(notesOnly == QLatin1String("true"));
  tuning::TReadError error;
  const QString scaleFile = store.value(QStringLiteral("tuning/scaleFile")).toString();
  if (!scaleFile.isEmpty() && !current.SetScaleFile(EncodedName(scaleFile), error))
    problems << QStringLiteral("the scale ") + scaleFile + " (" + QString::fromStdString(error.Text()) + ")";
  const QString mapFile = store.value(QStringLiteral("tuning/mapFile")).toString();
  if (!mapFile.isEmpty() && !current.SetMapFile(EncodedName(mapFile), error))
    problems << QStringLiteral("the keyboard map ") + mapFile + " (" + QString::fromStdString(error.Text()) + ")";
  return problems;
}

// The video file the webcam played last is offered in the input list again,
// named; it plays again when it was what played.
QString TSession::RestoreVideoFile(QSettings& store) {
  const QString file = store.value(QStringLiteral("input/videoFile")).toString();
  if (file.isEmpty()) return QString();
  if (!QFileInfo(file).isFile()) return QStringLiteral("the video file ") + file + QStringLiteral(" (it is not there)");
  FProgram.SettingsWindow().SetVideoFile(file);
  return QString();
}

QString TSession::RestoreInput(QSettings& store) {
  using settingswindow::TSettingsWindow;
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
    if (store.value(QStringLiteral("input/source")).toString() == QLatin1String("file") &&
        window.ChooseInput(TSettingsWindow::ikVideoFile) && FProgram.Input().WebcamActive)
      return QString();
    window.ChooseInput(TSettingsWindow::ikWebcam);
    bool ok = false;
    const int camera = store.value(QStringLiteral("input/camera")).toInt(&ok);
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

void TSession::Restore(bool Fresh) {
  FStartedFromStored = false;
  FShowSettings = FShowInstrument = FShowBrowser = false;
  FPlaced[0] = FPlaced[1] = FPlaced[2] = false;
  if (Fresh) {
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
  const bool stored = store.status() == QSettings::NoError && !store.allKeys().isEmpty();
  if (store.status() != QSettings::NoError) leftOut << QStringLiteral("the stored settings file ") + store.fileName();
  const bool kept = QFileInfo::exists(StoredInstrumentPath());
  note(RestoreInstrument());
  const QString first = kept ? QString() : LoadFirstInstrument();
  if (stored) {
    note(RestoreSettings(store));
    for (const QString& problem : RestoreTuning(store)) note(problem);
    note(RestoreVideoFile(store));
    note(RestoreInput(store));
    note(RestoreKeyboard(store));
    FPlaced[0] = store.contains(QStringLiteral("windows/settings"));
    FPlaced[1] = store.contains(QStringLiteral("windows/instrument"));
    FPlaced[2] = store.contains(QStringLiteral("windows/browser"));
    note(RestoreGeometry(store, QStringLiteral("main"), &FProgram.MainWindow()));
    note(RestoreGeometry(store, QStringLiteral("settings"), &FProgram.SettingsWindow()));
    note(RestoreGeometry(store, QStringLiteral("instrument"), &FProgram.InstrumentWindow()));
    note(RestoreGeometry(store, QStringLiteral("browser"), &FProgram.BrowserWindow()));
    FShowSettings = store.value(QStringLiteral("windows/settingsOpen")).toString() == QLatin1String("true");
    FShowInstrument = store.value(QStringLiteral("windows/instrumentOpen")).toString() == QLatin1String("true");
    FShowBrowser = store.value(QStringLiteral("windows/browserOpen")).toString() == QLatin1String("true");
  }
  // What plays now, said once more if a file on the command line is refused.
  FRestored = FStartedFromStored ? QStringLiteral(" The last instrument and settings are restored.")
              : !first.isEmpty()  ? QStringLiteral(" The bundled ") + first + QStringLiteral(" plays.")
                                  : QStringLiteral(" An empty instrument plays.");
  if (!leftOut.isEmpty()) {
    SetMainStatus(QStringLiteral(" Could not restore ") + leftOut.join(QStringLiteral(", ")) +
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

void TSession::ShowRestoredWindows() {
  // Where they were, on a screen that is there; without a kept place, where
  // the toolbar opens them.
  mainwindow::TMainWindow& main = FProgram.MainWindow();
  auto show = [](QWidget& window, bool placed, void (mainwindow::TMainWindow::*toggle)(), mainwindow::TMainWindow& m) {
    if (!placed) {
      (m.*toggle)();
      return;
    }
    windowfit::KeepOnScreen(window);
    window.show();
  };
  if (FShowSettings) show(FProgram.SettingsWindow(), FPlaced[0], &mainwindow::TMainWindow::ToggleSettingsWindow, main);
  if (FShowInstrument)
    show(FProgram.InstrumentWindow(), FPlaced[1], &mainwindow::TMainWindow::ToggleInstrumentWindow, main);
  if (FShowBrowser) show(FProgram.BrowserWindow(), FPlaced[2], &mainwindow::TMainWindow::ToggleBrowserWindow, main);
}

bool TSession::OpenCommandLineFile(const QString& FileName) {
  instrumentwindow::TInstrumentWindow& window = FProgram.InstrumentWindow();
  const QString path = QDir::toNativeSeparators(QFileInfo(FileName).absoluteFilePath());
  const platform::TStatus opened = window.ImportFile(path);
  if (opened) {
    FStartedFromStored = false;
    SetMainStatus(window.StatusBar->SimpleText());
    return true;
  }
  // Refused: nothing changes, and the player reads why and what plays.
  QString reason = QString::fromStdString(opened.Reason()).simplified();
  SetMainStatus(QStringLiteral(" Could not open ") + path + QStringLiteral(": ") + reason +
                (reason.endsWith(QLatin1Char('.')) || reason.endsWith(QLatin1Char('!')) ? QString() : QStringLiteral(".")) +
                FRestored);
  return false;
}

void TSession::NoteOpenWindows() {
  FOpenNoted = true;
  FSettingsOpen = FProgram.SettingsWindow().isVisible();
  FInstrumentOpen = FProgram.InstrumentWindow().isVisible();
  FBrowserOpen = FProgram.BrowserWindow().isVisible();
}

void TSession::Save() {
  const QString dir = QFileInfo(StoredInstrumentPath()).absolutePath();
  QDir().mkpath(dir);
  if (!FStartedFromStored && QFileInfo::exists(StoredInstrumentPath())) {
    QFile::remove(PreviousInstrumentPath());
    QFile::rename(StoredInstrumentPath(), PreviousInstrumentPath());
  }
  // The player's changes are kept, not the other side of an A/B.
  FProgram.InstrumentWindow().ShowEdited();
  auto file = std::make_unique<instrument::TInstrumentFile>();
  instrument::CurrentInstrument(FProgram.Engine(), FProgram.Settings(), *file);
  // At the end a failure can only be told on the terminal.
  if (const platform::TStatus written = instrument::WriteInstrumentFile(EncodedName(StoredInstrumentPath()), *file);
      !written)
    std::fprintf(stderr, "harmoven-synth: %s\n", written.Reason().c_str());
  const instrument::TSpectrumState& reference = FProgram.InstrumentWindow().History().Reference();
  std::copy(reference.Spectrum.begin(), reference.Spectrum.end(), file->Spectrum);
  file->MainSlot = reference.MainSlot;
  if (const platform::TStatus written = instrument::WriteInstrumentFile(EncodedName(StoredReferencePath()), *file);
      !written)
    std::fprintf(stderr, "harmoven-synth: %s\n", written.Reason().c_str());
  // From now on the stored instrument is this run's.
  FStartedFromStored = true;

  const settings::TSettings& current = FProgram.Settings();
  QSettings store;
  store.clear();
  for (int i = 0; i < settings::SettingCount; ++i)
    store.setValue(SettingKey(i), current.Position(static_cast<settings::TSettingId>(i)));
  store.setValue(QStringLiteral("surface/standardToneRange"), current.StandardToneRange());
  const tuning::TTuningSettings& tuning = FProgram.Tuning();
  // The built-in scale that plays when there is no Scala file, or when it
  // can no longer be read.
  store.setValue(QStringLiteral("tuning/scale"),
                 QString::fromStdString(tuning.ScaleId().empty() ? tuning::ChromaticId : tuning.ScaleId()));
  store.setValue(QStringLiteral("tuning/scaleFile"), QFile::decodeName(tuning.ScaleFile().c_str()));
  store.setValue(QStringLiteral("tuning/mapFile"), QFile::decodeName(tuning.MapFile().c_str()));
  store.setValue(QStringLiteral("tuning/root"), tuning.Root());
  store.setValue(QStringLiteral("tuning/a4"), tuning.A4Hz());
  store.setValue(QStringLiteral("tuning/strength"), tuning.Strength());
  store.setValue(QStringLiteral("tuning/scaleNotesOnly"), tuning.ScaleNotesOnly());
  QString input = QStringLiteral("mouse");
  if (FProgram.Input().WebcamActive) {
    input = QStringLiteral("webcam");
    const bool file = FProgram.Webcam() && FProgram.Webcam()->PlayingFile();
    store.setValue(QStringLiteral("input/source"), file ? QStringLiteral("file") : QStringLiteral("camera"));
    store.setValue(QStringLiteral("input/camera"),
                   FProgram.Webcam() ? std::max(0, FProgram.Webcam()->SelectedCamera()) : 0);
  } else if (FProgram.Input().TouchActive) {
    input = QStringLiteral("touch");
  } else if (FProgram.Input().KeyboardOnly) {
    input = QStringLiteral("keyboard");
  }
  store.setValue(QStringLiteral("input/method"), input);
  if (!FProgram.SettingsWindow().VideoFile().isEmpty())
    store.setValue(QStringLiteral("input/videoFile"), FProgram.SettingsWindow().VideoFile());
  store.setValue(QStringLiteral("keyboard/octave"), FProgram.MainWindow().KeyboardOctave);
  store.setValue(QStringLiteral("keyboard/loudness"), FProgram.MainWindow().KeyboardLoudness);
  store.setValue(QStringLiteral("windows/main"), FProgram.MainWindow().saveGeometry());
  store.setValue(QStringLiteral("windows/settings"), FProgram.SettingsWindow().saveGeometry());
  if (!FOpenNoted) NoteOpenWindows();
  store.setValue(QStringLiteral("windows/settingsOpen"), FSettingsOpen);
  store.setValue(QStringLiteral("windows/instrument"), FProgram.InstrumentWindow().saveGeometry());
  store.setValue(QStringLiteral("windows/instrumentOpen"), FInstrumentOpen);
  store.setValue(QStringLiteral("windows/browser"), FProgram.BrowserWindow().saveGeometry());
  store.setValue(QStringLiteral("windows/browserOpen"), FBrowserOpen);
  FOpenNoted = false;
  store.sync();
  if (store.status() != QSettings::NoError)
    std::fprintf(stderr, "harmoven-synth: could not write %s\n", store.fileName().toLocal8Bit().constData());
}

}  // namespace app
