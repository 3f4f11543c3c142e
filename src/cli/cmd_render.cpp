// harmoven-cli render: plays a score, or a take (any MIDI file), through the
// real engine into a WAV file, as fast as the blocks render; the file is what
// the recorder writes. A take recorded by the program renders, with the
// instrument it was played with, into the samples of its own WAV.
//
// Score: one event a line, blank lines and '#' comments allowed:
//   BLOCK on ID FREQUENCY VOLUME | BLOCK move ID FREQUENCY VOLUME | BLOCK off ID | BLOCK end
// BLOCK counts rendered blocks from 0; the events of block k are applied
// before block k is rendered. The file opens with one silent block, as the
// first renders did, so block k is the file's block k + 1; 'end' at block k
// closes the file after k blocks.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/recorder.h"
#include "cli/commands.h"
#include "cli/score.h"
#include "engine/engine.h"
#include "instrument/instrument_file.h"
#include "settings/settings_store.h"

namespace {

using cli::TEvent;
using cli::TEventKind;

// The recorder's writer must keep up with a render faster than real time,
// or its ring would drop blocks.
void AppendAll(audio::TRecorder& Recorder, const int16_t* Samples, int Frames) {
  for (int done = 0; done < Frames; done += audio::TRecorder::MaxAppendFrames)
    Recorder.Append(Samples + done, std::min(Frames - done, audio::TRecorder::MaxAppendFrames));
  if (Recorder.RecordedBytes() - Recorder.WrittenBytes() > audio::TRecorder::DefaultRingBytes / 2) Recorder.Drain();
}

int Finish(audio::TRecorder& Recorder, const std::string& Output) {
  int status = 0;
  if (const platform::TStatus stopped = Recorder.Stop(); !stopped) status = cli::Fail(stopped.Reason(), 1);
  const uint64_t bytes = Recorder.RecordedBytes();
  if (status == 0)
    std::printf("%s: %llu blocks, %.3f s\n", Output.c_str(), static_cast<unsigned long long>(bytes / 2048u),
                static_cast<double>(bytes) / 2.0 / waves::SampleRate);
  return status;
}

int RenderTakeFile(const std::string& Instrument, const std::string& TakeName, const std::string& Output,
                   long Threads) {
  if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
  settings::TSettings settings;
  auto engine = std::make_unique<waves::TEngine>();
  instrument::FollowSettings(*engine, settings);
  if (const int status = cli::LoadInstrument(Instrument, *engine, settings); status != 0) return status;
  if (Threads > 0) engine->SetThreadCount(static_cast<int>(Threads));
  audio::TTakeSource take;
  if (const int status = cli::LoadTake(TakeName, take); status != 0) return status;

  auto recorder = std::make_unique<audio::TRecorder>();
  if (const platform::TStatus started = recorder->Start(Output); !started) return cli::Fail(started.Reason(), 1);
  audio::RenderTake(take, *engine, [&](const int16_t* Samples, int Frames) { AppendAll(*recorder, Samples, Frames); });
  return Finish(*recorder, Output);
}

int RunRender(const std::vector<std::string>& args) {
  std::vector<std::string> plain;
  long threads = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--threads") {
      if (i + 1 >= args.size() || !cli::ParseLong(args[i + 1], threads) || threads < 1 || threads > waves::MaxThreads)
        return cli::Usage("--threads needs a number from 1 to 8");
      ++i;
    } else if (!args[i].empty() && args[i][0] == '-' && args[i] != "-") {
      return cli::Usage("'render' does not know the option '" + args[i] + "'");
    } else {
      plain.push_back(args[i]);
    }
  }
  if (plain.size() != 3) return cli::Usage("'render' needs INSTRUMENT SCORE|TAKE.mid OUTPUT.wav");
  const std::string& instrument = plain[0];
  const std::string& scoreName = plain[1];
  const std::string& output = plain[2];

  if (cli::IsMidiFile(scoreName)) return RenderTakeFile(instrument, scoreName, output, threads);
  std::ifstream score(scoreName);
  if (!score) return cli::Fail("cannot open score '" + scoreName + "'", 2);
  std::vector<TEvent> events;
  long endBlock = 0;
  std::string error;
  if (!cli::ParseScore(score, events, endBlock, error)) return cli::Fail(scoreName + ":" + error, cli::UsageError);

  if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
  settings::TSettings settings;
  auto engine = std::make_unique<waves::TEngine>();
  instrument::FollowSettings(*engine, settings);
  if (const int status = cli::LoadInstrument(instrument, *engine, settings); status != 0) return status;
  if (threads > 0) engine->SetThreadCount(static_cast<int>(threads));

  auto recorder = std::make_unique<audio::TRecorder>();
  if (const platform::TStatus started = recorder->Start(output); !started) return cli::Fail(started.Reason(), 1);
  std::vector<int16_t> block(waves::BlockSamples, 0);
  std::size_t next = 0;
  for (long k = 0; k < endBlock; ++k) {
    // The events of block k reach exactly block k, whose samples follow the
    // silent block.
    if (k > 0) engine->Render(block.data(), waves::BlockSamples);
    AppendAll(*recorder, block.data(), waves::BlockSamples);
    while (next < events.size() && events[next].Block == k) cli::Apply(events[next++], *engine);
  }
  const int status = Finish(*recorder, output);
  engine.reset();
  return status;
}

}  // namespace

const cli::Command cli::RenderCommand = {"render", "render INSTRUMENT SCORE|TAKE.mid OUTPUT.wav [--threads N]",
    "render a score of 'BLOCK on|move|off|end ...' lines, or a MIDI file, into a WAV file",
    RunRender};
