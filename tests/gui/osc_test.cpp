// The program played over OSC, as a phone or another program plays it: real
// datagrams on 127.0.0.1, written byte by byte by the test; the keys in the
// tuning, fingers on the surface with the glides, the volume and the times,
// the notes sent on to a target, the settings window's choice and what is
// refused.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QFile>
#include <cmath>
#include <mutex>
#include <vector>

#include "app/osc_control.h"
#include "gui_fixture.h"
#include "platform/qt_shell.h"
#include "mainwindow/touch_contacts.h"
#include "mainwindow/volume_bar.h"
#include "osc/osc_bytes.h"
#include "osc/osc_input.h"
#include "platform/udp_socket.h"
#include "support/bounded_wait.h"
#include "tuning/tuning_settings.h"

namespace {

using namespace guitest;
using namespace oscbytes;

// A port nobody holds now: the system's pick, let go at once.
int FreePort() {
  platform::TUdpSocket probe;
  EXPECT_TRUE(probe.Open("127.0.0.1", 0, nullptr).Ok());
  return probe.Port();
}

// Everything the surface's notes echo, as the MIDI output would get it.
class TEcho final : public waves::TNoteSink {
 public:
  struct TOp {
    char Kind;
    int32_t Id;
    float F, V;
  };
  std::vector<TOp> Ops;
  void NoteOn(int32_t Id, float F, float V) override { Ops.push_back({'n', Id, F, V}); }
  void NoteMove(int32_t Id, float F, float V) override { Ops.push_back({'m', Id, F, V}); }
  void NoteOff(int32_t Id) override { Ops.push_back({'o', Id, 0, 0}); }
  void ReleaseAll() override { Ops.push_back({'a', 0, 0, 0}); }
};

class OscTest : public GuiTest {
 protected:
  void SetUp() override {
    FMore.OscLog = [this](const std::string& Line) {
      std::lock_guard<std::mutex> hold(FLogLock);
      FLog.push_back(Line);
    };
    GuiTest::SetUp();
    FPort = FreePort();
    Program->ChooseOsc({FPort, false, ""});
    ASSERT_EQ(Program->Osc().ListeningPort(), FPort) << SettingsWindow()->OscStateLabel->text().toStdString();
    ASSERT_TRUE(platform::ResolveUdp("127.0.0.1", FPort, FTo).Ok());
    ASSERT_TRUE(FSender.Open("127.0.0.1", 0, nullptr).Ok());
  }
  void TearDown() override {
    if (Program) SettingsWindow()->MidiEchoChanged(nullptr);
    GuiTest::TearDown();
  }
  void Send(const TBytes& B) { ASSERT_TRUE(FSender.SendTo(FTo, B.data(), B.size()).Ok()); }
  // Waits, with the window's thread handling what the socket's posted.
  static bool Until(const std::function<bool()>& Done) { return QTest::qWaitFor(Done, 20000); }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> hold(FLogLock);
    return FLog;
  }
  bool Said(const std::string& Part) {
    for (const std::string& line : Log())
      if (line.find(Part) != std::string::npos) return true;
    return false;
  }
  // What a finger at x across plays at strength 0 in the chromatic scale:
  // the fractional note L + x (H - L), A0 being note 0 and A4 note 48.
  static float SmoothFrequency(double X) {
    const int L = Settings().Position(settings::LowestNote), H = Settings().Position(settings::HighestNote);
    return static_cast<float>(440.0 * std::pow(2.0, (L + X * (H - L) - 48.0) / 12.0));
  }

  int FPort = 0;
  platform::TUdpAddress FTo;
  platform::TUdpSocket FSender;
  std::mutex FLogLock;
  std::vector<std::string> FLog;
};

TEST_F(OscTest, KeysPlayAsAMidiKeyInTheTuning) {
  EXPECT_NE(SettingsWindow()->OscStateLabel->text().indexOf(QStringLiteral("Listening on 127.0.0.1:") +
                                                           QString::number(FPort)),
            -1)
      << SettingsWindow()->OscStateLabel->text().toStdString();
  const int32_t a4 = osc::OscNoteIdBase + 69;
  Send(Message("/harmoven/note/on", {I(69), F(1)}));
  ASSERT_TRUE(testwait::WaitFor([&] { return SoundingVoice(a4) != nullptr; }, 20)) << "key 69 did not sound";
  EXPECT_EQ(SoundingVoice(a4)->Slot, waves::NearestSlot(440.0f));
  Send(Message("/harmoven/note/off", {I(69)}));
  ASSERT_TRUE(testwait::WaitFor([&] { return SoundingVoice(a4) == nullptr; }, 20)) << "key 69 was not let go";
  // A4 at 432 Hz: the key follows the tuning, as a MIDI controller's does.
  Program->Tuning().SetA4Hz(432.0);
  Send(Message("/harmoven/note/on", {F(69), D(1)}));
  ASSERT_TRUE(testwait::WaitFor([&] { return SoundingVoice(a4) != nullptr; }, 20)) << "key 69 did not sound again";
  EXPECT_EQ(SoundingVoice(a4)->Slot, waves::NearestSlot(432.0f));
  EXPECT_NE(waves::NearestSlot(432.0f), waves::NearestSlot(440.0f));
}

