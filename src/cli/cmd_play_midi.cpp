// harmoven-cli play INSTRUMENT --midi: a MIDI sound module. Plays what a MIDI
// input sends through the engine to the sound device, for a number of
// seconds or until SIGINT/SIGTERM, and records it on request. Without a
// sound device it still plays, silently, at the device's pace, so that a
// recording is made on a machine with no sound.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/audio_stream.h"
#include "cli/commands.h"
#include "cli/score.h"
#include "engine/engine.h"
#include "engine/note_sink.h"
#include "instrument/instrument_file.h"
#include "midi/midi_input.h"
#include "platform/midi_port.h"
#include "platform/rtaudio_device.h"
#include "platform/sound_output.h"
#include "platform/thread.h"
#include "platform/virtual_audio_device.h"
#include "settings/settings_store.h"

// Reads the command line, makes an engine with its instrument, opens a MIDI port and runs a sound
// stream until time is up or a signal comes. Bytes arriving at the port go through TListener to
// the MIDI input, which plays them on the engine as notes, while the stream takes its sound from
// that same engine. The port opens before the recording starts, and the recording before the
// stream; at the end the port closes first and the stream stops last.
int RunPlayMidi(const std::vector<std::string>& args);

namespace {

// The handler only sets this flag, which is all a signal handler may safely do here; the waiting
// loop sees it and the closing work runs in ordinary code.
volatile std::sig_atomic_t StopRequested = 0;
void RequestStop(int) { StopRequested = 1; }

// Carries the input through the port's plain function pointer and void*, so it must live as long
// as the port is open.
struct TListener {
  midi::TMidiInput* Input;
  static void Bytes(const uint8_t* B, std::size_t N, void* Self) { static_cast<TListener*>(Self)->Input->Feed(B, N); }
};

}  // namespace

