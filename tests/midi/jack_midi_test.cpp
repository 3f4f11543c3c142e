// MIDI through a real JACK server (dummy driver, a private one per test
// process): the program's input and output ports as another JACK client sees
// them, what the engine plays from a controller's messages, what the surface's
// notes send, and harmoven-cli play as a script would run it.
#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "midi/midi_control.h"
#include "midi/midi_input.h"
#include "midi/mpe_output.h"
#include "platform/midi_port.h"
#include "jack_server.h"

namespace {

const auto* const JackEnv = ::testing::AddGlobalTestEnvironment(new TJackServer);

struct TEngineFixture : ::testing::Test {
  static void SetUpTestSuite() {
    if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
  }
  void SetUp() override {
    Engine = std::make_unique<waves::TEngine>();
    Engine->ClearSpectrum();
    Engine->SetSpectrum(waves::DefaultMainSlot, 1.0f);
    Engine->SetNoteObserver(
        [](void* self, const waves::TNoteEvent& e, uint64_t) { static_cast<TEngineFixture*>(self)->Seen.push_back(e); },
        this);
  }
  // Applies what has arrived until Count operations have been seen.
  ::testing::AssertionResult Await(std::size_t Count) {
    if (WaitFor(
            [&] {
              Engine->ApplyPendingNotes();
              return Seen.size() >= Count;
            },
            30.0))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waited 30 s for " << Count << " note operations; " << Seen.size()
                                         << " arrived";
  }
  const waves::TVoice* VoiceOf(int32_t Id) {
    for (int v = 0; v < waves::VoiceCount; ++v)
      if (Engine->Voice(v).Id == Id && Engine->Voice(v).State != waves::vsFree) return &Engine->Voice(v);
    return nullptr;
  }
  std::unique_ptr<waves::TEngine> Engine;
  std::vector<waves::TNoteEvent> Seen;
};

using JackMidiInput = TEngineFixture;

TEST_F(JackMidiInput, ControllerPlaysTheEngine) {
  REQUIRE_JACK();
  waves::TEngineNotes notes(*Engine);
  midi::TMidiInput parser(notes);
  platform::TMidiIn in;
  const platform::TStatus opened =
      in.Open(platform::TMidiApi::Jack, "",
              [](const uint8_t* b, std::size_t n, void* p) { static_cast<midi::TMidiInput*>(p)->Feed(b, n); }, &parser);
  ASSERT_TRUE(opened) << opened.Reason();
  EXPECT_EQ(in.PortName(), "harmoven-synth:midi_in");
  const std::string listed = Shell("jack_lsp -s " + TJackServer::Name + " -t -p");
  EXPECT_NE(listed.find("harmoven-synth:midi_in\n\tproperties: input,"), std::string::npos) << listed;
  EXPECT_NE(listed.find("raw midi"), std::string::npos) << listed;

  TController ctl;
  ASSERT_TRUE(ctl.Connect("harmoven-synth:midi_in"));
  const int32_t a4 = midi::MidiNoteId(0, 69);

  // Note on, rendered: a voice on A4's slot and sound in the block.
  ctl.Send({0x90, 69, 127});
  ASSERT_TRUE(Await(1));
  ASSERT_NE(VoiceOf(a4), nullptr);
  EXPECT_EQ(VoiceOf(a4)->Slot, waves::NearestSlot(440.0f));
  Engine->RenderVoiceBlock();
  int peak = 0;
  for (int i = 0; i < waves::BlockSamples; ++i) peak = std::max(peak, std::abs(int(Engine->OutputSample(i))));
  EXPECT_GT(peak, 1000);

  // Bend up two semitones, then pressure: the same voice moves.
  ctl.Send({0xE0, 0x7F, 0x7F});
  ASSERT_TRUE(Await(2));
  EXPECT_EQ(VoiceOf(a4)->Slot, waves::NearestSlot(493.88f));
  ctl.Send({0x90, 60, 64});
  ctl.Send({0xA0, 60, 127});
  ASSERT_TRUE(Await(4));
  EXPECT_EQ(Seen[3].Kind, waves::TNoteEvent::Move);
  EXPECT_EQ(Seen[3].Id, midi::MidiNoteId(0, 60));
  EXPECT_GT(Seen[3].Amplitude, Seen[2].Amplitude * 1.9f);

  // Sustain holds both through their note-offs; lifting it releases them.
  ctl.Send({0xB0, 64, 127});
  ctl.Send({0x80, 69, 0});
  ctl.Send({0x80, 60, 0});
  ctl.Send({0x90, 72, 100});  // one more, as the marker that the offs have come
  ASSERT_TRUE(Await(5));
  EXPECT_NE(VoiceOf(a4)->State, waves::vsRelease);
  ctl.Send({0xB0, 64, 0});
  ASSERT_TRUE(Await(7));
  EXPECT_EQ(VoiceOf(a4)->State, waves::vsRelease);
  EXPECT_EQ(VoiceOf(midi::MidiNoteId(0, 60))->State, waves::vsRelease);
  ctl.Send({0xB0, 123, 0});
  ASSERT_TRUE(Await(8));
  EXPECT_EQ(VoiceOf(midi::MidiNoteId(0, 72))->State, waves::vsRelease);

  // MPE: the configuration message, then two fingers bending on their own.
  ctl.Send({0xB0, 101, 0});
  ctl.Send({0xB0, 100, 6});
  ctl.Send({0xB0, 6, 15});
  ctl.Send({0x91, 60, 127});
  ctl.Send({0x92, 64, 127});
  ctl.Send({0xE1, 0x7F, 0x7F});  // +48 on channel 2 only
  ctl.Send({0xD2, 64});          // finger two softer
  ASSERT_TRUE(Await(12));
  EXPECT_EQ(VoiceOf(midi::MidiNoteId(1, 60))->Slot, waves::NearestSlot(261.63f * 16.0f));
  EXPECT_EQ(VoiceOf(midi::MidiNoteId(2, 64))->Slot, waves::NearestSlot(329.63f));
  EXPECT_NEAR(Seen[11].Amplitude, Engine->MasterGain() * midi::VelocityVolume(64), 1e-6f);
  EXPECT_EQ(parser.SoundingNotes(), 2);

  in.Close();
  EXPECT_EQ(Engine->NoteQueueOverflows(), 0u);
}

TEST(JackMidiOutput, SurfaceNotesReachAnotherSynthesizerAsMpe) {
  REQUIRE_JACK();
  platform::TMidiOut port;
  const platform::TStatus opened = port.Open(platform::TMidiApi::Jack, "");
  ASSERT_TRUE(opened) << opened.Reason();
  EXPECT_EQ(port.PortName(), "harmoven-synth:midi_out");
  TListener synth;
  ASSERT_TRUE(synth.Connect("harmoven-synth:midi_out"));
  {
    midi::TMpeOutput out([&](const uint8_t* b, std::size_t n) { port.Send(b, n); });
    out.NoteOn(1, 440.0f, 1.0f);   // mouse
    out.NoteOn(2, 300.0f, 0.25f);  // a second finger
    out.NoteMove(1, 466.16f, 0.5f);
    out.NoteOff(2);
  }
  // The output's end lets go of the mouse note (channel 2, A4).
  ASSERT_TRUE(synth.Hears({0x81, 69, 64}));
  // Played into our own parser, what came out is what the surface played.
  struct TLog final : waves::TNoteSink {
    std::vector<std::pair<char, float>> Ops;
    void NoteOn(int32_t, float F, float) override { Ops.push_back({'n', F}); }
    void NoteMove(int32_t, float F, float) override { Ops.push_back({'m', F}); }
    void NoteOff(int32_t) override { Ops.push_back({'f', 0}); }
    void ReleaseAll() override {}
  } log;
  midi::TMidiInput in(log);
  for (const auto& m : synth.Messages()) in.Feed(m.data(), m.size());
  EXPECT_EQ(in.MpeMembers(), 15);
  ASSERT_GE(log.Ops.size(), 4u);
  EXPECT_EQ(log.Ops[0].first, 'n');
  EXPECT_NEAR(log.Ops[0].second, 440.0f, 0.2f);
  EXPECT_EQ(log.Ops[1].first, 'n');
  EXPECT_NEAR(log.Ops[1].second, 300.0f, 0.2f);
  bool moved = false;
  for (const auto& op : log.Ops) moved |= op.first == 'm' && std::abs(op.second - 466.16f) < 0.2f;
  EXPECT_TRUE(moved);
  EXPECT_EQ(in.SoundingNotes(), 0);  // the output's end released the mouse note
}

// The program's MIDI as the settings window uses it: ports of other
// programs chosen by name, the input closed with its notes let go, the
// output repeating the surface's notes, and a port that is not there.
TEST_F(JackMidiInput, ProgramConnectsToChosenPorts) {
  REQUIRE_JACK();
  RtMidiOut keys(RtMidi::UNIX_JACK, "test-keys");
  keys.openVirtualPort("keys");
  TListener synth;
  synth.In.openVirtualPort("synth");
  synth.Connect("");

  waves::TEngineNotes notes(*Engine);
  midi::TMidiControl control(notes, platform::TMidiApi::Jack);
  const auto inputs = control.InputPorts();
  ASSERT_NE(std::find(inputs.begin(), inputs.end(), "test-keys:keys"), inputs.end());
  const platform::TStatus missing = control.OpenInput("no-such-keyboard");
  EXPECT_FALSE(missing);
  EXPECT_NE(missing.Reason().find("no-such-keyboard"), std::string::npos);
  EXPECT_FALSE(control.InputOpen());
  const platform::TStatus opened = control.OpenInput("test-keys:keys");
  ASSERT_TRUE(opened) << opened.Reason();
  std::vector<uint8_t> on{0x90, 69, 100};
  keys.sendMessage(&on);
  ASSERT_TRUE(Await(1));
  ASSERT_NE(VoiceOf(midi::MidiNoteId(0, 69)), nullptr);
  // Another input chosen: the held note does not hang on.
  control.CloseInput();
  ASSERT_TRUE(Await(2));
  EXPECT_EQ(VoiceOf(midi::MidiNoteId(0, 69))->State, waves::vsRelease);

  EXPECT_EQ(control.Echo(), nullptr);
  const platform::TStatus output = control.OpenOutput("test-listener:synth");
  ASSERT_TRUE(output) << output.Reason();
  ASSERT_NE(control.Echo(), nullptr);
  control.Echo()->NoteOn(5, 261.63f, 1.0f);
  ASSERT_TRUE(synth.Hears({0x91, 60, 127}));
  control.CloseOutput();
  EXPECT_EQ(control.Echo(), nullptr);
  ASSERT_TRUE(synth.Hears({0x81, 60, 64}));
}

TEST(AlsaMidi, SequencerPorts) {
  if (!std::filesystem::exists("/dev/snd/seq"))
    GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq is missing)";
  platform::TMidiIn in;
  const platform::TStatus opened = in.Open(platform::TMidiApi::Alsa, "", [](const uint8_t*, std::size_t, void*) {}, nullptr);
  EXPECT_TRUE(opened) << opened.Reason();
}

