#pragma once
// Waits with a deadline, for tests that start processes and servers: a
// condition polled until it holds, a child reaped or killed, a command run to
// its end or killed. When the time runs out the test fails saying what it
// waited for, so a hang costs one case its own bound, not the binary's
// timeout, and the log says where it stuck.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testwait {

using Clock = std::chrono::steady_clock;

inline Clock::time_point After(double Seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(Seconds));
}

// Polls Done until it holds or Seconds have passed; true when it held.
inline bool WaitFor(const std::function<bool()>& Done, double Seconds = 10.0) {
  const auto end = After(Seconds);
  for (;;) {
    if (Done()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// waitpid without blocking: true once Pid has ended, its status in Status.
inline bool Ended(pid_t Pid, int& Status) {
  pid_t r;
  do r = ::waitpid(Pid, &Status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r < 0 && errno == ECHILD) Status = -1;  // reaped elsewhere: nothing to say about it
  return r == Pid || (r < 0 && errno == ECHILD);
}

// True once the process Pid has a handler of its own for Signal (Linux's
// /proc says which signals a process catches): a signal sent from then on
// takes the program's own way out, not the default one.
inline bool Catches(pid_t Pid, int Signal) {
  const std::string path = "/proc/" + std::to_string(Pid) + "/status";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  const std::size_t at = text.find("\nSigCgt:");
  if (at == std::string::npos) return false;
  const unsigned long long caught = std::strtoull(text.c_str() + at + 8, nullptr, 16);
  return (caught >> (Signal - 1)) & 1ull;
}

namespace detail {

// SIGKILL to Pid and, when it leads one, its process group; then reaped.
inline void Kill(pid_t Pid, const std::string& What) {
  if (::getpgid(Pid) == Pid) ::kill(-Pid, SIGKILL);
  ::kill(Pid, SIGKILL);
  int status = 0;
  if (!WaitFor([&] { return Ended(Pid, status); }, 10.0))
    ADD_FAILURE() << What << " (pid " << Pid << ") did not go even after SIGKILL";
}

}  // namespace detail

// Waits for the child Pid to end, at most Seconds. One still running then is
// killed (with its process group when it leads one) and reaped, and the test
// fails naming What. The wait status, or -1 when it had to be killed.
inline int Reap(pid_t Pid, double Seconds, const std::string& What) {
  int status = 0;
  if (WaitFor([&] { return Ended(Pid, status); }, Seconds)) return status;
  ADD_FAILURE() << "gave up waiting " << Seconds << " s for " << What << " to end; killed it";
  detail::Kill(Pid, What);
  return -1;
}

struct TRun {
  int Status = -1;     // as waitpid gives it; -1 when it was killed or never started
  std::string Output;  // what it wrote to the pipe
};

// Reads the pipe Fd (closed here) until the child Pid has ended, at most
// Seconds in all; a child still running then is killed as by Reap.
inline TRun Collect(pid_t Pid, int Fd, double Seconds, const std::string& What) {
  TRun run;
  ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK);
  const auto end = After(Seconds);
  auto drain = [&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(Fd, buf, sizeof buf)) > 0) run.Output.append(buf, static_cast<std::size_t>(n));
    return n == 0;  // the end of the pipe
  };
  bool ended = false, closed = false;
  while (!ended) {
    if (!closed) {
      pollfd ready{Fd, POLLIN, 0};
      ::poll(&ready, 1, 20);
      closed = drain();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child that has ended may have left a server holding the pipe: what
    // is there now is all there is.
    ended = Ended(Pid, run.Status);
    if (!ended && Clock::now() >= end) break;
  }
  if (ended) {
    drain();
  } else {
    ADD_FAILURE() << "gave up waiting " << Seconds << " s for " << What << " to end; killed it. It said: "
                  << run.Output;
    detail::Kill(Pid, What);
    run.Status = -1;
  }
  ::close(Fd);
  return run;
}

// Starts Argv (searched on the PATH) with its standard output to the file
// Out, or to a pipe whose read end goes to *Pipe, and its standard error to
// the file Err; an empty name keeps the test's own. The child dies with the
// thread that started it, so a failed or killed test leaves no server
// behind; with NewGroup it leads a process group of its own (a shell, whose
// children are then killed with it). -1 when it cannot be started.
inline pid_t Spawn(const std::vector<std::string>& Argv, const std::string& Out = "/dev/null",
                   const std::string& Err = "/dev/null", int* Pipe = nullptr, bool NewGroup = false) {
  std::vector<char*> args;
  for (const auto& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2] = {-1, -1};
  if (Pipe && ::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to the exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    if (NewGroup) ::setpgid(0, 0);
    int out = Pipe ? fds[1] : -1;
    if (!Pipe && !Out.empty()) out = ::open(Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = -1;
    if (!Err.empty()) err = !Pipe && Err == Out ? out : ::open(Err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if ((out >= 0 && ::dup2(out, 1) < 0) || (err >= 0 && ::dup2(err, 2) < 0)) ::_exit(127);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (NewGroup && pid > 0) ::setpgid(pid, pid);  // as the child does: whichever comes first
  if (Pipe) {
    ::close(fds[1]);
    if (pid < 0) {
      ::close(fds[0]);
      return -1;
    }
    *Pipe = fds[0];
  }
  return pid;
}

// A shell command with its standard output collected (its standard error is
// the test's), ended within Seconds or killed with its children.
inline TRun Run(const std::string& Command, double Seconds = 120.0) {
  int fd = -1;
  const pid_t pid = Spawn({"/bin/sh", "-c", Command}, "", "", &fd, true);
  if (pid < 0) {
    ADD_FAILURE() << "could not start: " << Command;
    return {};
  }
  return Collect(pid, fd, Seconds, "'" + Command + "'");
}

// std::system with a deadline: the command's output stays the test's; the
// wait status, or -1 when it was killed.
inline int System(const std::string& Command, double Seconds = 120.0) {
  const pid_t pid = Spawn({"/bin/sh", "-c", Command}, "", "", nullptr, true);
  if (pid < 0) {
    ADD_FAILURE() << "could not start: " << Command;
    return -1;
  }
  return Reap(pid, Seconds, "'" + Command + "'");
}

}  // namespace testwait
