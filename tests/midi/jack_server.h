#pragma once
// A private JACK server (dummy driver) for a test process, and the tools the
// MIDI tests share: the test's own JACK MIDI clients.
#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/jack_quiet.h"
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
// process of its own, through own_jack.sh (a /dev/shm of its own, where JACK
// keeps its sockets), so each has its own server, named after the process,
// and cases running side by side never meet.
class TJackServer : public ::testing::Environment {
 public:
  // False with Problem set when the server would not start or answer: the
  // test's set-up failed, not the program.
  static bool Start() {
    if (Pid > 0 || !Problem.empty()) return Up;
    Name = "hmv-midi-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", Name.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    // No client of this process starts a server of its own when this one is
    // not (yet) there.
    setenv("JACK_NO_START_SERVER", "1", 1);
    const std::string log = (std::filesystem::path(testing::TempDir()) / (Name + ".log")).string();
    auto said = [&] {
      std::ifstream in(log);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // A user may run only eight JACK servers at once: where this one shares
    // the machine's JACK with other programs, it waits for a free place.
    const auto deadline = testwait::After(60.0);
    bool ended = false, full = false;
    for (;;) {
      Pid = testwait::Spawn({"jackd", "-n", Name, "-d", "dummy", "-r", std::to_string(Rate), "-p", "128"}, log, log);
      int status = 0;
      ended = Pid < 0;
      if (!ended)
        WaitFor(
            [&] {
              ended = testwait::Ended(Pid, status);
              Up = !ended && testwait::System("jack_lsp -s " + Name + " >/dev/null 2>&1", 20.0) == 0;
              return ended || Up || Clock::now() >= deadline;
            },
            60.0);
      if (ended) Pid = -1;
      full = ended && said().find("Too many servers already active") != std::string::npos;
      if (!full || Clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!Up) {
      Problem = "the test's JACK server did not start: jackd -n " + Name +
                (full    ? " found eight JACK servers of this user running for 60 s"
                 : ended ? " ended before it answered"
                         : " did not answer jack_lsp within 60 s") +
                "; it said:\n" + said();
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

// A stand-in for a JACK server at the socket where JACK 2's clients look for
// one (/dev/shm/jack_NAME_UID_0; the test's /dev/shm is its own): one that
// takes connections and never answers, one that takes them and hangs up at
// once, or only the socket a server that ended left behind.
class TFakeJackServer {
 public:
  enum TKind { Silent, HangsUp, LeftBehind };
  TFakeJackServer(const std::string& Name, TKind Kind)
      : FPath("/dev/shm/jack_" + Name + "_" + std::to_string(getuid()) + "_0"), FKind(Kind) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    FPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ::unlink(FPath.c_str());
    FListen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListen, 16) != 0) {
      ADD_FAILURE() << "could not listen at " << FPath;
      return;
    }
    if (Kind == LeftBehind) {
      ::close(FListen);  // the file stays; nobody listens
      FListen = -1;
      return;
    }
    if (::pipe2(FStop, O_CLOEXEC) != 0) ADD_FAILURE() << "no pipe";
    FThread = std::thread([this] { Serve(); });
  }
  TFakeJackServer(const TFakeJackServer&) = delete;
  TFakeJackServer& operator=(const TFakeJackServer&) = delete;
  ~TFakeJackServer() {
    if (FThread.joinable()) {
      [[maybe_unused]] const ssize_t n = ::write(FStop[1], "x", 1);
      FThread.join();
    }
    // A question still waiting on a connection gets its end.
    for (int fd : FTaken) ::close(fd);
    for (int fd : {FListen, FStop[0], FStop[1]})
      if (fd >= 0) ::close(fd);
    ::unlink(FPath.c_str());
  }

 private:
  void Serve() {
    for (;;) {
      pollfd ready[2] = {{FListen, POLLIN, 0}, {FStop[0], POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0 && errno != EINTR) return;
      if (ready[1].revents) return;
      if (!(ready[0].revents & POLLIN)) continue;
      const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (FKind == HangsUp)
        ::close(fd);
      else
        FTaken.push_back(fd);
    }
  }
  std::string FPath;
  TKind FKind;
  int FListen = -1;
  int FStop[2] = {-1, -1};
  std::vector<int> FTaken;  // the serving thread's until it is joined
  std::thread FThread;
};

// The ways a JACK server can be there or not, for the cases that ask.
enum class TScene { NoServer, LeftBehind, Stopped, NeverAnswers, HangsUp, Running };

struct TSceneCase {
  TScene Scene;
  const char* What;
  platform::TServerState Server;  // what the program finds
  std::string Says;              // and says
};

inline const std::vector<TSceneCase>& JackScenes() {
  static const std::string slow = "the JACK server did not answer within 5 s (it is busy or stopped)";
  static const std::vector<TSceneCase> scenes = {
      {TScene::NoServer, "no server by that name", platform::TServerState::Absent, "no JACK server is running"},
      {TScene::LeftBehind, "the socket of a server that ended", platform::TServerState::Absent,
       "no JACK server is running"},
      {TScene::Stopped, "the test's own server, stopped (SIGSTOP)", platform::TServerState::Slow, slow},
      {TScene::NeverAnswers, "a server that takes connections and never answers", platform::TServerState::Slow, slow},
      {TScene::HangsUp, "a server that hangs up on every client", platform::TServerState::Refused,
       "the JACK server refused the connection (it broke off the exchange)"},
      {TScene::Running, "the test's own server, running", platform::TServerState::Running, ""},
  };
  return scenes;
}

// Sets a scene: the server this process's JACK clients, and its children's,
// ask for (JACK_DEFAULT_SERVER), and what is there; undone when it goes.
class TSetScene {
 public:
  explicit TSetScene(TScene Scene) : FScene(Scene) {
    const std::string pid = std::to_string(getpid());
    std::string name = TJackServer::Name;
    switch (Scene) {
      case TScene::NoServer: name = "hmv-none-" + pid; break;
      case TScene::LeftBehind: name = "hmv-gone-" + pid; break;
      case TScene::NeverAnswers: name = "hmv-silent-" + pid; break;
      case TScene::HangsUp: name = "hmv-hangup-" + pid; break;
      case TScene::Stopped: ::kill(TJackServer::Pid, SIGSTOP); break;
      case TScene::Running: break;
    }
    if (Scene == TScene::LeftBehind) FFake.emplace(name, TFakeJackServer::LeftBehind);
    if (Scene == TScene::NeverAnswers) FFake.emplace(name, TFakeJackServer::Silent);
    if (Scene == TScene::HangsUp) FFake.emplace(name, TFakeJackServer::HangsUp);
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
  }
  ~TSetScene() {
    if (FScene == TScene::Stopped) ::kill(TJackServer::Pid, SIGCONT);
    FFake.reset();
    setenv("JACK_DEFAULT_SERVER", TJackServer::Name.c_str(), 1);
    // A question left waiting on a server that did not answer holds the
    // JACK library until its answer comes: the next case starts once the
    // test's own server answers again.
    EXPECT_TRUE(WaitFor([] { return platform::ProbeJackServer().State == platform::TServerState::Running; }, 60.0))
        << "waited 60 s for the test's JACK server to answer again";
  }
  TSetScene(const TSetScene&) = delete;
  TSetScene& operator=(const TSetScene&) = delete;

 private:
  TScene FScene;
  std::optional<TFakeJackServer> FFake;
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
  ::testing::AssertionResult Hears(const std::vector<uint8_t>& M, double Seconds = 30.0) {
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