// A recording as the recorder writes it, complete or still growing.
struct TWav {
  bool Complete = false;  // the header counts every byte
  std::vector<int16_t> Samples;
};
TWav ReadWav(const std::string& Path) {
  TWav w;
  std::ifstream f(Path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.size() < 44) return w;
  uint32_t riff, data;
  std::memcpy(&riff, &bytes[4], 4);
  std::memcpy(&data, &bytes[40], 4);
  w.Complete = riff == bytes.size() - 8 && data == bytes.size() - 44;
  w.Samples.resize((bytes.size() - 44) / 2);
  std::memcpy(w.Samples.data(), &bytes[44], w.Samples.size() * 2);
  return w;
}

// The first and last loud sample (a note sounding), -1 when none is.
struct TLoud {
  long First = -1, Last = -1;
};
TLoud Loud(const std::vector<int16_t>& Samples) {
  TLoud l;
  for (std::size_t i = 0; i < Samples.size(); ++i)
    if (std::abs(Samples[i]) > 1000) {
      if (l.First < 0) l.First = static_cast<long>(i);
      l.Last = static_cast<long>(i);
    }
  return l;
}

// A program the case started, killed should the case end before it does.
struct TChild {
  pid_t Pid = -1;
  ~TChild() {
    if (Pid <= 0) return;
    kill(Pid, SIGKILL);
    testwait::Reap(Pid, 10.0, "the program after SIGKILL");
  }
};

