// Brelvik Harmoven Synth: the playable program.
#include <QApplication>
#include <QIcon>

#include "mainwindow/form_harmoven_synth.h"
#include "mainwindow/program.h"

int main(int argc, char** argv) {
  // The title of the program is the main window's caption and the message
  // boxes' caption (ApplicationTitle).
  QApplication::setApplicationName(QStringLiteral("harmoven-synth"));
  QApplication::setApplicationVersion(QStringLiteral("1.2.4"));
  QApplication::setDesktopFileName(QStringLiteral("harmoven-synth"));
  // Windows follow the screen's scale, also at fractional factors.
  QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  QApplication app(argc, argv);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/harmoven-synth.svg")));
  CreateForms();
  FormHarmovenSynth->show();
  const int result = app.exec();
  DestroyForms();
  return result;
}