TEST_F(OscTest, FingersPlayTheSurfaceWithTheGlides) {
  TEcho echo;
  SettingsWindow()->MidiEchoChanged(&echo);
  Program->Tuning().SetStrength(0);
  Play();
  const int32_t id = mainwindow::RemoteTouchIdBase + 5;
  Send(Message("/harmoven/surface/touch", {I(5), F(0.5f), F(0.8f)}));
  ASSERT_TRUE(Until([&] { return !echo.Ops.empty(); })) << "the finger did not play";
  ASSERT_EQ(echo.Ops[0].Kind, 'n');
  EXPECT_EQ(echo.Ops[0].Id, id);
  EXPECT_NEAR(echo.Ops[0].F, SmoothFrequency(0.5), SmoothFrequency(0.5) * 1e-5);
  EXPECT_FLOAT_EQ(echo.Ops[0].V, 0.8f);
  ASSERT_NE(SoundingVoice(id), nullptr);
  // The same id again moves it.
  Send(Message("/harmoven/surface/touch", {I(5), F(0.25f), F(0.5f)}));
  ASSERT_TRUE(Until([&] { return echo.Ops.size() >= 2; })) << "the finger did not move";
  EXPECT_EQ(echo.Ops[1].Kind, 'm');
  EXPECT_NEAR(echo.Ops[1].F, SmoothFrequency(0.25), SmoothFrequency(0.25) * 1e-5);
  EXPECT_FLOAT_EQ(echo.Ops[1].V, 0.5f);
  Send(Message("/harmoven/surface/release", {I(5)}));
  ASSERT_TRUE(Until([&] { return echo.Ops.size() >= 3; })) << "the finger was not lifted";
  EXPECT_EQ(echo.Ops[2].Kind, 'o');
  EXPECT_EQ(echo.Ops[2].Id, id);

  // In the standard tone range a resting finger plays the nearest note's
  // exact pitch, as a finger on the screen does.
  Program->Tuning().SetStrength(100);
  echo.Ops.clear();
  Send(Message("/harmoven/surface/touch", {I(6), F(0.5f), F(1)}));
  ASSERT_TRUE(Until([&] { return !echo.Ops.empty(); })) << "the second finger did not play";
  const int L = Settings().Position(settings::LowestNote), H = Settings().Position(settings::HighestNote);
  const double note = std::nearbyint(L + 0.5 * (H - L));
  EXPECT_NEAR(echo.Ops[0].F, 440.0 * std::pow(2.0, (note - 48.0) / 12.0), 1e-3);

  // Ten fingers at most: the eleventh is refused and said once.
  for (int f = 100; f < 111; ++f) Send(Message("/harmoven/surface/touch", {I(f), F(0.1f * (f - 100) / 1.1f), F(0.5f)}));
  ASSERT_TRUE(Until([&] { return Said("beyond the ten"); })) << "the eleventh finger was not refused";
  int ons = 0;
  for (const TEcho::TOp& op : echo.Ops) ons += op.Kind == 'n';
  EXPECT_EQ(ons, 10) << "finger 6 and nine of the eleven";
}

TEST_F(OscTest, VolumeAndTimesInTheSettingsUnits) {
  Send(Message("/harmoven/volume", {F(0.5f)}));
  ASSERT_TRUE(Until([] { return Engine().MasterGain() == volumebar::PositionGain(volumebar::FullPosition / 2); }))
      << "the volume did not change";
  // The bar follows at its next tick.
  ASSERT_TRUE(Until([] { return MainWindow()->VolumePosition == volumebar::FullPosition / 2; }));
  Send(Message("/harmoven/attack", {F(200)}));
  Send(Message("/harmoven/release", {I(1000)}));
  ASSERT_TRUE(Until([] { return Settings().Position(settings::ReleaseTime) == 47; })) << "the release did not change";
  EXPECT_EQ(Settings().Position(settings::AttackTime), 9);
  // 9 blocks of 1024 frames at 48 kHz, as the window writes it.
  EXPECT_EQ(SettingsWindow()->AttackLabel->text(), QStringLiteral("  Attack Time: 192ms"));
}

