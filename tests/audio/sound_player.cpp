// Plays a held note at a given slot through the real sound output (the
// default RtAudio API) and prints what the sound-server test needs:
// the slot's frequency and its neighbours', and the CLOCK_MONOTONIC time of
// the NoteOn.
//   audio_sound_player SLOT SECONDS [standard|low|lowest]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "audio/audio_stream.h"
#include "engine/engine.h"
#include "platform/rtaudio_device.h"

namespace {
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
// Waits until the stream has played Seconds more of sound than at From (the
// engine's frames handed to the device), at most a minute; false when it
// did not: a stream that stopped, or a machine too busy to play.
bool Played(const waves::TEngine& E, uint64_t From, double Seconds) {
  const uint64_t target = From + static_cast<uint64_t>(Seconds * 48000.0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (E.RenderedFrames() < target) {
    if (std::chrono::steady_clock::now() >= end) {
      std::fprintf(stderr, "audio_sound_player: waited 60 s for %.1f s of sound to play; %.3f s played\n", Seconds,
                   (E.RenderedFrames() - From) / 48000.0);
      return false;
    }
    Sleep(0.002);
  }
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  audio::TLatency latency = audio::TLatency::Standard;
  if ((argc != 3 && argc != 4) || (argc == 4 && !audio::ParseLatency(argv[3], latency))) {
    std::fprintf(stderr, "usage: audio_sound_player SLOT SECONDS [standard|low|lowest]\n");
    return 2;
  }
  const int slot = std::atoi(argv[1]);
  const double seconds = std::atof(argv[2]);
  if (slot < 1 || slot > waves::SlotCount - 2 || seconds <= 0) return 2;

  waves::InitTables(waves::SlotCount);
  auto E = std::make_unique<waves::TEngine>();
  E->SetSpectrum(waves::DefaultMainSlot, 1.0f);
  platform::TRtAudioDevice* device = nullptr;
  auto stream = std::make_unique<audio::TAudioStream>(*E, [&device] {
    auto made = std::make_unique<platform::TRtAudioDevice>();
    device = made.get();
    return made;
  });
  stream->SetLatency(latency);
  if (const platform::TStatus started = stream->Start(true); !started) {
    std::fprintf(stderr, "audio_sound_player: the sound output did not open: %s\n", started.Reason().c_str());
    return 3;
  }
  std::printf("api=%s\nframes=%u\nrtaudio_latency_frames=%ld\n", device->ApiName().c_str(), device->StreamFrames(),
              device->StreamLatencyFrames());
  std::printf("latency=%s\nseconds=%.3f\n", audio::LatencyName(latency), seconds);
  std::printf("slot=%d\nf_low=%.6f\nf=%.6f\nf_high=%.6f\n", slot, static_cast<double>(waves::SlotFrequency[slot - 1]),
              static_cast<double>(waves::SlotFrequency[slot]), static_cast<double>(waves::SlotFrequency[slot + 1]));
  std::fflush(stdout);

  // Past the start-up silence, the stream in its steady state.
  if (!Played(*E, 0, 0.5)) return 3;
  const double on = Now();
  E->NoteOn(1, waves::SlotFrequency[slot], 0.5f);
  std::printf("noteon=%.6f\n", on);
  std::fflush(stdout);
  // The player's hand: the note held for as long as a player would.
  Sleep(seconds);
  E->NoteOff(1);
  // Its release played out before the stream closes.
  if (!Played(*E, E->RenderedFrames(), 0.3)) return 3;
  std::printf("underruns=%llu\nlate_blocks=%llu\n", static_cast<unsigned long long>(stream->Underruns()),
              static_cast<unsigned long long>(stream->LateBlocks()));
  stream.reset();
  E.reset();
  return 0;
}
