#pragma once
// A way for tests to drive a running editor as a player would: when the
// environment names a socket path (HARMOVEN_EDITOR_TEST_HOOKS), the editor
// listens there for one command a line and answers each with one line. The
// commands press, drag and let go on the surface, draw on the instrument's
// chart, load a file, undo, redo, compare, close the window, and tell what
// the editor shows; see Run in test_hooks.cpp. Without the variable nothing
// listens.
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;
class QString;

namespace editor {

class TEditor;

class TTestHooks {
 public:
  // Null when the environment names no socket (or it cannot be made).
  static std::unique_ptr<TTestHooks> FromEnvironment(TEditor& Editor);
  ~TTestHooks();
  TTestHooks(const TTestHooks&) = delete;
  TTestHooks& operator=(const TTestHooks&) = delete;

 private:
  // A test connected to the socket, and what it sent that is not yet a line.
  struct TClient {
    int Fd = -1;
    std::unique_ptr<QSocketNotifier> Readable;
    std::string In;
  };
  TTestHooks(TEditor& Editor, int Listening, std::string Path);
  void Accept();
  void Read(TClient& Client);
  QString Run(const QString& Line);

  TEditor& FEditor;
  // A plain local stream socket on the event loop, as the link to the UI
  // library is: the editor needs no more of Qt for it.
  int FListening;
  std::string FPath;
  std::unique_ptr<QSocketNotifier> FAccept;
  std::vector<std::unique_ptr<TClient>> FClients;
};

}  // namespace editor