TEST_F(OscTest, BadMessagesChangeNothingAndAreSaidOncePerKind) {
  const int attack = Settings().Position(settings::AttackTime);
  const float gain = Engine().MasterGain();
  // In rounds, each closed by a key that must sound: the socket takes them
  // in order, so the round before it has been handled, and the system's
  // buffer never overflows.
  for (int round = 0; round < 50; ++round) {
    Send(Message("/harmoven/attack", {F(-5.0f * round)}));
    Send(Message("/harmoven/volume", {S("loud")}));
    Send(Message("/harmoven/nowhere/" + std::to_string(round), {}));
    Send(TBytes(8 + 4 * (round % 7), 0xFF));
    const int key = 40 + round % 2;
    Send(Message("/harmoven/note/on", {I(key), F(1)}));
    ASSERT_TRUE(testwait::WaitFor([key] { return SoundingVoice(osc::OscNoteIdBase + key) != nullptr; }, 20))
        << "round " << round << ": the good key after the bad messages did not sound";
    Send(Message("/harmoven/note/off", {I(key)}));
  }
  // A path is no instrument's name: refused before the browser hears of it.
  const QString playing = InstrumentWindow()->StatusBar->SimpleText();
  Send(Message("/harmoven/instrument/select", {S("../etc/passwd")}));
  ASSERT_TRUE(Until([&] { return Said("not an instrument's name"); })) << "the path was not refused";
  Pump();
  EXPECT_EQ(InstrumentWindow()->StatusBar->SimpleText(), playing) << "something was loaded";
  EXPECT_EQ(Settings().Position(settings::AttackTime), attack);
  EXPECT_EQ(Engine().MasterGain(), gain);
  std::vector<std::string> faults;
  for (const std::string& line : Log())
    if (line.rfind("listening on ", 0) != 0) faults.push_back(line);
  EXPECT_EQ(faults.size(), 5u) << "out of range, wrong types, unknown, not OSC, not a name";
}

