// The least a pull-model PulseAudio client can be: RtAudio's callback writes
// a sine and nothing else, with the buffering "low" asks for (periods of
// FRAMES, PERIODS of them) and the same real-time priority. What the server
// and the machine do to it is the floor the program is judged against.
//   harmoven-bench-pull-client SECONDS [FRAMES PERIODS]
#include <pthread.h>
#include <rtaudio/RtAudio.h>
#include <sched.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {
double Phase = 0;
bool Started = false;
int Callback(void* out, void*, unsigned frames, double, unsigned, void*) {
  if (!Started) {
    Started = true;
    sched_param p{};
    p.sched_priority = 70;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
  }
  auto* o = static_cast<int16_t*>(out);
  for (unsigned i = 0; i < frames; ++i) {
    o[i] = static_cast<int16_t>(3200 * std::sin(Phase));
    Phase += 2 * M_PI * 535.714 / 48000;
    if (Phase > 2 * M_PI) Phase -= 2 * M_PI;
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  unsigned frames = argc > 2 ? std::atoi(argv[2]) : 256;
  const unsigned periods = argc > 3 ? std::atoi(argv[3]) : 3;
  RtAudio audio;
  audio.showWarnings(false);
  RtAudio::StreamParameters params;
  params.deviceId = audio.getDefaultOutputDevice();
  params.nChannels = 1;
  RtAudio::StreamOptions options;
  options.flags = RTAUDIO_MINIMIZE_LATENCY;
  options.numberOfBuffers = periods;
  options.streamName = "pull client";
  try {
    audio.openStream(&params, nullptr, RTAUDIO_SINT16, 48000, &frames, &Callback, nullptr, &options);
    audio.startStream();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pull client: %s\n", e.what());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  audio.abortStream();
  audio.closeStream();
  return 0;
}
