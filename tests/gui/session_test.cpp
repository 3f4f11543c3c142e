// What the program keeps between runs (the last instrument, the settings,
// the tuning, the input method, the windows' places), a damaged store,
// --fresh, and the command line: a file to open, --help and --version.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <sys/stat.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "browser/instrument_browser.h"
#include "widgets/window_fit.h"
#include "gui_fixture.h"
#include "instrument/instrument_file.h"
#include "platform/qt_shell.h"
#include "tuning/tuning_settings.h"

namespace {

using namespace guitest;

using guitest::GuiTest;

int Position(settings::TSettingId Id) { return Settings().Position(Id); }

// What the windows told the player.
struct TMessageLog {
  std::vector<std::string> Messages;
};

// A slot pattern no default can produce.
void DrawSomething() {
  Engine().ClearSpectrum();
  for (int s = 1000; s < 1400; s += 7) Engine().SetSpectrum(s, 0.001f * (s - 990));
  Engine().SetMainSlot(1100);
  Engine().SetMasterGain(21.5f);
}

bool Drawn() {
  for (int s = 0; s < waves::SlotCount; ++s) {
    const float want = s >= 1000 && s < 1400 && (s - 1000) % 7 == 0 ? 0.001f * (s - 990) : 0.0f;
    if (Engine().SpectrumValue(s) != want) return false;
  }
  return Engine().MainSlot() == 1100 && Engine().MasterGain() == 21.5f;
}

bool Silent() {
  for (int s = 0; s < waves::SlotCount; ++s)
    if (Engine().SpectrumValue(s) != 0.0f) return false;
  return true;
}

class SessionTest : public GuiTest {
 protected:
  void SetUp() override {
    // Never the player's own settings: a test organisation, Qt's test folders.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("harmoven-test"));
    QCoreApplication::setApplicationName(QStringLiteral("harmoven-synth"));
    ForgetEverything();
    FMore.Messages = [this](const QString& Text) { FLog.Messages.push_back(Text.toStdString()); };
    GuiTest::SetUp();
  }
  void TearDown() override {
    GuiTest::TearDown();
    ForgetEverything();
  }

  static void ForgetEverything() {
    QSettings().clear();
    QSettings().sync();
    QFile::remove(QSettings().fileName());
    QFile::remove(StoredInstrumentPath());
    QFile::remove(PreviousInstrumentPath());
    QFile::remove(StoredReferencePath());
  }

  // The end of one run and the start of the next, in this process.
  void Restart(bool fresh = false) {
    Program->Session().Save();
    NextRun(fresh);
  }
  void NextRun(bool fresh = false) {
    GuiTest::TearDown();
    GuiTest::SetUp();
    Program->Session().Restore(fresh);
    Program->Session().ShowRestoredWindows();
  }

