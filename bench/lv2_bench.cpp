/*
 * Times the plugin's run() as a host would drive it, with no audio device. One shared host
 * supplies the URID numbers and features. An instance is created, given a full spectrum through
 * its state interface, connected to buffers, activated and sent ten note-ons before timing starts.
 * Each timed call then passes one prebuilt MIDI sequence, usually the empty one, so building
 * messages costs nothing in the measurement.
 */
#include <benchmark/benchmark.h>

#include <lv2/atom/atom.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstring>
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

// A control port's sequence of MIDI messages, all at frame 0.
struct TSequence {
  // Atoms need 8-byte alignment. Set does not check the capacity: ten three-byte messages take 256
  // bytes with the headers.
  alignas(8) uint8_t Bytes[4096];
  void Set(const std::vector<std::vector<uint8_t>>& Messages) {
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(Bytes);
    seq->atom.type = Map(LV2_ATOM__Sequence);
    seq->body.unit = seq->body.pad = 0;
    uint32_t size = sizeof(LV2_Atom_Sequence_Body);
    for (const auto& m : Messages) {
      auto* ev = reinterpret_cast<LV2_Atom_Event*>(Bytes + sizeof(LV2_Atom) + size);
      ev->time.frames = 0;
      ev->body.type = Map(LV2_MIDI__MidiEvent);
      ev->body.size = static_cast<uint32_t>(m.size());
      std::memcpy(ev + 1, m.data(), m.size());
      // Events start on 8-byte boundaries, so a three-byte message advances 16 + 8 = 24 bytes
      // while its own size stays 3.
      size += static_cast<uint32_t>(sizeof(LV2_Atom_Event) + ((m.size() + 7) & ~std::size_t{7}));
    }
    seq->atom.size = size;
  }
};

// The plugin's run() with ten voices of a full spectrum (every slot
// sounding) that keep ramping: a long attack, and a key pressure on all ten
// every half second. Arguments: frames per call, sample rate. core_share is
// the time run() takes per second of sound, on one core (the plugin renders
// on the host's thread alone).
void BM_PluginRun(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  const double rate = static_cast<double>(state.range(1));
  const LV2_Descriptor* d = hmvlv2::Descriptor();
  LV2_Handle h = d->instantiate(d, rate, "", Host().Features());
  if (!h) {
    state.SkipWithError("the plugin would not start");
    return;
  }
  auto file = std::make_unique<instrument::TInstrumentFile>();
  file->MainSlot = waves::DefaultMainSlot;
  file->SetsMainSlot = true;
  file->MasterGain = waves::DefaultMasterGain;
  for (int s = 0; s < waves::SlotCount; ++s) file->Spectrum[s] = 0.0005f;
  const std::vector<unsigned char> bytes = instrument::InstrumentFileBytes(*file);
  const auto* st = static_cast<const LV2_State_Interface*>(d->extension_data(LV2_STATE__interface));
  // The vector itself serves as the state handle, and the callback answers every key with the same
  // chunk.
  st->restore(
      h,
      [](LV2_State_Handle b, uint32_t, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
        const auto* v = static_cast<const std::vector<unsigned char>*>(b);
        *size = v->size();
        *type = Map(LV2_ATOM__Chunk);
        *flags = LV2_STATE_IS_POD;
        return v->data();
      },
      const_cast<std::vector<unsigned char>*>(&bytes), 0, Host().Features());

  float params[hmvlv2::PortCount] = {0, 0, 0, 0, 0.0f, 533.333f, 1000.0f, 2.0f, 0.0f, 440.0f};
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
  for (int k = 0; k < 10; ++k) {
    const uint8_t key = static_cast<uint8_t>(48 + 3 * k);
    on.push_back({0x90, key, 90});
    press[0].push_back({0xA0, key, 20});
    press[1].push_back({0xA0, key, 100});
  }
  keys.Set(on);
  pressure[0].Set(press[0]);
  pressure[1].Set(press[1]);
  auto run = [&](TSequence& seq) {
    // An output atom port's size field tells the plugin its capacity, here 8192 - 8 = 8184 bytes.
    // The plugin writes its own size there, so it is set again before each run.
    reinterpret_cast<LV2_Atom_Sequence*>(notify)->atom.size = sizeof notify - sizeof(LV2_Atom);
    d->connect_port(h, hmvlv2::PortControl, seq.Bytes);
    d->run(h, frames);
  };
  run(keys);
  // At 48000 Hz and 1024 frames this is 23 + 1 = 24 calls. The added one also keeps the divisor
  // above zero.
  const uint64_t halfSecond = static_cast<uint64_t>(rate / 2 / frames) + 1;
  uint64_t call = 0;
  for (auto _ : state) {
    ++call;
    // Call 24 sends pressure 100, call 48 sends 20, and so on in turn, so the volumes always have
    // a new target.
    run(call % halfSecond == 0 ? pressure[(call / halfSecond) % 2] : none);
    benchmark::DoNotOptimize(left.data());
  }
  d->cleanup(h);
  const double n = static_cast<double>(state.iterations());
  // Seconds of sound per elapsed second, inverted: 0.1 means a tenth of real time.
  state.counters["core_share"] =
      benchmark::Counter(n * frames / rate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // The tables the calls read, every slot sounding, against the one-thread memory floor.
  state.counters["bandwidth_share"] =
      benchmark::Counter(n * frames * 4.0 * waves::SlotCount / FloorBytesPerSecond(1), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_PluginRun)->ArgsProduct({{64, 1024}, {48000, 44100}})->UseRealTime()->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)->DisplayAggregatesOnly(true)->MinTime(0.5);