TEST(CliPlayMidi, PlaysAndRecordsUntilTerminated) {
  REQUIRE_JACK();
  const std::string wav = testing::TempDir() + "/midi-play-" + std::to_string(getpid()) + ".wav";
  const std::string out = wav + ".out";
  TChild play{testwait::Spawn({HARMOVEN_CLI, "play", "sine", "--midi", "--api", "jack", "--record", wav}, out)};
  ASSERT_GT(play.Pid, 0);
  auto said = [&] {
    std::ifstream in(out);
    return "\nThe program said: " + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  TController ctl;
  ASSERT_TRUE(WaitFor([&] { return ctl.Connect("harmoven-synth:midi_in"); }, 20.0))
      << "waited 20 s for the port harmoven-synth:midi_in" << said();
  // A script connects the program by what jack_lsp lists: a MIDI input and
  // the sound as an audio output, both JACK ports.
  std::string listed;
  EXPECT_TRUE(WaitFor(
      [&] {
        listed = Shell("jack_lsp -s " + TJackServer::Name + " -t -p");
        return listed.find("Harmoven Synth:outport 0\n\tproperties: output,\n\t32 bit float mono audio") !=
               std::string::npos;
      },
      20.0))
      << listed;
  EXPECT_NE(listed.find("harmoven-synth:midi_in\n\tproperties: input,\n\t8 bit raw midi"), std::string::npos) << listed;

  // Each step waits for the recording to show what the last one did:
  // silence before the note, half a second of it, then silence again while
  // the program still plays, so the note-off and not the end stopped it.
  auto recorded = [&] { return ReadWav(wav).Samples; };
  ASSERT_TRUE(WaitFor([&] { return recorded().size() >= 12000; }, 20.0))
      << "waited 20 s for a quarter of a second of recording" << said();
  ctl.Send({0x90, 69, 127});
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto s = recorded();
        const TLoud l = Loud(s);
        return l.First >= 0 && static_cast<long>(s.size()) - l.First >= 24000;
      },
      20.0))
      << "waited 20 s for half a second of the note in the recording" << said();
  ctl.Send({0x80, 69, 0});
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto s = recorded();
        return static_cast<long>(s.size()) > Loud(s).Last + 4800;
      },
      20.0))
      << "waited 20 s for a tenth of a second of silence after the note-off" << said();
  kill(play.Pid, SIGTERM);
  const int status = testwait::Reap(play.Pid, 20.0, "harmoven-cli play after SIGTERM");
  play.Pid = -1;
  ASSERT_TRUE(WIFEXITED(status)) << said();
  EXPECT_EQ(WEXITSTATUS(status), 0) << said();

  // The whole file: the note, a stretch of A4 (440 Hz, zero crossings ~880
  // a second), between silence before and after.
  const TWav w = ReadWav(wav);
  EXPECT_TRUE(w.Complete);
  const TLoud l = Loud(w.Samples);
  ASSERT_GT(l.First, 0) << "nothing sounded, or from the first sample";
  const double seconds = double(l.Last - l.First) / 48000.0;
  EXPECT_GE(seconds, 0.5);
  int crossings = 0;
  for (long i = l.First + 1; i <= l.Last; ++i) crossings += (w.Samples[i - 1] < 0) != (w.Samples[i] < 0);
  EXPECT_NEAR(crossings / seconds / 2.0, 440.0, 15.0);
  EXPECT_LT(l.Last + 4800, static_cast<long>(w.Samples.size()));
  std::filesystem::remove(wav);
  std::filesystem::remove(out);
}