// The instrument messages steer the instrument browser: next and previous
// its steps, select a name of its list or a place in it; a name it does not
// have changes nothing.
TEST_F(OscTest, InstrumentMessagesSteerTheBrowser) {
  const QString folder = platform::BundledInstrumentsFolder();
  ASSERT_FALSE(folder.isEmpty());
  const QStringList names = QDir(folder).entryList({QStringLiteral("*.hmv")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
  ASSERT_GE(names.size(), 3);
  auto loaded = [](const QString& File) {
    return InstrumentWindow()->StatusBar->SimpleText() == "Instrument " + QDir::toNativeSeparators(File) + " loaded";
  };
  const struct {
    TBytes Message;
    QString Plays;
  } steps[] = {
      {Message("/harmoven/instrument/next", {}), names[0]},
      {Message("/harmoven/instrument/next", {I(1)}), names[1]},
      {Message("/harmoven/instrument/previous", {}), names[0]},
      {Message("/harmoven/instrument/select", {S(QFileInfo(names[2]).completeBaseName().toUpper().toStdString())}),
       names[2]},
      {Message("/harmoven/instrument/select", {I(1)}), names[1]},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Plays.toStdString());
    Send(step.Message);
    EXPECT_TRUE(Until([&] { return loaded(folder + "/" + step.Plays); })) << InstrumentWindow()->StatusBar->SimpleText().toStdString();
  }
  const QString before = InstrumentWindow()->StatusBar->SimpleText();
  Send(Message("/harmoven/instrument/select", {S("no such instrument")}));
  Send(Message("/harmoven/instrument/select", {I(999)}));
  // The volume after them, to know they were handled.
  Send(Message("/harmoven/volume", {F(0.25f)}));
  ASSERT_TRUE(Until([] { return Engine().MasterGain() == volumebar::PositionGain(volumebar::FullPosition / 4); }));
  Pump();
  EXPECT_EQ(InstrumentWindow()->StatusBar->SimpleText(), before);
}

TEST_F(OscTest, TheNotesFollowToATarget) {
  struct TInbox {
    std::mutex Lock;
    std::vector<TRead> Got;
  } inbox;
  platform::TUdpSocket target;
  ASSERT_TRUE(target
                  .Open("127.0.0.1", 0,
                        [&inbox](const uint8_t* B, std::size_t N, const platform::TUdpAddress&) {
                          std::lock_guard<std::mutex> hold(inbox.Lock);
                          inbox.Got.push_back(Read(TBytes(B, B + N)));
                        })
                  .Ok());
  const std::string where = "127.0.0.1:" + std::to_string(target.Port());
  Program->ChooseOsc({FPort, false, where});
  EXPECT_NE(SettingsWindow()->OscStateLabel->text().indexOf(QString::fromStdString(where)), -1);
  TEcho echo;
  SettingsWindow()->MidiEchoChanged(&echo);
  Play();
  MainWindow()->SurfacePress(400, 300);
  MainWindow()->SurfaceRelease(400, 300);
  auto count = [&inbox] {
    std::lock_guard<std::mutex> hold(inbox.Lock);
    return inbox.Got.size();
  };
  // The mouse ends its last note before a new one: the echo's ops and the
  // target's messages are the same, one for one.
  ASSERT_TRUE(testwait::WaitFor([&] { return count() >= echo.Ops.size(); }, 20))
      << "the target got " << count() << " messages for " << echo.Ops.size() << " notes";
  std::lock_guard<std::mutex> hold(inbox.Lock);
  ASSERT_EQ(inbox.Got.size(), echo.Ops.size());
  int starts = 0;
  for (std::size_t i = 0; i < echo.Ops.size(); ++i) {
    const TEcho::TOp& op = echo.Ops[i];
    const TRead& got = inbox.Got[i];
    if (op.Kind == 'n') {
      ++starts;
      EXPECT_EQ(got.Path, "/harmoven/note/start");
      ASSERT_EQ(got.Tags, "iff");
      EXPECT_EQ(static_cast<float>(got.Args[1].D), op.F);
      EXPECT_EQ(static_cast<float>(got.Args[2].D), op.V);
    } else {
      ASSERT_EQ(op.Kind, 'o');
      EXPECT_EQ(got.Path, "/harmoven/note/end");
      ASSERT_EQ(got.Tags, "i");
    }
    EXPECT_EQ(got.Args[0].I, op.Id);
  }
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(echo.Ops.back().Kind, 'o');
}

TEST_F(OscTest, TheSettingsWindowsChoiceIsKept) {
  // Kept where the tests keep it, never in the player's own settings.
  QStandardPaths::setTestModeEnabled(true);
  QCoreApplication::setOrganizationName(QStringLiteral("harmoven-test"));
  QCoreApplication::setApplicationName(QStringLiteral("harmoven-synth-osc"));
  QSettings().clear();
  // The window's controls: a port taken by another program is said, and
  // the choice stays for the next start.
  platform::TUdpSocket squatter;
  ASSERT_TRUE(squatter.Open("127.0.0.1", 0, nullptr).Ok());
  SettingsWindow()->OscPortBox->setValue(squatter.Port());
  SettingsWindow()->OscWhereList->setCurrentIndex(1);
  SettingsWindow()->OscTargetEdit->setText(QStringLiteral("127.0.0.1:9"));
  SettingsWindow()->OscEdited();
  EXPECT_EQ(Program->OscChoice(), (settings::TOscChoice{squatter.Port(), true, "127.0.0.1:9"}));
  EXPECT_EQ(Program->Osc().ListeningPort(), 0);
  EXPECT_NE(SettingsWindow()->OscStateLabel->text().indexOf(QStringLiteral("in use")), -1)
      << SettingsWindow()->OscStateLabel->text().toStdString();
  // A free port on the local network: this computer reaches it too.
  const int port = FreePort();
  SettingsWindow()->OscPortBox->setValue(port);
  SettingsWindow()->OscEdited();
  ASSERT_EQ(Program->Osc().ListeningPort(), port);
  Program->Session().Save();
  Restart();
  Program->Session().Restore(false);
  EXPECT_EQ(Program->OscChoice(), (settings::TOscChoice{port, true, "127.0.0.1:9"}));
  EXPECT_EQ(SettingsWindow()->OscPortBox->value(), port);
  EXPECT_EQ(SettingsWindow()->OscWhereList->currentIndex(), 1);
  EXPECT_EQ(SettingsWindow()->OscTargetEdit->text(), QStringLiteral("127.0.0.1:9"));
  ASSERT_EQ(Program->Osc().ListeningPort(), port);
  platform::TUdpAddress to;
  ASSERT_TRUE(platform::ResolveUdp("127.0.0.1", port, to).Ok());
  const TBytes on = Message("/harmoven/note/on", {I(72), F(1)});
  ASSERT_TRUE(FSender.SendTo(to, on.data(), on.size()).Ok());
  ASSERT_TRUE(testwait::WaitFor([] { return SoundingVoice(osc::OscNoteIdBase + 72) != nullptr; }, 20))
      << "the restored port does not play";
  QSettings().clear();
  QFile::remove(QSettings().fileName());
}

}  // namespace
