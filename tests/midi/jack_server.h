#pragma once
// A private JACK server (dummy driver) for a test binary, and the tools the
// MIDI tests share: spawning, waiting, the test's own JACK MIDI clients.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <rtmidi/RtMidi.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

pid_t Spawn(const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &files, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

bool WaitFor(const std::function<bool()>& Done, double Seconds = 5.0) {
  const auto end = Clock::now() + std::chrono::duration<double>(Seconds);
  while (Clock::now() < end) {
    if (Done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return Done();
}

std::string Shell(const std::string& Command) {
  std::string text;
  if (FILE* p = popen(Command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    pclose(p);
  }
  return text;
}

// One JACK server with the dummy driver for the whole binary; every JACK
// client of this process and its children finds it by JACK_DEFAULT_SERVER.
class TJackServer : public ::testing::Environment {
 public:
  void SetUp() override {
    if (Shell("command -v jackd").empty()) return;
    Name = "hmv-midi-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", Name.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    Pid = Spawn({"jackd", "-n", Name, "-d", "dummy", "-r", "48000", "-p", "128"});
    Up = Pid > 0 && WaitFor([&] { return std::system(("jack_lsp -s " + Name + " >/dev/null 2>&1").c_str()) == 0; });
  }
  void TearDown() override {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
  }
  static inline std::string Name;
  static inline pid_t Pid = -1;
  static inline bool Up = false;
};

#define REQUIRE_JACK() \
  if (!TJackServer::Up) GTEST_SKIP() << "no JACK server could be started (jackd from jackd2 is needed)"

// The test's own JACK MIDI client: sends to a port, or listens to one.
struct TController {
  RtMidiOut Out{RtMidi::UNIX_JACK, "test-controller"};
  bool Connect(const std::string& Port) {
    for (unsigned i = 0; i < Out.getPortCount(); ++i)
      if (Out.getPortName(i) == Port) {
        Out.openPort(i, "out");
        return true;
      }
    return false;
  }
  void Send(std::vector<uint8_t> M) { Out.sendMessage(&M); }
};

struct TListener {
  RtMidiIn In{RtMidi::UNIX_JACK, "test-listener"};
  std::mutex Lock;
  std::vector<std::vector<uint8_t>> Got;
  // An empty Port only installs the callback (for a virtual port).
  bool Connect(const std::string& Port) {
    In.ignoreTypes(false, false, false);
    In.setCallback(
        [](double, std::vector<unsigned char>* m, void* self) {
          auto* l = static_cast<TListener*>(self);
          std::lock_guard<std::mutex> hold(l->Lock);
          l->Got.emplace_back(m->begin(), m->end());
        },
        this);
    if (Port.empty()) return true;
    for (unsigned i = 0; i < In.getPortCount(); ++i)
      if (In.getPortName(i) == Port) {
        In.openPort(i, "in");
        return true;
      }
    return false;
  }
  std::vector<std::vector<uint8_t>> Messages() {
    std::lock_guard<std::mutex> hold(Lock);
    return Got;
  }
};

}  // namespace
