// Brelvik Harmoven Synth: the playable program.
#include <QApplication>
#include <QIcon>
#include <cstdio>

#include "mainwindow/form_harmoven_synth.h"
#include "mainwindow/program.h"
#include "mainwindow/session.h"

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
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/harmoven-synth.svg")));
  CreateForms();
  RestoreState(command.Fresh);
  FormHarmovenSynth->show();
  ShowRestoredWindows();
  if (!command.File.isEmpty()) OpenCommandLineFile(command.File);
  const int result = app.exec();
  SaveState();
  DestroyForms();
  return result;
}