  TMessageLog FLog;
};

// The instrument in the engine is the one in File, slot for slot.
void ExpectInstrument(const QString& File) {
  auto want = std::make_unique<instrument::TInstrumentFile>();
  ASSERT_TRUE(instrument::ReadInstrumentFile(QFile::encodeName(File).toStdString(), *want));
  EXPECT_EQ(Engine().MainSlot(), want->MainSlot);
  for (int s = 0; s < waves::SlotCount; ++s) ASSERT_EQ(Engine().SpectrumValue(s), want->Spectrum[s]) << s;
}

TEST_F(SessionTest, EverythingComesBackAtTheNextStart) {
  // A first start: the bundled organ, and where the others are.
  Program->Session().Restore(false);
  const QString bundled = platform::BundledInstrumentsFolder();
  ASSERT_FALSE(bundled.isEmpty()) << "the build makes them before the tests";
  ExpectInstrument(bundled + "/organ.hmv");
  EXPECT_EQ(guitest::Status(), " The bundled organ plays: press anywhere on the surface to hear it. The other "
                               "instruments are in " + bundled + " (open them in the instrument window).");

  DrawSomething();
  const int positions[settings::SettingCount] = {5, 50, 20, 70, 9, 600};
  for (int i = 0; i < settings::SettingCount; ++i) Settings().SetPosition(settings::TSettingId(i), positions[i]);
  MainWindow()->SetNoteRange();
  MainWindow()->KeyboardOctave = 2;
  MainWindow()->KeyboardLoudness = 3;
  MainWindow()->setGeometry(120, 90, 900, 600);
  MainWindow()->ToggleInstrumentWindow();
  ASSERT_TRUE(InstrumentWindow()->isVisible());
  InstrumentWindow()->resize(800, 500);
  const QRect instrumentPlace = InstrumentWindow()->geometry();

  Restart();
  EXPECT_TRUE(FLog.Messages.empty());
  EXPECT_TRUE(Drawn());
  for (int i = 0; i < settings::SettingCount; ++i) EXPECT_EQ(Position(settings::TSettingId(i)), positions[i]) << i;
  EXPECT_EQ(SettingsWindow()->ReleaseSlider->value(), 50) << "the window follows";
  EXPECT_TRUE(Settings().StandardToneRange());
  EXPECT_EQ(MainWindow()->KeyboardOctave, 2);
  EXPECT_EQ(MainWindow()->KeyboardLoudness, 3);
  EXPECT_EQ(MainWindow()->size(), QSize(900, 600));
  EXPECT_TRUE(InstrumentWindow()->isVisible());
  EXPECT_FALSE(SettingsWindow()->isVisible());
  EXPECT_EQ(InstrumentWindow()->size(), instrumentPlace.size());
  EXPECT_EQ(guitest::Status(), " Welcome back: the last instrument and settings are restored.");
  EXPECT_FALSE(QFileInfo::exists(PreviousInstrumentPath())) << "the run started from the stored instrument";

  // Once more, with nothing changed: the same again.
  Restart();
  EXPECT_TRUE(Drawn());
  EXPECT_EQ(Position(settings::LowestNote), 20);
  EXPECT_EQ(Position(settings::HighestNote), 70);
}

// A new player hears the first touch: the first note on the surface (or on
// the computer keyboard) presses Play. From then on Play and Pause mean what
// they say, and a run that starts from a kept instrument waits for Play.
TEST_F(SessionTest, TheFirstNoteOfAFirstStartSounds) {
  using mainwindow::TContact;
  for (const char* way : {"mouse", "finger", "key"}) {
    SCOPED_TRACE(way);
    const bool finger = way == std::string("finger");
    ForgetEverything();
    NextRun();
    Input().TouchActive = finger;
    auto touch = [&](TContact::TPhase Phase) {
      const TContact contact{7, 650, 368, Phase};
      if (finger)
        MainWindow()->PlayContacts(std::span<const TContact>(&contact, 1));
      else if (way == std::string("key"))
        Phase == TContact::Down ? QTest::keyPress(MainWindow(), Qt::Key_Z) : QTest::keyRelease(MainWindow(), Qt::Key_Z);
      else if (Phase == TContact::Down)
        MainWindow()->SurfacePress(650, 368);
      else
        MainWindow()->SurfaceRelease(650, 368);
    };
    ASSERT_FALSE(MainWindow()->Playing());
    if (finger) {
      touch(TContact::Moved);  // a finger already down starts nothing
      EXPECT_FALSE(MainWindow()->Playing());
    }
    touch(TContact::Down);
    EXPECT_TRUE(MainWindow()->Playing());
    EXPECT_EQ(guitest::SoundingVoices(), 1);
    touch(TContact::Up);
    MainWindow()->Pause();
    touch(TContact::Down);
    EXPECT_FALSE(MainWindow()->Playing()) << "Pause silences";
    EXPECT_EQ(guitest::SoundingVoices(), 0);
    MainWindow()->Play();
    touch(TContact::Down);
    EXPECT_EQ(guitest::SoundingVoices(), 1);
    touch(TContact::Up);
  }
  Restart();
  MainWindow()->SurfacePress(650, 368);
  EXPECT_FALSE(MainWindow()->Playing());
  EXPECT_EQ(guitest::SoundingVoices(), 0);
}

// A change not saved to a file comes back at the next start, with the
// instrument last loaded as A/B's reference and one undo away, even when the
// run ended with A/B on that reference.
TEST_F(SessionTest, AnUnsavedChangeComesBackWithItsReference) {
  Program->Session().Restore(false);
  instrumentwindow::TInstrumentWindow* w = InstrumentWindow();
  ASSERT_TRUE(w->ImportFile(platform::BundledInstrumentsFolder() + "/organ.hmv", true));
  const instrument::TSpectrumState organ = w->History().Current();
  w->ToggleDrawTool();
  w->ChartPress(200, 150);
  w->ChartDrag(600, 300);
  w->ChartRelease(600, 300);
  w->ToggleDrawTool();
  const instrument::TSpectrumState changed = w->History().Current();
  ASSERT_FALSE(changed.SameAs(organ));
  w->ToggleCompare();

  Restart();
  w = InstrumentWindow();
  EXPECT_TRUE(w->History().Current().SameAs(changed));
  EXPECT_EQ(Engine().SpectrumValue(300), changed.Spectrum[300]);
  EXPECT_TRUE(w->History().Reference().SameAs(organ));
  w->Undo();
  EXPECT_EQ(Engine().MainSlot(), organ.MainSlot);
  for (int s = 0; s < waves::SlotCount; ++s) ASSERT_EQ(Engine().SpectrumValue(s), organ.Spectrum[s]) << s;
  EXPECT_TRUE(FLog.Messages.empty());
}

// The input method comes back through the settings window's own list.
TEST_F(SessionTest, TheInputMethodComesBack) {
  SettingsWindow()->InputList->setCurrentIndex(1);
  SettingsWindow()->InputChosen();
  ASSERT_TRUE(Input().WebcamActive);
  Restart();
  EXPECT_TRUE(Input().WebcamActive);
  EXPECT_TRUE(SettingsWindow()->WebcamPanel->isVisibleTo(SettingsWindow())) << "the webcam panel is out";
  // A touch screen chosen on another machine: this one has none, the mouse stays.
  QSettings().setValue("input/method", "touch");
  NextRun();
  EXPECT_FALSE(Input().WebcamActive);
  EXPECT_FALSE(Input().TouchActive);
  EXPECT_EQ(SettingsWindow()->InputList->currentIndex(), 0);
  EXPECT_EQ(guitest::Status(), " Welcome back: the last instrument and settings are restored.");

  // The computer keyboard alone: the mouse on the surface says which keys
  // play instead of playing, and the choice comes back.
  using settingswindow::TSettingsWindow;
  ASSERT_TRUE(SettingsWindow()->ChooseInput(TSettingsWindow::ikKeyboard));
  Restart();
  EXPECT_TRUE(Input().KeyboardOnly);
  EXPECT_EQ(SettingsWindow()->InputKindAt(SettingsWindow()->InputList->currentIndex()), TSettingsWindow::ikKeyboard);
  MainWindow()->Play();
  MainWindow()->SurfacePress(650, 368);
  EXPECT_EQ(guitest::SoundingVoices(), 0);
  EXPECT_TRUE(guitest::Status().startsWith("Keyboard: Z plays ")) << guitest::Status().toStdString();
  // And taken back in the same list.
  ASSERT_TRUE(SettingsWindow()->ChooseInput(TSettingsWindow::ikMouse));
  MainWindow()->SurfacePress(650, 368);
  EXPECT_EQ(guitest::SoundingVoices(), 1);
}

// Qt closes every window on its way out: the tool windows open when the
// main window closes open again at the next start, where they were.
TEST_F(SessionTest, ToolWindowsOpenWhenTheMainWindowClosedOpenAgain) {
  MainWindow()->ToggleSettingsWindow();
  MainWindow()->ToggleBrowserWindow();
  ASSERT_TRUE(SettingsWindow()->isVisible());
  const QPoint settingsAt = SettingsWindow()->pos();
  MainWindow()->close();
  // As QCoreApplication::quit does before the program keeps its state.
  SettingsWindow()->close();
  Program->BrowserWindow().close();
  InstrumentWindow()->close();
  Restart();
  EXPECT_TRUE(SettingsWindow()->isVisible());
  EXPECT_TRUE(Program->BrowserWindow().isVisible());
  EXPECT_FALSE(InstrumentWindow()->isVisible());
  // Where it was, on the screen.
  EXPECT_NEAR(SettingsWindow()->x(), settingsAt.x(), 4);
  EXPECT_NEAR(SettingsWindow()->y(), settingsAt.y(), 4);
  EXPECT_TRUE(windowfit::OnAScreen(*SettingsWindow()));
}

// The sound output comes back as it was chosen, at each latency: the end of a
// run writes the whole store anew, and once wrote it without them.
TEST_F(SessionTest, TheSoundOutputComesBackAsChosen) {
  struct TCase {
    int Latency;
    const char* Name;
    audio::TLatency Want;
  };
  for (const TCase& c : {TCase{2, "lowest", audio::TLatency::Lowest}, TCase{0, "standard", audio::TLatency::Standard},
                         TCase{1, "low", audio::TLatency::Low}}) {
    SettingsWindow()->LatencyList->setCurrentIndex(c.Latency);
    SettingsWindow()->LatencyChosen();
    const int api = SettingsWindow()->ApiList->findData(QStringLiteral("pulse"));
    ASSERT_GE(api, 0) << "this build has PulseAudio";
    SettingsWindow()->ApiList->setCurrentIndex(api);
    SettingsWindow()->ApiChosen();
    QSettings().setValue(QStringLiteral("sound/device"), QStringLiteral("Card of %1").arg(c.Name));
    Program->Output().Device = QStringLiteral("Card of %1").arg(c.Name).toStdString();
    Restart();
    EXPECT_EQ(SettingsWindow()->LatencyList->currentText(), c.Name);
    EXPECT_EQ(Program->Stream().Latency(), c.Want) << c.Name;
    EXPECT_EQ(Program->Output().Api, "pulse") << c.Name;
    EXPECT_EQ(Program->Output().Device, std::string("Card of ") + c.Name);
  }
}

TEST_F(SessionTest, ADamagedStoreIsLeftOutWithAMessage) {
  DrawSomething();
  Settings().SetPosition(settings::AttackTime, 7);
  Program->Session().Save();
  struct Damage {
    const char* what;
    std::function<void()> damage;
    bool instrumentBack;
    const char* status;
  };
  const Damage cases[] = {
      {"instrument magic",
       [] {
         QFile f(StoredInstrumentPath());
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         f.write(".HMV");
       },
       false, "the last instrument (Import file corrupted!)"},
      {"instrument cut short", [] { QFile::resize(StoredInstrumentPath(), 200); }, false,
       "the last instrument (Import file corrupted!)"},
      {"a setting out of range", [] { QSettings().setValue("settings/TrackBarAttackTime", 99); }, true,
       "the settings"},
      {"a setting that is no number", [] { QSettings().setValue("settings/TrackBarWebCam", "loud"); }, true,
       "the settings"},
      {"a window place", [] { QSettings().setValue("windows/main", QByteArray("not a geometry")); }, true,
       "the place of the main window"},
      {"the input method", [] { QSettings().setValue("input/method", "telepathy"); }, true, "the input method"},
      {"the keyboard's octave", [] { QSettings().setValue("keyboard/octave", 9); }, true,
       "the keyboard's octave and loudness"},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    // A good store each time, then one thing damaged.
    DrawSomething();
    Settings().SetPosition(settings::AttackTime, 7);
    Program->Session().Save();
    c.damage();
    FLog.Messages.clear();
    NextRun();
    EXPECT_TRUE(FLog.Messages.empty()) << "no message box at start";
    EXPECT_TRUE(guitest::Status().startsWith(" Could not restore " + QString::fromLatin1(c.status)))
        << guitest::Status().toStdString();
    EXPECT_EQ(Drawn(), c.instrumentBack);
    if (!c.instrumentBack) {
      EXPECT_TRUE(Silent());
      EXPECT_TRUE(guitest::Status().contains("Instruments to start from are in"));
    }
    // The instrument file and the settings store both carry the settings:
    // either one damaged, the other brings them back.
    EXPECT_EQ(Position(settings::AttackTime), 7);
  }

  // A settings file that is not a settings file at all.
  Program->Session().Save();
  {
    QFile f(QSettings().fileName());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[settings\n\x01\x02garbage=@ByteArray(\n=\n[[[");
  }
  NextRun();
  EXPECT_TRUE(Drawn()) << "the instrument is kept apart from the settings file";
}

// The tuning comes back whole; a Scala file that can no longer be read is
// left out with a line in the status bar, the rest of the tuning kept.
TEST_F(SessionTest, TheTuningComesBackAndAnUnreadableFileIsLeftOut) {
  QTemporaryDir dir;
  const QString scale = dir.filePath("quarter tones.scl"), map = dir.filePath("keys.kbm");
  auto write = [](const QString& Path, const QByteArray& Text) {
    QFile f(Path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(Text);
  };
  write(scale, "Quarter tones\n24\n" + [] {
    QByteArray steps;
    for (int k = 1; k <= 24; ++k) steps += QByteArray::number(50 * k) + ".0\n";
    return steps;
  }());
  write(map, "0\n0\n127\n60\n69\n440.0\n0\n");
  tuning::TTuningSettings& t = Program->Tuning();
  tuning::TReadError error;
  ASSERT_TRUE(t.SetScaleFile(QFile::encodeName(scale).toStdString(), error)) << error.Text();
  ASSERT_TRUE(t.SetMapFile(QFile::encodeName(map).toStdString(), error)) << error.Text();
  t.SetRoot(62);
  t.SetA4Hz(442.5);
  t.SetStrength(60);
  t.SetScaleNotesOnly(true);

  Restart();
  tuning::TTuningSettings& back = Program->Tuning();
  EXPECT_EQ(back.ScaleFile(), QFile::encodeName(scale).toStdString());
  EXPECT_EQ(back.MapFile(), QFile::encodeName(map).toStdString());
  EXPECT_EQ(back.Root(), 62);
  EXPECT_EQ(back.A4Hz(), 442.5);
  EXPECT_EQ(back.Strength(), 60);
  EXPECT_TRUE(back.ScaleNotesOnly());
  EXPECT_FALSE(Settings().StandardToneRange());
  EXPECT_EQ(SettingsWindow()->ScaleList->currentText(), "Quarter tones (quarter tones.scl)");
  EXPECT_EQ(guitest::Status(), " Welcome back: the last instrument and settings are restored.");

  // The scale damaged and the map gone since.
  write(scale, "Quarter tones\n24\n50.0\nfifty\n");
  QFile::remove(map);
  Restart();
  EXPECT_TRUE(FLog.Messages.empty()) << "no message box at start";
  EXPECT_TRUE(guitest::Status().startsWith(" Could not restore the scale " + scale + " (line 4: "))
      << guitest::Status().toStdString();
  EXPECT_TRUE(guitest::Status().contains(", the keyboard map " + map + " (")) << guitest::Status().toStdString();
  EXPECT_EQ(Program->Tuning().ScaleId(), "chromatic");
  EXPECT_EQ(Program->Tuning().MapFile(), "");
  EXPECT_EQ(Program->Tuning().Root(), 62);
  EXPECT_EQ(Program->Tuning().Strength(), 60);

  // A number out of its range leaves the whole tuning out; the strength
  // then is the range mode's.
  Program->Tuning().SetStrength(100);
  Program->Session().Save();
  QSettings().setValue("tuning/a4", 500);
  NextRun();
  EXPECT_TRUE(guitest::Status().startsWith(" Could not restore the tuning")) << guitest::Status().toStdString();
  EXPECT_EQ(Program->Tuning().Root(), 60);
  EXPECT_EQ(Program->Tuning().Strength(), 100);
  EXPECT_TRUE(Settings().StandardToneRange());
}

TEST_F(SessionTest, FreshStartKeepsTheLastInstrumentAsThePreviousOne) {
  DrawSomething();
  Settings().SetPosition(settings::ReleaseTime, 33);
  Restart(true);
  EXPECT_TRUE(Silent());
  EXPECT_EQ(Position(settings::ReleaseTime), 1);
  EXPECT_TRUE(guitest::Status().startsWith(" Started fresh. The last instrument will be kept as " +
                                           PreviousInstrumentPath()));
  Engine().SetSpectrum(3000, 0.5f);
  Program->Session().Save();
  // The drawn instrument is not lost: it is the previous one now.
  auto previous = std::make_unique<instrument::TInstrumentFile>();
  ASSERT_TRUE(instrument::ReadInstrumentFile(QFile::encodeName(PreviousInstrumentPath()).toStdString(), *previous));
  EXPECT_EQ(previous->MainSlot, 1100);
  EXPECT_EQ(previous->Positions[settings::ReleaseTime], 33);
  NextRun();
  EXPECT_EQ(Engine().SpectrumValue(3000), 0.5f);
}

// The player keeps what the program remembers in a folder of their own
// (a synced one, say), reached through links, readable by them alone: the
// end of a run writes each kept file where its link points, the links stay
// links, the files keep their permissions, and nothing else appears; a fresh
// start keeps the old instrument as the previous one and the links too.
TEST_F(SessionTest, KeptFilesReachedThroughLinksStayThereWithTheirPermissions) {
  DrawSomething();
  Program->Session().Save();
  QTemporaryDir elsewhere;
  const QStringList kept = {StoredInstrumentPath(), StoredReferencePath(), QSettings().fileName()};
  QStringList targets;
  for (const QString& path : kept) {
    ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    const QString target = elsewhere.filePath(QFileInfo(path).fileName());
    ASSERT_TRUE(QFile::copy(path, target));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(target, path));
    targets << target;
  }
  const QString state = QFileInfo(StoredInstrumentPath()).absolutePath();
  const QStringList stateBefore = QDir(state).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
  auto expectKept = [&](const char* When) {
    SCOPED_TRACE(When);
    for (int i = 0; i < kept.size(); ++i) {
      const std::string name = kept[i].toStdString();
      EXPECT_TRUE(QFileInfo(kept[i]).isSymLink()) << name << " is no longer a link";
      EXPECT_EQ(QFileInfo(kept[i]).symLinkTarget(), targets[i]) << name;
      struct stat st {};
      ASSERT_EQ(::stat(QFile::encodeName(targets[i]).constData(), &st), 0) << targets[i].toStdString();
      EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << targets[i].toStdString() << " is " << (st.st_mode & 07777);
    }
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), 3);
  };

  // A run that starts from them, changes the instrument and a setting.
  NextRun();
  EXPECT_TRUE(FLog.Messages.empty());
  EXPECT_TRUE(Drawn());
  Engine().SetSpectrum(3000, 0.5f);
  Settings().SetPosition(settings::ReleaseTime, 44);
  Program->Session().Save();
  expectKept("after a run");
  EXPECT_EQ(QDir(state).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), stateBefore);
  NextRun();
  EXPECT_EQ(Engine().SpectrumValue(3000), 0.5f);
  EXPECT_EQ(Position(settings::ReleaseTime), 44);

  // A fresh start: the last instrument becomes the previous one, readable by
  // the player alone as it was, and the new one goes where the link points.
  Restart(true);
  Engine().SetSpectrum(3001, 0.25f);
  Program->Session().Save();
  expectKept("after a fresh start");
  auto previous = std::make_unique<instrument::TInstrumentFile>();
  ASSERT_TRUE(instrument::ReadInstrumentFile(QFile::encodeName(PreviousInstrumentPath()).toStdString(), *previous));
  EXPECT_EQ(previous->Spectrum[3000], 0.5f);
  EXPECT_EQ(previous->Positions[settings::ReleaseTime], 44);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(PreviousInstrumentPath()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << "the previous instrument is " << (st.st_mode & 07777);
  auto last = std::make_unique<instrument::TInstrumentFile>();
  ASSERT_TRUE(instrument::ReadInstrumentFile(QFile::encodeName(targets[0]).toStdString(), *last));
  EXPECT_EQ(last->Spectrum[3001], 0.25f);
  EXPECT_EQ(last->Spectrum[3000], 0.0f);
}

TEST_F(SessionTest, AFileOnTheCommandLineOpensAsTheWindowLoadsIt) {
  QTemporaryDir dir;
  const QString good = dir.filePath("good.hmv");
  DrawSomething();
  Settings().SetPosition(settings::AttackTime, 12);
  Settings().SetStandardToneRange(true);
  ASSERT_TRUE(instrument::SaveInstrument(QFile::encodeName(good).toStdString(), Engine(), Settings()));
  QFile bad(dir.filePath("bad.hmv"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write(".hmv\x02\0\0\0", 8);
  bad.close();

  const struct {
    QString file;
    std::vector<std::string> messages;
    QString why;  // what the status bar says of a refused file
  } cases[] = {
      {good, {}, {}},
      // The message as it always read, and the file's name after it.
      {bad.fileName(),
       {"Newer file version, please upgrade to latest version!\nFile: " + bad.fileName().toStdString()},
       "Newer file version, please upgrade to latest version!"},
      {dir.filePath("missing.hmv"),
       {"Cannot open file \"" + dir.filePath("missing.hmv").toStdString() + "\": No such file or directory"},
       "Cannot open file \"" + dir.filePath("missing.hmv") + "\": No such file or directory."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    // The last run left another instrument.
    Settings().ResetDefaults();
    Engine().ClearSpectrum();
    Engine().SetSpectrum(42, 1.0f);
    Program->Session().Save();
    QFile::remove(PreviousInstrumentPath());
    NextRun();
    ASSERT_EQ(Engine().SpectrumValue(42), 1.0f);
    FLog.Messages.clear();
    const bool opened = Program->Session().OpenCommandLineFile(c.file);
    EXPECT_EQ(FLog.Messages, c.messages);
    EXPECT_EQ(opened, c.messages.empty());
    auto kept = std::make_unique<instrument::TInstrumentFile>();
    if (opened) {
      EXPECT_TRUE(Drawn());
      EXPECT_EQ(Position(settings::AttackTime), 12);
      EXPECT_TRUE(Settings().StandardToneRange());
      EXPECT_EQ(InstrumentWindow()->StatusBar->SimpleText(), "Instrument " + c.file + " loaded");
      EXPECT_EQ(guitest::Status(), "Instrument " + c.file + " loaded");
      // The instrument the last run left is not lost to the file.
      Program->Session().Save();
      ASSERT_TRUE(instrument::ReadInstrumentFile(QFile::encodeName(PreviousInstrumentPath()).toStdString(), *kept));
    } else {
      // A refused file changes nothing: the kept instrument plays, with its
      // history, and the status says why and what plays.
      EXPECT_EQ(Engine().SpectrumValue(42), 1.0f);
      EXPECT_EQ(guitest::Status(), " Could not open " + c.file + ": " + c.why +
                                       " The last instrument and settings are restored.");
      Program->Session().Save();
      EXPECT_FALSE(QFileInfo::exists(PreviousInstrumentPath())) << "the run played the kept instrument";
      ASSERT_TRUE(instrument::ReadInstrumentFile(QFile::encodeName(StoredInstrumentPath()).toStdString(), *kept));
    }
    EXPECT_EQ(kept->Spectrum[42], 1.0f);
  }
}

TEST(CommandLineTest, Arguments) {
  const struct {
    QStringList args;
    TCommandLine::TAction action;
    bool fresh;
    QString file;
    QString video;
  } cases[] = {
      {{}, TCommandLine::clRun, false, "", ""},
      {{"--video", "clip.avi", "a.hmv"}, TCommandLine::clRun, false, "a.hmv", "clip.avi"},
      {{"--video"}, TCommandLine::clError, false, "", ""},
      {{"a.hmv"}, TCommandLine::clRun, false, "a.hmv", ""},
      {{"--fresh", "a.hmv"}, TCommandLine::clRun, true, "a.hmv", ""},
      {{"--", "-odd.hmv"}, TCommandLine::clRun, false, "-odd.hmv", ""},
      {{"a.hmv", "--help"}, TCommandLine::clHelp, false, "a.hmv", ""},
      {{"-v"}, TCommandLine::clVersion, false, "", ""},
      {{"--loud"}, TCommandLine::clError, false, "", ""},
      {{"a.hmv", "b.hmv"}, TCommandLine::clError, false, "a.hmv", ""},
  };
  for (const auto& c : cases) {
    const TCommandLine r = ParseCommandLine(c.args);
    EXPECT_EQ(r.Action, c.action) << c.args.join(' ').toStdString();
    EXPECT_EQ(r.Fresh, c.fresh) << c.args.join(' ').toStdString();
    EXPECT_EQ(r.File, c.file) << c.args.join(' ').toStdString();
    EXPECT_EQ(r.Video, c.video) << c.args.join(' ').toStdString();
  }
}

// The programs answer without a display, with the project's version.
TEST(CommandLineTest, HelpAndVersionOfBothPrograms) {
  const QString synth = QStringLiteral(HARMOVEN_SYNTH_DIR "/harmoven-synth");
  const QString cli = QStringLiteral(HARMOVEN_CLI);
  QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
  noDisplay.remove("DISPLAY");
  noDisplay.remove("WAYLAND_DISPLAY");
  noDisplay.insert("QT_QPA_PLATFORM", "xcb");
  const struct {
    QString program;
    QString arg;
    QString expect;
  } cases[] = {
      {synth, "--version", "harmoven-synth " HARMOVEN_VERSION "\n"},
      {synth, "--help", "Usage: harmoven-synth [--fresh] [--video FILE] [--osc-port PORT] [--osc-target HOST:PORT] [FILE.hmv]"},
      // The OSC address space, in and out.
      {synth, "--help", "/harmoven/surface/touch ID X Y"},
      {synth, "--help", "/harmoven/note/start ID HZ VOLUME"},
      {cli, "--version", "harmoven-cli " HARMOVEN_VERSION "\n"},
      {cli, "--help", "make-instrument RECIPE OUTPUT.hmv"},
  };
  for (const auto& c : cases) {
    QProcess p;
    p.setProcessEnvironment(noDisplay);
    p.start(c.program, {c.arg});
    ASSERT_TRUE(p.waitForFinished(20000)) << c.program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << c.program.toStdString() << " " << c.arg.toStdString();
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    EXPECT_TRUE(c.arg == "--version" ? out == c.expect : out.contains(c.expect))
        << c.program.toStdString() << " " << c.arg.toStdString() << ": " << out.toStdString();
  }
}

// The whole program: a file from the command line, then the end of the
// session (SIGTERM); what it keeps is that instrument, in a home of its own.
TEST(CommandLineTest, TheProgramKeepsTheFileItOpenedWhenTheSessionEnds) {
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home.path());
  env.remove("XDG_CONFIG_HOME");
  env.remove("XDG_DATA_HOME");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  const QString organ = platform::BundledInstrumentsFolder() + "/organ.hmv";
  ASSERT_TRUE(QFileInfo::exists(organ));
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(HARMOVEN_SYNTH_DIR "/harmoven-synth"), {organ});
  ASSERT_TRUE(p.waitForStarted(10000));
  // Its signal handling is in place long before this; the end waits for
  // the start-up to finish.
  QTest::qWait(3000);
  ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), SIGTERM), 0);
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << p.readAllStandardError().toStdString();
  EXPECT_EQ(p.exitCode(), 0);

  const QString kept = home.path() + "/.local/share/Brelvik/harmoven-synth/last-instrument.hmv";
  auto want = std::make_unique<instrument::TInstrumentFile>();
  auto got = std::make_unique<instrument::TInstrumentFile>();
  ASSERT_TRUE(instrument::ReadInstrumentFile(QFile::encodeName(organ).toStdString(), *want));
  ASSERT_TRUE(instrument::ReadInstrumentFile(QFile::encodeName(kept).toStdString(), *got));
  EXPECT_EQ(got->MainSlot, want->MainSlot);
  EXPECT_EQ(got->MasterGain, want->MasterGain);
  for (int i = 0; i < settings::SettingCount; ++i) EXPECT_EQ(got->Positions[i], want->Positions[i]) << i;
  for (int s = 0; s < waves::SlotCount; ++s) ASSERT_EQ(got->Spectrum[s], want->Spectrum[s]) << s;
  QSettings store(home.path() + "/.config/Brelvik/harmoven-synth.conf", QSettings::IniFormat);
  EXPECT_EQ(store.value("surface/standardToneRange").toString(), "true");
  EXPECT_EQ(store.value("input/method").toString(), "mouse");
}

}  // namespace
