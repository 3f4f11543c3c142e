// A JACK client of the test's own that records what a port carries, for the
// JACK play test: it listens before the program plays, connects itself to
// the program's port as soon as that port appears, and writes every frame it
// hears (16-bit, mono, raw) until SIGTERM, then ends with the file whole.
// jack_rec stops only after a fixed duration, or from a signal handler that
// can hang.
//   jack_tap OUT.raw PORT
// Prints "listening" once its own port is there, "connected" once it hears
// PORT.
#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

jack_port_t* In = nullptr;
jack_ringbuffer_t* Ring = nullptr;
unsigned long Lost = 0;  // frames the writer had no room for

int Process(jack_nframes_t Frames, void*) {
  const auto* in = static_cast<const float*>(jack_port_get_buffer(In, Frames));
  const std::size_t bytes = Frames * sizeof(float);
  if (jack_ringbuffer_write_space(Ring) < bytes) {
    Lost += Frames;
    return 0;
  }
  jack_ringbuffer_write(Ring, reinterpret_cast<const char*>(in), bytes);
  return 0;
}

// What the ring holds, as 16-bit samples, to the file.
void Drain(std::FILE* Out) {
  float block[1024];
  std::size_t n;
  while ((n = jack_ringbuffer_read(Ring, reinterpret_cast<char*>(block), sizeof block)) > 0) {
    int16_t samples[1024];
    const std::size_t count = n / sizeof(float);
    for (std::size_t i = 0; i < count; ++i)
      samples[i] = static_cast<int16_t>(std::lrint(std::clamp(block[i], -1.0f, 1.0f) * 32767.0f));
    std::fwrite(samples, sizeof(int16_t), count, Out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: jack_tap OUT.raw PORT\n");
    return 2;
  }
  // SIGTERM and SIGINT are taken by the main loop below, never by a handler.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  jack_status_t status{};
  jack_client_t* client = jack_client_open("jack-tap", JackNoStartServer, &status);
  if (!client) {
    std::fprintf(stderr, "jack_tap: no JACK server (status 0x%x)\n", static_cast<unsigned>(status));
    return 1;
  }
  Ring = jack_ringbuffer_create(48000 * 20 * sizeof(float));
  In = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  if (!Ring || !In || jack_set_process_callback(client, Process, nullptr) != 0 || jack_activate(client) != 0) {
    std::fprintf(stderr, "jack_tap: could not make its port\n");
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  const std::string own = std::string(jack_get_client_name(client)) + ":in";
  bool connected = false;
  const timespec step{0, 2 * 1000 * 1000};
  for (;;) {
    if (!connected && jack_port_by_name(client, argv[2]) && jack_connect(client, argv[2], own.c_str()) == 0) {
      connected = true;
      std::printf("connected\n");
      std::fflush(stdout);
    }
    Drain(out);
    if (sigtimedwait(&stop, nullptr, &step) > 0) break;
  }
  jack_deactivate(client);
  Drain(out);
  jack_client_close(client);
  std::fclose(out);
  if (Lost) std::fprintf(stderr, "jack_tap: %lu frames lost\n", Lost);
  return Lost ? 1 : 0;
}
