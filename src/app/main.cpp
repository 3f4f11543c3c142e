// Brelvik Harmoven Synth: the playable program.
#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <cstdio>

#include "app/program.h"
#include "app/session.h"
#include "mainwindow/main_window.h"

static void LoadProgramIcon() { Q_INIT_RESOURCE(app); }

int main(int argc, char** argv) {
  // --help and --version work without a display.
  if (const int status = AnswerInfoOptions(argc, argv); status >= 0) return status;
  // The title of the program is the main window's caption and the message
  // boxes' caption (ApplicationTitle). The organisation names the folders
  // where the player's state is kept.
  QApplication::setOrganizationName(QStringLiteral("Brelvik"));
  QApplication::setApplicationName(QStringLiteral("harmoven-synth"));
  QApplication::setApplicationVersion(QStringLiteral(HARMOVEN_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("harmoven-synth"));
  // Windows follow the screen's scale, also at fractional factors.
  QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  QApplication app(argc, argv);
  const TCommandLine command = ParseCommandLine(QApplication::arguments().mid(1));
  if (command.Action == TCommandLine::clError) {
    std::fprintf(stderr, "harmoven-synth: %s\nTry 'harmoven-synth --help'.\n", qPrintable(command.Error));
    return 2;
  }
  LoadProgramIcon();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/harmoven-synth.svg")));
  app::TProgram program;
  program.Session().Restore(command.Fresh);
  program.MainWindow().show();
  program.Session().ShowRestoredWindows();
  if (!command.File.isEmpty()) program.Session().OpenCommandLineFile(command.File);
  // From inside the loop, so a signal can end a run that tells of a refused
  // file (Qt's quit ends only a loop that the application runs).
  if (!command.Video.isEmpty())
    QTimer::singleShot(0, &program.MainWindow(), [&program, &command] { program.PlayVideoFile(command.Video); });
  const int result = app.exec();
  program.Session().Save();
  return result;
}
