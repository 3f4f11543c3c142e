// harmoven-cli render: plays a score through the real engine into a WAV file,
// as fast as the blocks render. The stream runs on the virtual sound device,
// stepped one buffer at a time, and the file is what the recorder writes.
//
// Score: one event a line, blank lines and '#' comments allowed:
//   BLOCK on ID FREQUENCY VOLUME | BLOCK move ID FREQUENCY VOLUME | BLOCK off ID | BLOCK end
// BLOCK counts rendered blocks from 0; the events of block k are applied
// before block k is rendered. The recording starts before the stream, so the
// file opens with the one silent block of the first completion, and block k
// is the file's block k + 1; 'end' at block k closes the file after k blocks.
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

#include "cli/commands.h"
#include "engine/engine.h"
#include "instrument/instrument_file.h"
#include "platform/virtual_audio_device.h"
#include "settings/settings_store.h"

namespace {

enum class TEventKind { On, Move, Off, End };

struct TEvent {
  long Block;
  TEventKind Kind;
  int32_t Id;
  float Frequency;
  float Volume;
  int Line;
};

// Instrument loading: the word `sine` (one slot at full amplitude on the
// default main slot, default settings) or an instrument file, which brings
// its spectrum, main slot, gain and settings. Returns 0, or the exit status
// once the problem has been reported.
int LoadInstrument(const std::string& instrument, waves::TEngine& engine) {
  if (instrument == "sine") {
    engine.ClearSpectrum();
    engine.SetSpectrum(waves::DefaultMainSlot, 1.0f);
    engine.SetMainSlot(waves::DefaultMainSlot);
    return 0;
  }
  // A refused file has already told the player why.
  return instrument::LoadInstrument(instrument, engine) ? 0 : 1;
}
// ---------------------------------------------------------------------------

bool ParseLong(const std::string& s, long& value) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
    return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtol(s.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

bool ParseId(const std::string& s, int32_t& id) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (s.empty() || errno != 0 || *end != '\0' || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max())
    return false;
  id = static_cast<int32_t>(v);
  return true;
}

bool ParseFloat(const std::string& s, float& value) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
  value = static_cast<float>(v);
  return true;
}

// Reads the whole score; on the first bad line returns false with
// "LINE: reason".
bool ParseScore(std::istream& in, std::vector<TEvent>& events, long& endBlock, std::string& error) {
  endBlock = -1;
  int endLine = 0;
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    const std::size_t hash = text.find('#');
    if (hash != std::string::npos) text.erase(hash);
    std::istringstream words(text);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    auto fail = [&](const std::string& why) {
      error = std::to_string(line) + ": " + why;
      return false;
    };
    TEvent e{};
    e.Line = line;
    if (!ParseLong(w[0], e.Block)) return fail("'" + w[0] + "' is not a block number");
    if (w.size() < 2) return fail("an event is missing after the block number");
    const std::string& verb = w[1];
    std::size_t want;
    if (verb == "on") {
      e.Kind = TEventKind::On, want = 5;
    } else if (verb == "move") {
      e.Kind = TEventKind::Move, want = 5;
    } else if (verb == "off") {
      e.Kind = TEventKind::Off, want = 3;
    } else if (verb == "end") {
      e.Kind = TEventKind::End, want = 2;
    } else {
      return fail("unknown event '" + verb + "' (on, move, off, end)");
    }
    if (w.size() != want) return fail("'" + verb + "' takes " + std::to_string(want - 2) + " values");
    if (want >= 3 && !ParseId(w[2], e.Id)) return fail("'" + w[2] + "' is not a note id");
    if (want == 5) {
      if (!ParseFloat(w[3], e.Frequency) || e.Frequency <= 0.0f || e.Frequency >= 12000.0f)
        return fail("frequency '" + w[3] + "' is not a number above 0 and below 12000 (Hz)");
      if (!ParseFloat(w[4], e.Volume) || e.Volume < 0.0f || e.Volume > 1.0f)
        return fail("volume '" + w[4] + "' is not a number from 0 to 1");
    }
    if (e.Kind == TEventKind::End) {
      if (endBlock >= 0) return fail("a second 'end' (the first is on line " + std::to_string(endLine) + ")");
      endBlock = e.Block;
      endLine = line;
    }
    events.push_back(e);
  }
  if (endBlock < 0) {
    error = "the score has no 'end' line";
    return false;
  }
  for (const TEvent& e : events) {
    if (e.Kind != TEventKind::End && e.Block >= endBlock) {
      error = std::to_string(e.Line) + ": block " + std::to_string(e.Block) + " is not before the 'end' at block " +
              std::to_string(endBlock);
      return false;
    }
  }
  std::stable_sort(events.begin(), events.end(), [](const TEvent& a, const TEvent& b) { return a.Block < b.Block; });
  return true;
}

