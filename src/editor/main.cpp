// harmoven-editor: the plugin's editor, started by the plugin's UI library
// in an LV2 host (never by a player):
//   harmoven-editor --ui-socket FD [--instance-name NAME]
// FD is the socket to the UI library; the editor ends when it closes. NAME is
// the plugin's instance as the host calls it. (Not --title: Qt takes that one.)
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "editor/editor.h"
#include "editor/plugin_link.h"
#include "editor/test_hooks.h"
#include "engine/tables.h"

int main(int argc, char** argv) {
  int fd = -1;
  QString title;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--ui-socket")) fd = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--instance-name")) title = QString::fromUtf8(argv[i + 1]);
  }
  if (fd < 0) {
    std::fprintf(stderr,
                 "harmoven-editor is the Harmoven Synth plugin's editor: an LV2 host starts it when the plugin's "
                 "window is opened.\n");
    return 2;
  }
  // Its own name: what the program keeps between runs is not the editor's.
  QApplication::setOrganizationName(QStringLiteral("Brelvik"));
  QApplication::setApplicationName(QStringLiteral("harmoven-editor"));
  QApplication::setDesktopFileName(QStringLiteral("harmoven-synth"));
  QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  QApplication app(argc, argv);
  // The windows live on until the host ends the editor.
  QApplication::setQuitOnLastWindowClosed(false);

  auto link = std::make_unique<editor::TPluginLink>(fd);
  if (!link->AwaitUrids(30.0)) {
    std::fprintf(stderr, "harmoven-editor: the plugin's UI library sent nothing it could read\n");
    return 1;
  }
  // The slot grid and the note table; the editor makes no sound, so the
  // sine tables are never built.
  waves::InitBank(waves::SlotCount);
  editor::TEditor editor(std::move(link), title);
  const std::unique_ptr<editor::TTestHooks> hooks = editor::TTestHooks::FromEnvironment(editor);
  return app.exec();
}
