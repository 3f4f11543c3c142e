// harmoven-cli play: plays a score in real time through the sound device, as
// a player would, and exits when it ends. In the score BLOCK is a time here:
// block k starts k x 1024 frames (21.33 ms) after the stream, whatever the
// latency setting, so a score sounds the same at every setting.
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "audio/audio_stream.h"
#include "cli/commands.h"
#include "cli/score.h"
#include "engine/engine.h"
#include "instrument/instrument_file.h"
#include "platform/rtaudio_device.h"
#include "platform/sound_output.h"
#include "platform/thread.h"
#include "settings/settings_store.h"

int RunPlayMidi(const std::vector<std::string>& args);  // cmd_play_midi.cpp

namespace {

volatile sig_atomic_t StopRequested = 0;

void OnStopSignal(int) { StopRequested = 1; }

struct TPlayOptions {
  std::string Instrument;
  std::string Score;
  audio::TLatency Latency = audio::DefaultLatency;
  platform::TOutputChoice Output;
  std::string Record;
  bool Events = false;
};

// The whole command line of `play`; on a mistake returns false with the message.
bool ParsePlayArgs(const std::vector<std::string>& args, TPlayOptions& o, std::string& error) {
  std::vector<std::string> plain;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    if (a == "--latency") {
      std::string name;
      if (!value(name)) return false;
      if (!audio::ParseLatency(name.c_str(), o.Latency)) {
        error = "--latency is standard, low or lowest, not '" + name + "'";
        return false;
      }
    } else if (a == "--api") {
      if (!value(o.Output.Api)) return false;
      bool known = false;
      std::string names;
      for (const auto& [shortName, display] : platform::OutputApis()) {
        known = known || shortName == o.Output.Api;
        names += (names.empty() ? "" : ", ") + shortName;
      }
      if (!known) {
        error = "--api '" + o.Output.Api + "' is not one of this build's sound systems (" + names + ")";
        return false;
      }
    } else if (a == "--device") {
      if (!value(o.Output.Device)) return false;
    } else if (a == "--record") {
      if (!value(o.Record)) return false;
    } else if (a == "--events") {
      o.Events = true;
    } else if (a.size() > 1 && a[0] == '-') {
      error = "'play' does not know the option '" + a + "'";
      return false;
    } else {
      plain.push_back(a);
    }
  }
  if (plain.size() != 2) {
    error = "'play' needs INSTRUMENT SCORE|TAKE.mid";
    return false;
  }
  o.Instrument = plain[0];
  o.Score = plain[1];
  return true;
}