TEST(CliPlayMidi, SecondsEndItAndBadPortsAreRefused) {
  REQUIRE_JACK();
  // --seconds ends the play: without it the program would play on until a
  // signal, and the bounded run kill it and fail.
  const testwait::TRun timed =
      testwait::Run(std::string(HARMOVEN_CLI) + " play sine --midi --api jack --seconds 0.5 2>&1", 20.0);
  EXPECT_TRUE(WIFEXITED(timed.Status) && WEXITSTATUS(timed.Status) == 0) << timed.Output;
  EXPECT_NE(timed.Output.find("playing MIDI from harmoven-synth:midi_in"), std::string::npos) << timed.Output;
  const std::string bad = Shell(std::string(HARMOVEN_CLI) + " play sine --midi no-such-port --api jack --seconds 5 2>&1; echo status=$?");
  EXPECT_NE(bad.find("There is no MIDI port \"no-such-port\""), std::string::npos) << bad;
  EXPECT_NE(bad.find("status=1"), std::string::npos) << bad;
  // No JACK server by that name: said so, not a port that plays nothing.
  const std::string none = Shell("JACK_DEFAULT_SERVER=hmv-none-" + std::to_string(getpid()) + " " + HARMOVEN_CLI +
                                 " play sine --midi --api jack --seconds 5 2>&1; echo status=$?");
  EXPECT_NE(none.find("harmoven-cli: The MIDI input could not be opened"), std::string::npos) << none;
  EXPECT_EQ(none.find("playing MIDI from"), std::string::npos) << none;
  EXPECT_NE(none.find("status=1"), std::string::npos) << none;
}

