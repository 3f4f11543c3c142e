// Dates the first sample of each note the program sends through JACK: a
// client whose input is connected to the program's output notes, in its
// process callback, the CLOCK_MONOTONIC time that sample reaches the driver
// (the cycle's start, plus its place in the period, plus the playback
// latency of system:playback_1), on CLOCK_MONOTONIC. Prints one "onset NS" line per note.
// PORT, when given, is listened to instead of the program's output: a sink's
// monitor, to date the notes at the sink whichever way they came.
//   harmoven-bench-jack-probe SECONDS [PORT]
#include <jack/jack.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {
jack_client_t* Client;
jack_port_t* In;
std::atomic<int> Count{0};
int64_t Onsets[4096];
int Quiet = 0;            // samples of silence seen in a row
jack_nframes_t Latency = 0;

int Process(jack_nframes_t frames, void*) {
  const auto* x = static_cast<const float*>(jack_port_get_buffer(In, frames));
  const jack_nframes_t first = jack_last_frame_time(Client);
  for (jack_nframes_t i = 0; i < frames; ++i) {
    const bool loud = x[i] > 0.003f || x[i] < -0.003f;
    if (loud && Quiet > 4800 && Count.load() < 4096) {
      const jack_time_t us = jack_frames_to_time(Client, first + i + Latency);
      Onsets[Count.load()] = static_cast<int64_t>(us) * 1000;
      Count.fetch_add(1);
    }
    Quiet = loud ? 0 : Quiet + 1;
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  const char* source = argc > 2 ? argv[2] : "Harmoven Synth:outport 0";
  Client = jack_client_open("harmoven-probe", JackNoStartServer, nullptr);
  if (!Client) return 1;
  In = jack_port_register(Client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(Client, Process, nullptr);
  jack_activate(Client);
  jack_latency_range_t range{};
  if (jack_port_t* sink = jack_port_by_name(Client, "system:playback_1")) {
    jack_port_get_latency_range(sink, JackPlaybackLatency, &range);
    Latency = range.max;
  }
  std::printf("playback latency %u frames\n", Latency);
  std::fflush(stdout);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  bool connected = false;
  while (std::chrono::steady_clock::now() < end) {
    if (!connected) connected = jack_connect(Client, source, "harmoven-probe:in") == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(connected ? 50 : 2));
  }
  // JACK's clock need not be CLOCK_MONOTONIC (jackd2 may read the raw
  // clock, which drifts from it): carry the onsets over at the end.
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  const int64_t shift = (int64_t{t.tv_sec} * 1000000000 + t.tv_nsec) - static_cast<int64_t>(jack_get_time()) * 1000;
  jack_deactivate(Client);
  for (int i = 0; i < Count.load(); ++i) std::printf("onset %lld\n", static_cast<long long>(Onsets[i] + shift));
  jack_client_close(Client);
  return 0;
}
