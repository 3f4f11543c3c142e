// The whole program, recording: plays a held note into a sound device paced
// like a real one, records it through the record button and its dialog into
// the file named on the command line, prints "recording" and then runs until
// it is closed or signalled, as harmoven-synth does. The note glides up and
// down while it records, so the take beside the WAV has notes to keep; the
// instrument played is saved as OUT.wav.hmv for a test to render the take.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "instrument/instrument_file.h"

#include "gui_fixture.h"

using namespace guitest;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: record_driver OUT.wav\n");
    return 2;
  }
  const QString target = QString::fromLocal8Bit(argv[1]);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  platform::TVirtualAudioDevice::TOptions options;
  options.Pacing = platform::TVirtualAudioDevice::TPacing::RealTime;
  options.KeepPlayed = false;
  auto program = MakeProgram(&options, nullptr);
  Program = program.get();
  MainWindow()->show();
  Engine().SetSpectrum(waves::DefaultMainSlot, 1.0f);
  MainWindow()->Play();
  MainWindow()->SurfacePress(650, 368);

  // Answers the save dialog, again until the recording runs: a dialog still
  // reading its folder may not take the first answer.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&answer, target] {
    if (Program->Stream().Recording().Recording()) {
      answer.stop();
    } else if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText(target);
      static_cast<QDialog*>(dialog)->accept();
    }
  });
  answer.start(50);
  // The record button once the stream runs steadily: a device that catches up
  // after the busy start would crowd more blocks into the take than its length.
  QTimer glide;
  int step = 0;
  QObject::connect(&glide, &QTimer::timeout, [&step] { MainWindow()->SurfaceDrag(600 + (step++ % 40) * 3, 368); });
  QTimer::singleShot(1000, [&glide, target] {
    if (!instrument::SaveInstrument(target.toStdString() + ".hmv", Engine(), Settings())) {
      std::printf("instrument not saved\n");
      std::fflush(stdout);
      return;
    }
    MainWindow()->StartRecording();
    std::printf(Program->Stream().Recording().Recording() ? "recording\n" : "not recording\n");
    std::fflush(stdout);
    glide.start(60);
  });
  const int result = app.exec();
  program.reset();
  return result;
}
