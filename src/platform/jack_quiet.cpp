#include "platform/jack_quiet.h"

#include <jack/jack.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

namespace {

void Silent(const char*) {}

// One question to the server, shared by the thread that asks and the caller
// that waits for it (or gives up waiting).
struct TQuestion {
  std::mutex Lock;
  std::condition_variable Answered;
  bool Done = false;
  bool Opened = false;
  unsigned Status = 0;
};

void Ask(const std::shared_ptr<TQuestion>& Question, const std::string& Name, TJackClientOpen Open,
         TJackClientClose Close) {
  jack_status_t status{};
  jack_client_t* client = Open(Name.c_str(), JackNoStartServer, &status);
  if (client) Close(client);
  std::lock_guard<std::mutex> hold(Question->Lock);
  Question->Done = true;
  Question->Opened = client != nullptr;
  Question->Status = static_cast<unsigned>(status);
  Question->Answered.notify_all();
}

// What is at the server's socket, where JACK 2 listens for its clients
// (/dev/shm/jack_SERVER_UID_0): asked only when the library could not
// connect, to tell a server that is not there from one that keeps this
// program out. Other JACK implementations keep no such socket: Missing.
enum class TSocket { Missing, Dead, Denied, Listening };

TSocket ServerSocket() {
  const char* server = std::getenv("JACK_DEFAULT_SERVER");
  std::string name = server && *server ? server : "default";
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  std::string path = "/dev/shm/jack_" + name;
  if (!std::getenv("JACK_PROMISCUOUS_SERVER")) path += "_" + std::to_string(::getuid());
  path += "_0";
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return TSocket::Missing;
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return TSocket::Missing;
  const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(fd);
  if (connected == 0 || error == EAGAIN || error == EINPROGRESS) return TSocket::Listening;
  if (error == ECONNREFUSED) return TSocket::Dead;
  if (error == EACCES || error == EPERM) return TSocket::Denied;
  return TSocket::Missing;
}

// Why a server that is there would not take the client, from the library's
// status.
std::string RefusedBecause(unsigned Status) {
  if (Status & JackVersionError) return "it speaks another version of the JACK protocol than this program's JACK library";
  if (Status & JackShmFailure) return "its shared memory could not be reached";
  if (Status & JackInitFailure) return "the client could not be set up";
  if (Status & JackServerError) return "it broke off the exchange";
  char text[48];
  std::snprintf(text, sizeof text, "the JACK library's status 0x%x", Status);
  return text;
}

std::string SecondsText(double S) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", S);
  return text;
}

}  // namespace

void QuietJack() {
  jack_set_error_function(Silent);
  jack_set_info_function(Silent);
}

std::string JackAskingName(const char* What) {
  return std::string("harmoven-synth-") + What + "-" + std::to_string(::getpid());
}

std::string JackProbeClientName() { return JackAskingName("probe"); }

TServerProbe ProbeJackServer(double Seconds) {
  QuietJack();
  return ProbeJackServer(&jack_client_open, &jack_client_close, true, Seconds);
}

TServerProbe ProbeJackServer(TJackClientOpen Open, TJackClientClose Close, bool Jack2Socket, double Seconds) {
  const std::string name = JackProbeClientName();
  auto question = std::make_shared<TQuestion>();
  try {
    std::thread([question, name, Open, Close] { Ask(question, name, Open, Close); }).detach();
  } catch (const std::system_error&) {
    Ask(question, name, Open, Close);  // no thread to spare: asked here, unbounded
  }
  std::unique_lock<std::mutex> hold(question->Lock);
  if (!question->Answered.wait_for(hold, std::chrono::duration<double>(Seconds), [&] { return question->Done; }))
    return {TServerState::Slow, {}, Seconds};
  if (question->Opened) return {TServerState::Running, {}};
  const unsigned status = question->Status;
  hold.unlock();
  if (status & JackServerFailed) {
    switch (Jack2Socket ? ServerSocket() : TSocket::Missing) {
      case TSocket::Denied: return {TServerState::Refused, "permission denied"};
      case TSocket::Listening: return {TServerState::Refused, "the connection failed"};
      default: return {TServerState::Absent, {}};
    }
  }
  return {TServerState::Refused, RefusedBecause(status)};
}

std::string JackServerProblem(const TServerProbe& Probe) {
  switch (Probe.State) {
    case TServerState::Running: return {};
    case TServerState::Absent: return "no JACK server is running";
    case TServerState::Slow:
      return "the JACK server did not answer within " + SecondsText(Probe.Waited) + " (it is busy or stopped)";
    case TServerState::Refused: return "the JACK server refused the connection (" + Probe.Reason + ")";
  }
  return {};
}

std::string JackServerShort(const TServerProbe& Probe) {
  switch (Probe.State) {
    case TServerState::Running: return {};
    case TServerState::Absent: return "no JACK server running";
    case TServerState::Slow: return "the JACK server did not answer within " + SecondsText(Probe.Waited);
    case TServerState::Refused: return "the JACK server refused the connection (" + Probe.Reason + ")";
  }
  return {};
}

}  // namespace platform