// ---- Is a JACK server there? ------------------------------------------------

// The question tells a server that is not there from one that does not
// answer in time and from one that refuses, within its bound (a server that
// does not answer is given its 5 s first), and the MIDI input says which.
TEST(JackProbe, AbsentSlowAndRefusedServersAreToldApart) {
  REQUIRE_JACK();
  for (const TSceneCase& c : JackScenes()) {
    SCOPED_TRACE(c.What);
    TSetScene scene(c.Scene);
    const auto start = Clock::now();
    const platform::TServerProbe probe = platform::ProbeJackServer();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(probe.State, c.Server);
    EXPECT_EQ(platform::JackServerProblem(probe), c.Says);
    if (c.Server == platform::TServerState::Slow) {
      EXPECT_GE(took, platform::ServerAnswerSeconds - 0.01);
    }
    EXPECT_LT(took, platform::ServerAnswerSeconds + 30.0) << "the question was not bounded";

    platform::TMidiIn in;
    const platform::TStatus opened =
        in.Open(platform::TMidiApi::Jack, "", [](const uint8_t*, std::size_t, void*) {}, nullptr);
    if (c.Server == platform::TServerState::Running) {
      EXPECT_TRUE(opened) << opened.Reason();
      EXPECT_EQ(in.PortName(), "harmoven-synth:midi_in");
    } else {
      EXPECT_EQ(opened.Reason(), "The MIDI input could not be opened: " + c.Says);
      EXPECT_FALSE(in.IsOpen());
    }
  }
}

// harmoven-cli, as a script runs it, says the same for its MIDI input and
// its sound output's JACK way, and ends with status 1 instead of waiting for
// ever (the test's own process has no other sound system that plays).
TEST(CliPlayJack, SaysWhatBecameOfTheJackServer) {
  REQUIRE_JACK();
  const std::string score = testing::TempDir() + "/jack-score-" + std::to_string(getpid()) + ".txt";
  std::ofstream(score) << "0 on 1 440 0.5\n20 end\n";
  for (const TSceneCase& c : JackScenes()) {
    SCOPED_TRACE(c.What);
    TSetScene scene(c.Scene);
    const testwait::TRun midi =
        testwait::Run(std::string(HARMOVEN_CLI) + " play sine --midi --api jack --seconds 0.5 2>&1", 60.0);
    const testwait::TRun sound = testwait::Run(std::string(HARMOVEN_CLI) + " play sine " + score + " --api jack 2>&1", 60.0);
    ASSERT_TRUE(WIFEXITED(midi.Status) && WIFEXITED(sound.Status)) << midi.Output << sound.Output;
    if (c.Server == platform::TServerState::Running) {
      EXPECT_EQ(WEXITSTATUS(midi.Status), 0) << midi.Output;
      EXPECT_NE(midi.Output.find("playing MIDI from harmoven-synth:midi_in"), std::string::npos) << midi.Output;
      EXPECT_EQ(WEXITSTATUS(sound.Status), 0) << sound.Output;
    } else {
      EXPECT_EQ(WEXITSTATUS(midi.Status), 1) << midi.Output;
      EXPECT_NE(midi.Output.find("harmoven-cli: The MIDI input could not be opened: " + c.Says + "\n"), std::string::npos)
          << midi.Output;
      // Every way to play is tried, JACK's first, and each says why not.
      EXPECT_EQ(WEXITSTATUS(sound.Status), 1) << sound.Output;
      EXPECT_NE(sound.Output.find("harmoven-cli: the sound output did not open: JACK: " + c.Says + ";"),
                std::string::npos)
          << sound.Output;
    }
  }
  std::filesystem::remove(score);
}

}  // namespace
