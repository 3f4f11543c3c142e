#pragma once
// A way for tests to drive a running editor as a player would: when the
// environment names a socket path (HARMOVEN_EDITOR_TEST_HOOKS), the editor
// listens there for one command a line and answers each with one line. The
// commands press, drag and let go on the surface, draw on the instrument's
// chart, load a file, undo, redo, compare, close the window, and tell what
// the editor shows; see Run in test_hooks.cpp. Without the variable nothing
// listens.
#include <memory>

class QLocalServer;
class QLocalSocket;
class QString;

namespace editor {

class TEditor;

class TTestHooks {
 public:
  // Null when the environment names no socket.
  static std::unique_ptr<TTestHooks> FromEnvironment(TEditor& Editor);
  ~TTestHooks();

 private:
  TTestHooks(TEditor& Editor, QLocalServer* Server);
  void Connected();
  QString Run(const QString& Line);

  TEditor& FEditor;
  QLocalServer* FServer;
};

}  // namespace editor
