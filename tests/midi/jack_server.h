#pragma once
// A private JACK server (dummy driver) for a test process, and the tools the
// MIDI tests share: the test's own JACK MIDI clients.
#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "support/bounded_wait.h"

namespace {

using testwait::Clock;
using testwait::WaitFor;

// Output of a shell command (its standard error included), killed when it
// runs longer than Seconds.
std::string Shell(const std::string& Command, double Seconds = 30.0) {
  return testwait::Run(Command + " 2>&1", Seconds).Output;
}

// The JACK server of this process, started by the first case that needs it
// and stopped when the process ends; every JACK client of this process and
// its children finds it by JACK_DEFAULT_SERVER. CTest runs each case in a
// process of its own, so each has its own server, named after the process,
// and cases running side by side never share one.
class TJackServer : public ::testing::Environment {
 public:
  // False with Problem set when jackd is there but does not answer.
  static bool Start() {
    if (Pid > 0 || !Problem.empty()) return Up;
    Name = "hmv-midi-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", Name.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    // No client of this process starts a server of its own when this one is
    // not (yet) there.
    setenv("JACK_NO_START_SERVER", "1", 1);
    const std::string log = (std::filesystem::path(testing::TempDir()) / (Name + ".log")).string();
    Pid = testwait::Spawn({"jackd", "-n", Name, "-d", "dummy", "-r", std::to_string(Rate), "-p", "128"}, log, log);
    int status = 0;
    bool ended = Pid < 0;
    if (!ended)
      WaitFor(
          [&] {
            ended = testwait::Ended(Pid, status);
            Up = !ended && testwait::System("jack_lsp -s " + Name + " >/dev/null 2>&1", 20.0) == 0;
            return ended || Up;
          },
          30.0);
    if (!Up) {
      std::ifstream in(log);
      Problem = "jackd -n " + Name + (ended ? " ended before it answered" : " did not answer jack_lsp within 30 s") +
                "; it said:\n" + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (ended) Pid = -1;
      Stop();
    }
    std::filesystem::remove(log);
    return Up;
  }
  static void Stop() {
    if (Pid <= 0) return;
    kill(Pid, SIGTERM);
    testwait::Reap(Pid, 20.0, "jackd -n " + Name + " after SIGTERM");
    Pid = -1;
    Up = false;
  }
  void TearDown() override { Stop(); }

  static bool Installed() { return !Shell("command -v jackd").empty(); }
  // The server's sample rate; a process sets it before its first case starts the server.
  static inline int Rate = 48000;
  static inline std::string Name;
  static inline std::string Problem;
  static inline pid_t Pid = -1;
  static inline bool Up = false;
};

// Skips a case where jackd is not installed; fails it, saying why, where the
// server would not start.
#define REQUIRE_JACK()                                                                      \
  if (!TJackServer::Installed()) GTEST_SKIP() << "no jackd on this machine (jackd2 has it)"; \
  ASSERT_TRUE(TJackServer::Start()) << TJackServer::Problem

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
  explicit TListener(const std::string& Client = "test-listener") : In(RtMidi::UNIX_JACK, Client) {}
  RtMidiIn In;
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
  // Waits for the message M; a failure says what came instead.
  ::testing::AssertionResult Hears(const std::vector<uint8_t>& M, double Seconds = 10.0) {
    auto has = [&] {
      const auto got = Messages();
      return std::find(got.begin(), got.end(), M) != got.end();
    };
    if (WaitFor(has, Seconds)) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "waited " << Seconds << " s for" << std::hex;
    for (uint8_t b : M) failure << " " << int(b);
    failure << "; heard:";
    for (const auto& m : Messages()) {
      failure << " [";
      for (uint8_t b : m) failure << " " << int(b);
      failure << " ]";
    }
    return failure;
  }
};

}  // namespace
