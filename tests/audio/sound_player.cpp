// Plays a held note at a given slot through the real sound output (the
// default RtAudio API) and prints what the sound-server test needs:
// the slot's frequency and its neighbours', and the CLOCK_MONOTONIC time of
// the NoteOn. The output is the program's own choice of sound system.
//   audio_sound_player SLOT SECONDS [standard|low|lowest [API]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <thread>

#include "audio/audio_stream.h"
#include "engine/engine.h"
#include "platform/sound_output.h"

namespace {
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
}  // namespace

int main(int argc, char** argv) {
  audio::TLatency latency = audio::TLatency::Standard;
  if (argc < 3 || argc > 5 || (argc >= 4 && !audio::ParseLatency(argv[3], latency))) {
    std::fprintf(stderr, "usage: audio_sound_player SLOT SECONDS [standard|low|lowest [API]]\n");
    return 2;
  }
  const int slot = std::atoi(argv[1]);
  const double seconds = std::atof(argv[2]);
  if (slot < 1 || slot > waves::SlotCount - 2 || seconds <= 0) return 2;

  waves::InitTables(waves::SlotCount);
  auto E = std::make_unique<waves::TEngine>();
  E->SetSpectrum(waves::DefaultMainSlot, 1.0f);
  platform::TSoundOutput* device = nullptr;
  const platform::TOutputChoice choice{argc == 5 ? argv[4] : "", ""};
  auto stream = std::make_unique<audio::TAudioStream>(*E, [&device, choice](const std::vector<std::string>& Failed) {
    auto made = std::make_unique<platform::TSoundOutput>(choice, Failed);
    device = made.get();
    return made;
  });
  stream->SetLatency(latency);
  if (const platform::TStatus started = stream->Start(true); !started) {
    std::fprintf(stderr, "audio_sound_player: the sound output did not open: %s\n", started.Reason().c_str());
    return 3;
  }
  std::printf("system=%s\nframes=%u\n", device->SystemName().c_str(), device->StreamFrames());
  std::printf("latency=%s\nseconds=%.3f\n", audio::LatencyName(latency), seconds);
  std::printf("slot=%d\nf_low=%.6f\nf=%.6f\nf_high=%.6f\n", slot, static_cast<double>(waves::SlotFrequency[slot - 1]),
              static_cast<double>(waves::SlotFrequency[slot]), static_cast<double>(waves::SlotFrequency[slot + 1]));
  std::fflush(stdout);

  // The stream's watch runs as the program's does, a few times a second.
  auto play = [&stream](double For) {
    for (double left = For; left > 0; left -= 0.1) {
      Sleep(std::min(left, 0.1));
      if (const std::string told = stream->Watch(); !told.empty()) std::fprintf(stderr, "%s\n", told.c_str());
    }
  };
  play(0.5);  // past the start-up silence, the stream in its steady state
  const double on = Now();
  E->NoteOn(1, waves::SlotFrequency[slot], 0.5f);
  std::printf("noteon=%.6f\n", on);
  std::fflush(stdout);
  play(seconds / 2);
  std::printf("system=%s\nshown_latency_ms=%.1f\n", stream->SystemName().c_str(), stream->LatencyMs());
  play(seconds / 2);
  E->NoteOff(1);
  play(0.3);
  std::printf("underruns=%llu\nlate_blocks=%llu\n", static_cast<unsigned long long>(stream->Underruns()),
              static_cast<unsigned long long>(stream->LateBlocks()));
  const bool heard = stream->PulledFrames() > 0;
  stream.reset();
  E.reset();
  if (!heard) {
    std::fprintf(stderr, "audio_sound_player: no sound system asked for sound\n");
    return 4;
  }
  return 0;
}