int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Sleeps until the CLOCK_MONOTONIC time At, waking early for a stop signal,
// and watches the stream on the way as the program's timer does: what the
// watch tells goes to standard error.
void SleepUntil(int64_t At, audio::TAudioStream& Stream) {
  while (!StopRequested) {
    if (const std::string told = Stream.Watch(); !told.empty())
      std::fprintf(stderr, "harmoven-cli: %s\n", told.c_str());
    const int64_t now = MonotonicNs();
    if (now >= At) return;
    const int64_t until = std::min(At, now + 20000000);
    timespec t{static_cast<time_t>(until / 1000000000), static_cast<long>(until % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
  }
}

std::string Join(const std::vector<std::string>& Names) {
  std::string out;
  for (const std::string& n : Names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

const char* VerbOf(cli::TEventKind k) {
  switch (k) {
    case cli::TEventKind::On:
      return "note-on";
    case cli::TEventKind::Move:
      return "note-move";
    default:
      return "note-off";
  }
}

int RunPlay(const std::vector<std::string>& args) {
  TPlayOptions o;
  std::string error;
  if (!ParsePlayArgs(args, o, error)) return cli::Usage(error);

  // A MIDI file plays on its frames, from the stream's sound thread; a score
  // on the clock, as a player's hands would.
  const bool take = cli::IsMidiFile(o.Score);
  std::vector<cli::TEvent> events;
  long endBlock = 0;
  if (!take) {
    std::ifstream score(o.Score);
    if (!score) return cli::Fail("cannot open score '" + o.Score + "'", 2);
    if (!cli::ParseScore(score, events, endBlock, error)) return cli::Fail(o.Score + ":" + error, cli::UsageError);
  } else if (o.Events) {
    return cli::Usage("--events is for scores, not MIDI files");
  }

  if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
  settings::TSettings settings;
  auto engine = std::make_unique<waves::TEngine>();
  instrument::FollowSettings(*engine, settings);
  if (const int status = cli::LoadInstrument(o.Instrument, *engine, settings); status != 0) return status;
  engine->SetThreadCount(platform::RenderThreadCount());
  const platform::TOutputChoice output = o.Output;
  audio::TAudioStream stream(*engine, [output](const std::vector<std::string>& Failed) {
    return std::make_unique<platform::TSoundOutput>(output, Failed);
  });
  stream.SetLatency(o.Latency);
  audio::TTakeSource source;
  if (take) {
    if (const int status = cli::LoadTake(o.Score, source); status != 0) return status;
    stream.SetTakeSource(&source);
  }

  if (!o.Record.empty()) {
    if (const platform::TStatus started = stream.Recording().Start(o.Record); !started)
      return cli::Fail(started.Reason(), 1);
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  int status = 0;
  // The take's first frame is the first the stream renders.
  const uint64_t takeEnd = engine->RenderedFrames() + source.EndFrame();
  if (const platform::TStatus started = stream.Start(true); !started) {
    status = cli::Fail("the sound output did not open: " + started.Reason(), 1);
  } else {
    const int64_t start = MonotonicNs();
    auto timeOf = [start](long block) { return start + block * int64_t{1000000000} * 1024 / waves::SampleRate; };
    // A take ends once the stream has rendered its last frame, and the
    // notes released there have died away through the device.
    while (take && !StopRequested && engine->RenderedFrames() < takeEnd) SleepUntil(MonotonicNs() + 10000000, stream);
    if (take)
      SleepUntil(MonotonicNs() + (int64_t{engine->ReleaseBlocks()} * 1024 * 1000000000 / waves::SampleRate) + 200000000,
                 stream);
    for (const cli::TEvent& e : events) {
      SleepUntil(timeOf(e.Block), stream);
      if (StopRequested) break;
      if (e.Kind == cli::TEventKind::End) break;
      const int64_t handed = MonotonicNs();
      cli::Apply(e, *engine);
      if (o.Events) {
        std::printf("%s %d at %lld\n", VerbOf(e.Kind), e.Id, static_cast<long long>(handed));
        std::fflush(stdout);
      }
    }
    SleepUntil(timeOf(endBlock), stream);
    // Counts of a silence would read as a clean play.
    if (stream.PulledFrames() == 0)
      status = cli::Fail("no sound was played: " +
                             (stream.FailedSystems().empty() ? std::string("the sound output never asked for sound")
                                                             : "no sound system asked for sound (" +
                                                                   Join(stream.FailedSystems()) + ")"),
                         1);
    stream.Stop();
  }
  if (status == 0)
    std::printf("underruns: %llu\nlate blocks: %llu\n", static_cast<unsigned long long>(stream.Underruns()),
                static_cast<unsigned long long>(stream.LateBlocks()));
  if (stream.Recording().Recording()) {
    if (const platform::TStatus stopped = stream.Recording().Stop(); !stopped) status = cli::Fail(stopped.Reason(), 1);
  }
  stream.SetTakeSource(nullptr);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  return status;
}

// One command, two sources: a score, or a MIDI input (--midi).
int RunPlayAny(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--midi") return RunPlayMidi(args);
  return RunPlay(args);
}

}  // namespace

const cli::Command cli::PlayCommand = {
    "play",
    "play INSTRUMENT SCORE|TAKE.mid [--latency standard|low|lowest] [--api NAME] [--device NAME] [--record OUT.wav]\n"
    "       [--events]\n"
    "       play INSTRUMENT --midi [PORT] [--api jack|alsa|pulse] [--seconds S] [--record OUT.wav]",
    "play a score or a MIDI file in real time through the sound device, or what a MIDI input sends; --record\n"
    "also writes what was played as OUT.mid", RunPlayAny};
