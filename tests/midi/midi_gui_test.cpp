// The program's windows with MIDI through a private JACK server: the
// settings window offers a controller's port, plays from it, remembers it
// for the next start, and the surface's notes reach a synthesizer's port.
#include <QApplication>
#include <QComboBox>
#include <QSettings>
#include <QTemporaryDir>

#include "engine/engine.h"
#include "jack_server.h"
#include "mainwindow/form_harmoven_synth.h"
#include "mainwindow/program.h"
#include "mainwindow/widgets.h"
#include "midi/midi_input.h"
#include "platform/virtual_audio_device.h"
#include "settings/form_settings.h"
#include "settings/settings_store.h"

namespace {

const auto* const JackEnv = ::testing::AddGlobalTestEnvironment(new TJackServer);

int VoiceState(int32_t Id) {
  for (int v = 0; v < waves::VoiceCount; ++v)
    if (ProgramEngine().Voice(v).Id == Id && ProgramEngine().Voice(v).State != waves::vsFree)
      return ProgramEngine().Voice(v).State;
  return waves::vsFree;
}

// Lets the stepped device play until Done, or gives up.
bool PlayUntil(platform::TVirtualAudioDevice& Device, const std::function<bool()>& Done) {
  return WaitFor([&] {
    Device.Step();
    QApplication::processEvents();
    return Done();
  });
}

TEST(MidiWindows, ControllerChosenPlaysAndIsRememberedSurfacePlaysASynthesizer) {
  REQUIRE_JACK();
  RtMidiOut keys(RtMidi::UNIX_JACK, "test-keys");
  keys.openVirtualPort("keys");
  TListener synth;
  synth.In.openVirtualPort("synth");
  synth.Connect("");
  auto device = std::make_shared<platform::TVirtualAudioDevice>();
  platform::SetAudioDeviceFactory([device] { return device; });

  CreateForms();
  QComboBox* inputs = FormSettings->ComboBoxInput;
  const int at = inputs->findText("MIDI: test-keys:keys");
  ASSERT_GE(at, 0);
  inputs->setCurrentIndex(at);
  FormSettings->ComboBoxInputChange();
  EXPECT_EQ(FormSettings->StatusBar1->SimpleText(), "Playing from MIDI: test-keys:keys");
  FormHarmovenSynth->btnPlayClick();
  std::vector<uint8_t> on{0x90, 69, 127};
  keys.sendMessage(&on);
  const int32_t a4 = midi::MidiNoteId(0, 69);
  EXPECT_TRUE(PlayUntil(*device, [&] { return VoiceState(a4) != waves::vsFree; }))
      << "waited 10 s for the controller's note to sound";

  // The surface also plays the synthesizer's port, one MPE channel a note.
  const int out = FormSettings->ComboBoxMidiOutput->findText("test-listener:synth");
  ASSERT_GE(out, 1);
  FormSettings->ComboBoxMidiOutput->setCurrentIndex(out);
  FormSettings->ComboBoxMidiOutputChange();
  ASSERT_NE(FormHarmovenSynth->NoteEcho, nullptr);
  FormHarmovenSynth->FormMouseDown(650, 368);
  FormHarmovenSynth->FormMouseUp(650, 368);
  EXPECT_TRUE(WaitFor([&] {
    int ons = 0, offs = 0;
    for (const auto& m : synth.Messages()) {
      ons += m.size() == 3 && m[0] == 0x91 && m[2] > 0;
      offs += m.size() == 3 && m[0] == 0x81;
    }
    return ons == 1 && offs == 1;
  })) << "waited 10 s for the surface's note on and off at the synthesizer's port";
  FormHarmovenSynth->btnPauseClick();
  DestroyForms();

  // The next start opens both again.
  QSettings memory(QStringLiteral("Brelvik"), QStringLiteral("Harmoven Synth"));
  EXPECT_EQ(memory.value("midi/input").toString(), "test-keys:keys");
  EXPECT_EQ(memory.value("midi/output").toString(), "test-listener:synth");
  CreateForms();
  EXPECT_EQ(FormSettings->ComboBoxInput->currentText(), "MIDI: test-keys:keys");
  EXPECT_EQ(FormSettings->ComboBoxMidiOutput->currentText(), "test-listener:synth");
  EXPECT_NE(FormHarmovenSynth->NoteEcho, nullptr);
  // Back to the mouse: the controller no longer plays, and that is remembered.
  FormSettings->ComboBoxInput->setCurrentIndex(0);
  FormSettings->ComboBoxInputChange();
  EXPECT_EQ(QSettings(QStringLiteral("Brelvik"), QStringLiteral("Harmoven Synth")).value("midi/input").toString(), "");
  DestroyForms();
  platform::SetAudioDeviceFactory({});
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
