#pragma once
// SIGINT and SIGTERM (Ctrl+C, kill, a logout that terminates the process)
// end the program as closing its window does: the stream stops and a running
// recording is completed. The signal handler only writes a byte to a pipe;
// the user-interface thread reads it and calls OnQuit.
#include <QObject>
#include <functional>

class QSocketNotifier;

namespace platform {

class TQuitSignals : public QObject {
 public:
  // Installs the handlers; a second signal of the same kind, while OnQuit
  // runs, ends the process at once, as without this.
  TQuitSignals(std::function<void()> OnQuit, QObject* parent);
  // Gives the signals back their default handling.
  ~TQuitSignals() override;

 private:
  std::function<void()> FOnQuit;
  QSocketNotifier* FNotifier = nullptr;
};

}  // namespace platform
