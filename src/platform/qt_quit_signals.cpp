#include "platform/qt_quit_signals.h"

#include <QSocketNotifier>
#include <utility>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace platform {

#if !defined(_WIN32)
namespace {

int gPipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnSignal(int signal) {
  const int saved = errno;
  const char byte = static_cast<char>(signal);
  // Non-blocking: a full pipe already holds a request to quit.
  [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
  errno = saved;
}

bool OpenPipe() {
  if (gPipe[0] >= 0) return true;
  if (::pipe(gPipe) != 0) return false;
  for (int fd : gPipe) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  return true;
}

}  // namespace
#endif

TQuitSignals::TQuitSignals(std::function<void()> OnQuit, QObject* parent)
    : QObject(parent), FOnQuit(std::move(OnQuit)) {
#if !defined(_WIN32)
  if (!OpenPipe()) return;
  FNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
  QObject::connect(FNotifier, &QSocketNotifier::activated, this, [this] {
    char bytes[16];
    while (::read(gPipe[0], bytes, sizeof bytes) > 0) {
    }
    if (FOnQuit) FOnQuit();
  });
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls go on; a second signal takes its default course.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int s : kSignals) ::sigaction(s, &action, nullptr);
#endif
}

TQuitSignals::~TQuitSignals() {
#if !defined(_WIN32)
  if (!FNotifier) return;
  for (int s : kSignals) ::signal(s, SIG_DFL);
  // A byte left by a late signal must not end the next watcher's program.
  char bytes[16];
  while (::read(gPipe[0], bytes, sizeof bytes) > 0) {
  }
#endif
}

}  // namespace platform
