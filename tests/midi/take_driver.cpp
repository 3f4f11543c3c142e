// Records a take as the program does, for the kill test: starts a
// TTakeWriter on the file given, says "recording", then appends
// taketest::TakeEvent(0, 1, ...) at their own pace (one every 10 ms) until
// killed, or for at most a minute.
#include <chrono>
#include <cstdio>
#include <thread>

#include "midi/take_writer.h"
#include "take_events.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: take_driver FILE\n");
    return 2;
  }
  midi::TTakeWriter writer;
  midi::TTakeHeader header;
  header.Phases.assign(4096, 0);
  for (int i = 0; i < 4096; ++i) header.Phases[i] = i * 7 % 1024;
  writer.Start(argv[1], header);
  std::printf("recording\n");
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 6000; ++i) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * i));
    writer.Append(taketest::TakeEvent(i));
  }
  writer.Stop(6000 * 480);
  return 0;
}
