// The program's windows with MIDI through a private JACK server: the
// settings window offers a controller's port, plays from it, remembers it
// for the next start, and the surface's notes reach a synthesizer's port;
// the controller's keys play the chosen tuning.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QSettings>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <cmath>
#include <map>

#include "../gui/gui_fixture.h"
#include "engine/engine.h"
#include "jack_server.h"
#include "midi/midi_input.h"
#include "tuning/tuning_settings.h"

namespace {

using namespace guitest;

const auto* const JackEnv = ::testing::AddGlobalTestEnvironment(new TJackServer);

int VoiceState(int32_t Id) {
  for (int v = 0; v < waves::VoiceCount; ++v)
    if (Engine().Voice(v).Id == Id && Engine().Voice(v).State != waves::vsFree)
      return Engine().Voice(v).State;
  return waves::vsFree;
}

// The slot a note plays, -1 when no voice holds it.
int SlotOf(int32_t Id) {
  for (int v = 0; v < waves::VoiceCount; ++v)
    if (Engine().Voice(v).Id == Id && Engine().Voice(v).State != waves::vsFree) return Engine().Voice(v).Slot;
  return -1;
}

// Lets the stepped device play until Done, or gives up.
bool PlayUntil(platform::TVirtualAudioDevice& Device, const std::function<bool()>& Done) {
  return WaitFor(
      [&] {
        Device.Step();
        QApplication::processEvents();
        return Done();
      },
      30.0);
}

TEST(MidiWindows, ControllerChosenPlaysAndIsRememberedSurfacePlaysASynthesizer) {
  REQUIRE_JACK();
  RtMidiOut keys(RtMidi::UNIX_JACK, "test-keys");
  keys.openVirtualPort("keys");
  TListener synth;
  synth.In.openVirtualPort("synth");
  synth.Connect("");
  platform::TVirtualAudioDevice::TOptions options;
  std::shared_ptr<platform::TVirtualAudioDevice> device;
  auto program = MakeProgram(&options, &device);
  Program = program.get();
  QComboBox* inputs = SettingsWindow()->InputList;
  const int at = inputs->findText("MIDI: test-keys:keys");
  ASSERT_GE(at, 0);
  inputs->setCurrentIndex(at);
  SettingsWindow()->InputChosen();
  EXPECT_EQ(SettingsWindow()->StatusBar->SimpleText(), "Playing from MIDI: test-keys:keys");
  MainWindow()->Play();
  std::vector<uint8_t> on{0x90, 69, 127};
  keys.sendMessage(&on);
  const int32_t a4 = midi::MidiNoteId(0, 69);
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(PlayUntil(*device, [&] { return VoiceState(a4) != waves::vsFree; }))
      << "waited 30 s for the controller's note to sound";

  // The surface also plays the synthesizer's port, one MPE channel a note.
  const int out = SettingsWindow()->MidiOutputList->findText("test-listener:synth");
  ASSERT_GE(out, 1);
  SettingsWindow()->MidiOutputList->setCurrentIndex(out);
  SettingsWindow()->MidiOutputChosen();
  ASSERT_NE(Program->NoteEcho(), nullptr);
  MainWindow()->SurfacePress(650, 368);
  MainWindow()->SurfaceRelease(650, 368);
  EXPECT_TRUE(WaitFor(
      [&] {
        int ons = 0, offs = 0;
        for (const auto& m : synth.Messages()) {
          ons += m.size() == 3 && m[0] == 0x91 && m[2] > 0;
          offs += m.size() == 3 && m[0] == 0x81;
        }
        return ons == 1 && offs == 1;
      },
      30.0))
      << "waited 30 s for the surface's note on and off at the synthesizer's port";
  MainWindow()->Pause();
  program.reset();

  // The next start opens both again.
  QSettings memory(QStringLiteral("Brelvik"), QStringLiteral("Harmoven Synth"));
  EXPECT_EQ(memory.value("midi/input").toString(), "test-keys:keys");
  EXPECT_EQ(memory.value("midi/output").toString(), "test-listener:synth");
  program = MakeProgram(&options, &device);
  Program = program.get();
  EXPECT_EQ(SettingsWindow()->InputList->currentText(), "MIDI: test-keys:keys");
  EXPECT_EQ(SettingsWindow()->MidiOutputList->currentText(), "test-listener:synth");
  EXPECT_NE(Program->NoteEcho(), nullptr);
  // Back to the mouse: the controller no longer plays, and that is remembered.
  SettingsWindow()->InputList->setCurrentIndex(0);
  SettingsWindow()->InputChosen();
  EXPECT_EQ(QSettings(QStringLiteral("Brelvik"), QStringLiteral("Harmoven Synth")).value("midi/input").toString(), "");
  program.reset();
  Program = nullptr;
}

// A controller's keys play the tuning the settings choose: the scale's
// degrees key by key from the root, and the keys of old again with the
// chromatic scale.
TEST(MidiWindows, AControllersKeysPlayTheTuning) {
  REQUIRE_JACK();
  RtMidiOut keys(RtMidi::UNIX_JACK, "tuned-keys");
  keys.openVirtualPort("keys");
  platform::TVirtualAudioDevice::TOptions options;
  std::shared_ptr<platform::TVirtualAudioDevice> device;
  auto program = MakeProgram(&options, &device);
  Program = program.get();
  QTemporaryDir dir;
  const QString scale = dir.filePath("19-equal.scl");
  {
    QFile f(scale);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("19 equal steps to the octave\n19\n");
    for (int k = 1; k <= 19; ++k) f.write(QByteArray::number(1200.0 * k / 19, 'f', 9) + "\n");
  }
  tuning::TReadError error;
  ASSERT_TRUE(Program->Tuning().SetScaleFile(scale.toStdString(), error)) << error.Text();
  const int at = SettingsWindow()->InputList->findText("MIDI: tuned-keys:keys");
  ASSERT_GE(at, 0);
  SettingsWindow()->InputList->setCurrentIndex(at);
  SettingsWindow()->InputChosen();
  MainWindow()->Play();
  ASSERT_NE(device, nullptr);
  const double c4 = 440.0 * std::pow(2.0, -9.0 / 12.0);
  struct {
    int Key;
    double Hz;
  } const played[] = {{60, c4}, {61, c4 * std::pow(2.0, 1.0 / 19.0)}, {79, 2.0 * c4}, {55, c4 * std::pow(2.0, -5.0 / 19.0)}};
  for (const auto& p : played) {
    std::vector<uint8_t> on{0x90, static_cast<uint8_t>(p.Key), 127};
    keys.sendMessage(&on);
    const int32_t id = midi::MidiNoteId(0, p.Key);
    EXPECT_TRUE(PlayUntil(*device, [&] { return VoiceState(id) != waves::vsFree; }))
        << "waited 30 s for key " << p.Key;
    EXPECT_EQ(SlotOf(id), waves::NearestSlot(p.Hz)) << p.Key;
  }
  ASSERT_TRUE(Program->Tuning().SetBuiltinScale("chromatic"));
  std::vector<uint8_t> d4{0x90, 62, 127};
  keys.sendMessage(&d4);
  const int32_t id = midi::MidiNoteId(0, 62);
  EXPECT_TRUE(PlayUntil(*device, [&] { return VoiceState(id) != waves::vsFree; })) << "waited 30 s for D4";
  EXPECT_EQ(SlotOf(id), waves::NearestSlot(293.6648f));
  MainWindow()->Pause();
  program.reset();
  Program = nullptr;
}

// The settings window says what became of the JACK server: the sound
// system list marks JACK's line, and the MIDI output list says it in a line
// that cannot be picked.
TEST(MidiWindows, TheSettingsWindowSaysWhatBecameOfTheJackServer) {
  REQUIRE_JACK();
  const std::map<platform::TServerState, QString> marks = {
      {platform::TServerState::Absent, " (no server running)"},
      {platform::TServerState::Slow, " (server not answering)"},
      {platform::TServerState::Refused, " (server refuses connections)"},
      {platform::TServerState::Running, ""},
  };
  for (const TSceneCase& c : JackScenes()) {
    // A server that never answers is told as the stopped one is.
    if (c.Scene == TScene::NeverAnswers) continue;
    SCOPED_TRACE(c.What);
    TSetScene scene(c.Scene);
    platform::TVirtualAudioDevice::TOptions options;
    app::TProgramOptions more;
    more.MidiApi = platform::TMidiApi::Jack;
    auto program = MakeProgram(&options, nullptr, more);
    Program = program.get();
    QComboBox* apis = SettingsWindow()->ApiList;
    const int jack = apis->findData(QStringLiteral("jack"));
    ASSERT_GE(jack, 0);
    EXPECT_EQ(apis->itemText(jack), "Jack" + marks.at(c.Server));
    QComboBox* outputs = SettingsWindow()->MidiOutputList;
    auto* items = qobject_cast<QStandardItemModel*>(outputs->model());
    ASSERT_NE(items, nullptr);
    const int last = outputs->count() - 1;
    if (c.Server == platform::TServerState::Running) {
      for (int i = 0; i < outputs->count(); ++i)
        EXPECT_TRUE(items->item(i)->isEnabled()) << outputs->itemText(i).toStdString() << " cannot be picked";
    } else {
      EXPECT_EQ(outputs->itemText(last), QString::fromStdString(c.Says));
      EXPECT_FALSE(items->item(last)->isEnabled()) << "the line can be picked";
    }
    program.reset();
    Program = nullptr;
  }
}

// The program's own ports are never offered to play from or to, whatever
// their clients are called: on its own the output's client is a second of
// the program's name, which JACK numbers; under a session manager both are
// named by the client id.
TEST(MidiWindows, TheProgramsOwnPortsAreNotOffered) {
  REQUIRE_JACK();
  const std::string pid = std::to_string(getpid());
  // Names of this process's own: JACK keeps a client's socket under its
  // name whichever server it talks to.
  RtMidiOut keys(RtMidi::UNIX_JACK, "own-keys-" + pid);
  keys.openVirtualPort("keys");
  TListener synth("own-synth-" + pid);
  synth.In.openVirtualPort("synth");
  synth.Connect("");
  RtMidiIn look(RtMidi::UNIX_JACK, "own-look-" + pid);
  const QString keysPort = QString::fromStdString("own-keys-" + pid + ":keys");
  const QString synthPort = QString::fromStdString("own-synth-" + pid + ":synth");
  struct TCase {
    std::string SessionId, In, Out;
  };
  for (const TCase& c : {TCase{"", "harmoven-synth:midi_in", "harmoven-synth-01:midi_out"},
                         TCase{"Harmoven Synth.nOWN", "Harmoven Synth.nOWN/midi_in:midi_in",
                               "Harmoven Synth.nOWN/midi_out:midi_out"}}) {
    SCOPED_TRACE("session id \"" + c.SessionId + "\"");
    platform::TVirtualAudioDevice::TOptions options;
    app::TProgramOptions more;
    more.SessionId = c.SessionId;
    auto program = MakeProgram(&options, nullptr, more);
    Program = program.get();
    const int in = SettingsWindow()->InputList->findText(QStringLiteral("MIDI: ") + keysPort);
    ASSERT_GE(in, 0);
    SettingsWindow()->InputList->setCurrentIndex(in);
    SettingsWindow()->InputChosen();
    ASSERT_EQ(SettingsWindow()->StatusBar->SimpleText(), QStringLiteral("Playing from MIDI: ") + keysPort);
    const int out = SettingsWindow()->MidiOutputList->findText(synthPort);
    ASSERT_GE(out, 1);
    SettingsWindow()->MidiOutputList->setCurrentIndex(out);
    SettingsWindow()->MidiOutputChosen();
    // Both are there for other programs, as another JACK client lists them.
    auto sources = [&] {
      std::vector<std::string> names;
      for (unsigned i = 0; i < look.getPortCount(); ++i) names.push_back(look.getPortName(i));
      return names;
    };
    EXPECT_TRUE(WaitFor([&] {
      const auto names = sources();
      return std::find(names.begin(), names.end(), c.Out) != names.end();
    })) << "waited 10 s for " << c.Out;
    // The lists as the window shows them when opened.
    SettingsWindow()->show();
    EXPECT_GE(SettingsWindow()->InputList->findText(QStringLiteral("MIDI: ") + keysPort), 0);
    EXPECT_LT(SettingsWindow()->InputList->findText(QStringLiteral("MIDI: ") + QString::fromStdString(c.Out)), 0)
        << "the program's own output is offered as a controller";
    EXPECT_GE(SettingsWindow()->MidiOutputList->findText(synthPort), 1);
    EXPECT_LT(SettingsWindow()->MidiOutputList->findText(QString::fromStdString(c.In)), 0)
        << "the program's own input is offered as a synthesizer";
    SettingsWindow()->hide();
    program.reset();
    Program = nullptr;
  }
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;  // QSettings and the documents folder go here
  qputenv("HOME", home.path().toLocal8Bit());
  qunsetenv("XDG_CONFIG_HOME");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