void Apply(const TEvent& e, waves::TEngine& engine) {
  switch (e.Kind) {
    case TEventKind::On:
      engine.NoteOn(e.Id, e.Frequency, e.Volume);
      break;
    case TEventKind::Move:
      engine.NoteMove(e.Id, e.Frequency, e.Volume);
      break;
    case TEventKind::Off:
      engine.NoteOff(e.Id);
      break;
    case TEventKind::End:
      break;
  }
}

int Fail(const std::string& message, int status) {
  std::fprintf(stderr, "harmoven-cli: %s\n", message.c_str());
  return status;
}

int RunRender(const std::vector<std::string>& args) {
  std::vector<std::string> plain;
  long threads = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--threads") {
      if (i + 1 >= args.size() || !ParseLong(args[i + 1], threads) || threads < 1 || threads > waves::MaxThreads)
        return cli::Usage("--threads needs a number from 1 to 8");
      ++i;
    } else if (!args[i].empty() && args[i][0] == '-' && args[i] != "-") {
      return cli::Usage("'render' does not know the option '" + args[i] + "'");
    } else {
      plain.push_back(args[i]);
    }
  }
  if (plain.size() != 3) return cli::Usage("'render' needs INSTRUMENT SCORE OUTPUT.wav");
  const std::string& instrument = plain[0];
  const std::string& scoreName = plain[1];
  const std::string& output = plain[2];

  std::ifstream score(scoreName);
  if (!score) return Fail("cannot open score '" + scoreName + "'", 2);
  std::vector<TEvent> events;
  long endBlock = 0;
  std::string error;
  if (!ParseScore(score, events, endBlock, error)) return Fail(scoreName + ":" + error, cli::UsageError);

  if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
  settings::ResetDefaults();
  platform::TVirtualAudioDevice::TOptions options;
  options.Pacing = platform::TVirtualAudioDevice::TPacing::Stepped;
  options.KeepPlayed = false;
  auto device = std::make_shared<platform::TVirtualAudioDevice>(options);
  platform::SetAudioDeviceFactory([device] { return device; });
  struct TRestoreFactory {
    ~TRestoreFactory() { platform::SetAudioDeviceFactory({}); }
  } restore;

  auto engine = std::make_unique<waves::TEngine>();
  if (const int status = LoadInstrument(instrument, *engine); status != 0) return status;
  if (threads > 0) engine->SetThreadCount(static_cast<int>(threads));

  try {
    engine->Recorder().Start(output);
  } catch (const std::system_error& e) {
    return Fail(e.what(), 1);
  }
  if (!engine->AudioStart(true)) return Fail("the virtual sound device did not open", 1);
  // Each step plays one buffer; its completion renders the next block before
  // the step returns, so the events of block k reach exactly block k.
  std::size_t next = 0;
  for (long block = 0;; ++block) {
    while (next < events.size() && events[next].Block == block) Apply(events[next++], *engine);
    if (block == endBlock) break;
    device->Step();
    // Faster than real time: the recorder's writer must keep up, or the
    // ring would drop blocks.
    waves::TRecorder& recorder = engine->Recorder();
    if (recorder.RecordedBytes() - recorder.WrittenBytes() > waves::TRecorder::DefaultRingBytes / 2) recorder.Drain();
  }
  int status = 0;
  try {
    engine->Recorder().Stop();
  } catch (const std::system_error& e) {
    status = Fail(e.what(), 1);
  }
  const uint64_t bytes = engine->Recorder().RecordedBytes();
  engine.reset();
  if (status == 0)
    std::printf("%s: %llu blocks, %.3f s\n", output.c_str(), static_cast<unsigned long long>(bytes / 2048u),
                static_cast<double>(bytes) / 2.0 / waves::SampleRate);
  return status;
}

const cli::CommandRegistration reg({"render", "render INSTRUMENT SCORE OUTPUT.wav [--threads N]",
                                    "render a score of 'BLOCK on|move|off|end ...' lines into a WAV file",
                                    RunRender});

}  // namespace
