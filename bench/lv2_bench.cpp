#include <benchmark/benchmark.h>

#include <lv2/atom/atom.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "engine/tables.h"
#include "instrument/instrument_file.h"
#include "lv2/bare_host.h"
#include "lv2/plugin.h"
#include "lv2/uris.h"

namespace {

// Built on first use and shared by the plugin and the sequences, so both see the same number for a
// URI.
hmvlv2::TBareHost& Host() {
  static hmvlv2::TBareHost host;
  return host;
}
LV2_URID Map(const char* Uri) { return Host().Map(Uri); }

// A control port's sequence of MIDI messages, at frame 0 or at the frames
// given.
struct TSequence {
  alignas(8) uint8_t Bytes[4096];
  void Set(const std::vector<std::vector<uint8_t>>& Messages, const std::vector<int64_t>& Frames = {}) {
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(Bytes);
    seq->atom.type = Map(LV2_ATOM__Sequence);
    seq->body.unit = seq->body.pad = 0;
    uint32_t size = sizeof(LV2_Atom_Sequence_Body);
    for (std::size_t i = 0; i < Messages.size(); ++i) {
      const auto& m = Messages[i];
      auto* ev = reinterpret_cast<LV2_Atom_Event*>(Bytes + sizeof(LV2_Atom) + size);
      ev->time.frames = i < Frames.size() ? Frames[i] : 0;
      ev->body.type = Map(LV2_MIDI__MidiEvent);
      ev->body.size = static_cast<uint32_t>(m.size());
      std::memcpy(ev + 1, m.data(), m.size());
      size += static_cast<uint32_t>(sizeof(LV2_Atom_Event) + ((m.size() + 7) & ~std::size_t{7}));
    }
    seq->atom.size = size;
  }
};

// What an instance plays in the benchmark.
enum TPlays : int { kIdle, kSine, kStrings, kPluckedString, kFullSpectrum };

const char* PlaysName(int Plays) {
  switch (Plays) {
    case kIdle: return "idle";
    case kSine: return "sine";
    case kStrings: return "strings";
    case kPluckedString: return "plucked-string";
    default: return "full spectrum";
  }
}

// The instrument file's bytes for an instance: the fresh instance's sine (no
// bytes), a bundled instrument from the build tree, or every slot sounding.
bool InstrumentBytes(int Plays, std::vector<unsigned char>& Bytes) {
  if (Plays == kIdle || Plays == kSine) return true;
  if (Plays == kStrings || Plays == kPluckedString) {
    std::ifstream in(std::string(HARMOVEN_INSTRUMENT_DIR "/") + PlaysName(Plays) + ".hmv", std::ios::binary);
    Bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !Bytes.empty();
  }
  auto file = std::make_unique<instrument::TInstrumentFile>();
  file->MainSlot = waves::DefaultMainSlot;
  file->SetsMainSlot = true;
  file->MasterGain = waves::DefaultMasterGain;
  for (int s = 0; s < waves::SlotCount; ++s) file->Spectrum[s] = 0.0005f;
  Bytes = instrument::InstrumentFileBytes(*file);
  return true;
}

// The plugin's run() with a ten-note chord that keeps ramping (a 533 ms
// attack, and a key pressure on all ten every half second), or with no note
// at all (idle). Arguments: what it plays, frames per call, sample rate, and
// 1 to render ahead (the host's choice that costs a block of latency), and 1
// to begin the ten notes on ten frames of the first call (7 apart) rather
// than on one: each voice then steps on its own clock, and the engine's
// blocks are summed in more pieces.
// core_share is the time run() takes per second of sound, on one core (the
// plugin renders on the host's thread alone); bench/summary.py sets each
// call's time per frame against the 1024-frame call of the same instrument
// and rate in the same run. slow_call is the time of the slowest call but
// one in a hundred, of two seconds of calls timed one by one after the
// benchmark's own: a host has to fit those into its period too (rendering
// ahead renders a whole block in one call of every few; the slowest of all
// is the machine's, a call the system stopped for another program).
void BM_PluginRun(benchmark::State& state) {
  const int plays = static_cast<int>(state.range(0));
  const auto frames = static_cast<uint32_t>(state.range(1));
  const double rate = static_cast<double>(state.range(2));
  const bool ahead = state.range(3) != 0;
  const bool staggered = state.range(4) != 0;
  state.SetLabel(std::string(PlaysName(plays)) + (ahead ? ", ahead" : "") + (staggered ? ", staggered" : ""));
  std::vector<unsigned char> bytes;
  if (!InstrumentBytes(plays, bytes)) {
    state.SkipWithError("the bundled instrument is not in the build tree");
    return;
  }
  const LV2_Descriptor* d = hmvlv2::Descriptor();
  LV2_Handle h = d->instantiate(d, rate, "", Host().Features());
  if (!h) {
    state.SkipWithError("the plugin would not start");
    return;
  }
  const auto* st = static_cast<const LV2_State_Interface*>(d->extension_data(LV2_STATE__interface));
  if (!bytes.empty() &&
      st->restore(
        h,
        [](LV2_State_Handle b, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
          // The instrument alone: any other key answered with its bytes
          // would be a damaged tuning, and the whole state refused.
          if (key != Map(hmvlv2::InstrumentUri)) return nullptr;
          const auto* v = static_cast<const std::vector<unsigned char>*>(b);
          *size = v->size();
          *type = Map(LV2_ATOM__Chunk);
          *flags = LV2_STATE_IS_POD;
          return v->data();
        },
        &bytes, 0, Host().Features()) != LV2_STATE_SUCCESS) {
    state.SkipWithError("the plugin refused the instrument");
    d->cleanup(h);
    return;
  }

  float params[hmvlv2::PortCount] = {0, 0, 0, 0, 0.0f, 533.333f, 1000.0f, 2.0f, 0.0f, 440.0f, ahead ? 1.0f : 0.0f};
  for (unsigned p = hmvlv2::PortVolume; p < hmvlv2::PortCount; ++p) d->connect_port(h, p, &params[p]);
  std::vector<float> left(frames), right(frames);
  d->connect_port(h, hmvlv2::PortOutLeft, left.data());
  d->connect_port(h, hmvlv2::PortOutRight, right.data());
  alignas(8) static uint8_t notify[8192];
  d->connect_port(h, hmvlv2::PortNotify, notify);
  d->activate(h);

  static TSequence none, keys, pressure[2];
  none.Set({});
  std::vector<std::vector<uint8_t>> on, press[2];
  std::vector<int64_t> at;
  for (int k = 0; k < 10; ++k) {
    const uint8_t key = static_cast<uint8_t>(48 + 3 * k);
    on.push_back({0x90, key, 90});
    press[0].push_back({0xA0, key, 20});
    press[1].push_back({0xA0, key, 100});
    at.push_back(staggered ? (7 * k) % static_cast<int64_t>(frames) : 0);
  }
  keys.Set(on, at);
  pressure[0].Set(press[0]);
  pressure[1].Set(press[1]);
  auto run = [&](TSequence& seq) {
    reinterpret_cast<LV2_Atom_Sequence*>(notify)->atom.size = sizeof notify - sizeof(LV2_Atom);
    d->connect_port(h, hmvlv2::PortControl, seq.Bytes);
    d->run(h, frames);
  };
  if (plays != kIdle) run(keys);
  const uint64_t halfSecond = static_cast<uint64_t>(rate / 2 / frames) + 1;
  uint64_t call = 0;
  auto next = [&] {
    ++call;
    run(plays != kIdle && call % halfSecond == 0 ? pressure[(call / halfSecond) % 2] : none);
    benchmark::DoNotOptimize(left.data());
  };
  for (auto _ : state) next();
  std::vector<double> times(static_cast<std::size_t>(2 * rate / frames));
  for (double& t : times) {
    const auto t0 = std::chrono::steady_clock::now();
    next();
    t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  d->cleanup(h);
  std::sort(times.begin(), times.end());
  state.counters["slow_call"] = times[times.size() * 99 / 100];
  const double n = static_cast<double>(state.iterations());
  state.counters["core_share"] =
      benchmark::Counter(n * frames / rate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["frames"] = frames;
  // The full spectrum reads every slot's table: against the one-thread memory floor.
  if (plays == kFullSpectrum)
    state.counters["bandwidth_share"] =
        benchmark::Counter(n * frames * 4.0 * waves::SlotCount / FloorBytesPerSecond(1), benchmark::Counter::kIsRate);
}

void PluginArgs(benchmark::internal::Benchmark* b) {
  for (int plays : {kIdle, kSine, kStrings, kPluckedString, kFullSpectrum})
    for (int frames : {64, 256, 1024}) b->Args({plays, frames, 48000, 0, 0});
  for (int frames : {64, 1024}) b->Args({kFullSpectrum, frames, 44100, 0, 0});
  for (int plays : {kStrings, kFullSpectrum})
    for (int frames : {64, 256, 1024}) b->Args({plays, frames, 48000, 1, 0});
  for (int plays : {kStrings, kFullSpectrum})
    for (int frames : {64, 256, 1024}) b->Args({plays, frames, 48000, 0, 1});
}

}  // namespace

BENCHMARK(BM_PluginRun)->Apply(PluginArgs)->UseRealTime()->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)->DisplayAggregatesOnly(true)->MinTime(0.5);