int RunPlayMidi(const std::vector<std::string>& args) {
  std::vector<std::string> plain;
  bool midiGiven = false;
  std::string port, portCandidate;
  std::string record;
  double seconds = -1.0;
  platform::TMidiApi api = platform::TMidiApi::Default;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Steps i past the value so that the loop doesn't read it again as an argument; null when the
    // command line ends first.
    auto value = [&](const char* what) -> const std::string* {
      if (i + 1 >= args.size()) return nullptr;
      (void)what;
      return &args[++i];
    };
    if (a == "--midi") {
      midiGiven = true;
      // The port is optional: the word after --midi is one unless it is an
      // option, or the only word that could be the instrument.
      if (i + 1 < args.size() && (args[i + 1].empty() || args[i + 1][0] != '-')) portCandidate = args[++i];
    } else if (a == "--api") {
      const std::string* v = value("--api");
      if (!v) return cli::Usage("--api needs jack, alsa or pulse");
      if (*v == "jack") api = platform::TMidiApi::Jack;
      // PulseAudio carries no MIDI: its MIDI comes from the ALSA sequencer.
      else if (*v == "alsa" || *v == "pulse") api = platform::TMidiApi::Alsa;
      else return cli::Usage("--api needs jack, alsa or pulse, not '" + *v + "'");
    } else if (a == "--seconds") {
      const std::string* v = value("--seconds");
      char* end = nullptr;
      // strtod sets errno only on failure, so an old value must be cleared. "5s" is refused
      // because end stops at the 's', "1e999" because it overflows. The test of v comes first,
      // since without a value end is still null.
      errno = 0;
      if (v) seconds = std::strtod(v->c_str(), &end);
      if (!v || v->empty() || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds <= 0.0)
        return cli::Usage("--seconds needs a number of seconds above 0");
    } else if (a == "--record") {
      const std::string* v = value("--record");
      if (!v || v->empty()) return cli::Usage("--record needs a file name");
      record = *v;
    } else if (!a.empty() && a[0] == '-') {
      return cli::Usage("'play' does not know the option '" + a + "'");
    } else {
      plain.push_back(a);
    }
  }
  if (!midiGiven) return cli::Usage("'play' needs --midi [PORT] to know what to play");
  // Decided only now, as the instrument may follow the port: "--midi keys sine" gives port "keys"
  // and instrument "sine", while "--midi sine" alone gives instrument "sine" and an empty port.
  if (plain.empty() && !portCandidate.empty()) {
    plain.push_back(portCandidate);
  } else {
    port = portCandidate;
  }
  if (plain.size() != 1) return cli::Usage("'play' needs one INSTRUMENT (an instrument file, or 'sine')");

  if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
  settings::TSettings settings;
  auto engine = std::make_unique<waves::TEngine>();
  instrument::FollowSettings(*engine, settings);
  if (const int status = cli::LoadInstrument(plain[0], *engine, settings); status != 0) return status;
  engine->SetThreadCount(platform::RenderThreadCount());

  // Each of these holds on to the one before, so the order of declaration matters: on any return
  // the port is destroyed before the listener, input and engine it feeds.
  waves::TEngineNotes notes(*engine);
  midi::TMidiInput input(notes);
  TListener listener{&input};
  platform::TMidiIn port_in;
  if (const platform::TStatus opened = port_in.Open(api, port, &TListener::Bytes, &listener); !opened)
    return cli::Fail(opened.Reason(), 1);

  // The output choice is left at its defaults: --api picks only the MIDI system here.
  audio::TAudioStream stream(*engine, [](const std::vector<std::string>& Failed) {
    return std::make_unique<platform::TSoundOutput>(platform::TOutputChoice{}, Failed);
  });
  if (!record.empty()) {
    if (const platform::TStatus started = stream.Recording().Start(record); !started)
      return cli::Fail(started.Reason(), 1);
  }
  bool silent = false;
  if (!stream.Start(true)) {
    // No sound device: play on one that keeps the pace of a real one, so a
    // recording is still made.
    stream.Stop();
    // The new factory must be in place before the second Start, which makes its device from it.
    stream.SetDeviceFactory([](const std::vector<std::string>&) {
      platform::TVirtualAudioDevice::TOptions options;
      options.Pacing = platform::TVirtualAudioDevice::TPacing::RealTime;
      options.KeepPlayed = false;
      return std::make_unique<platform::TVirtualAudioDevice>(options);
    });
    silent = true;
    if (const platform::TStatus started = stream.Start(true); !started)
      return cli::Fail("the sound could not be started: " + started.Reason(), 1);
  }

  std::printf("playing MIDI from %s%s\n", port_in.PortName().c_str(), silent ? " (no sound device: silent)" : "");
  std::fflush(stdout);

  // Installed only once the sound runs; a signal before this has its earlier effect.
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  struct sigaction oldInt {}, oldTerm {};
  sigaction(SIGINT, &action, &oldInt);
  sigaction(SIGTERM, &action, &oldTerm);
  const auto start = std::chrono::steady_clock::now();
  while (!StopRequested) {
    // Without --seconds the value stays -1 and only a signal ends the loop. The clock is read
    // about every 10 ms, so a run may last slightly longer than asked.
    if (seconds > 0.0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (const std::string told = stream.Watch(); !told.empty()) std::fprintf(stderr, "harmoven-cli: %s\n", told.c_str());
  }
  const bool heard = stream.PulledFrames() > 0;
  // From here a second signal acts as it did before the run, so a slow closing can still be
  // interrupted.
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);

  port_in.Close();
  int status = 0;
  const uint64_t bytes = stream.Recording().Wave().RecordedBytes();
  if (!record.empty()) {
    if (const platform::TStatus stopped = stream.Recording().Stop(); !stopped) status = cli::Fail(stopped.Reason(), 1);
  }
  stream.Stop();
  if (!heard) status = cli::Fail("no sound was played: no sound system asked for sound", 1);
  // A block is 1024 samples of 2 bytes: 96256 bytes print as 47 blocks and, at 48000 samples a
  // second, 1.003 s.
  if (status == 0 && !record.empty())
    std::printf("%s: %u blocks, %.3f s\n", record.c_str(), static_cast<unsigned>(bytes / 2048u),
                static_cast<double>(bytes) / 2.0 / waves::SampleRate);
  return status;
}
