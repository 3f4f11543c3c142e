// The whole program against the real sound output: its three windows are
// created as at start, Play is clicked, the standard tone range chosen and a
// mouse note held on A4 for a while. Prints what the sound-server check
// needs: the note's slot, its neighbours' frequencies and the CLOCK_MONOTONIC
// time of the press.
//   gui_sound_player SECONDS
#include <QApplication>
#include <QLabel>
#include <QtTest/QTest>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/program.h"
#include "engine/engine.h"
#include "engine/tables.h"
#include "engine/voices.h"
#include "audio/audio_stream.h"
#include "mainwindow/main_window.h"
#include "settingswindow/settings_window.h"
#include "widgets/widgets.h"

namespace {
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::atof(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: gui_sound_player SECONDS\n");
    return 2;
  }
  const int holdMs = static_cast<int>(std::atof(argv[1]) * 1000);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The program as it starts, with the real sound output.
  auto program = std::make_unique<app::TProgram>();
  auto MainWindow = [&] { return &program->MainWindow(); };
  auto Engine = [&]() -> waves::TEngine& { return program->Engine(); };
  MainWindow()->show();
  if (!QTest::qWaitForWindowExposed(MainWindow())) return 2;
  // A pure tone on the main slot, as a drawn instrument would give.
  Engine().SetSpectrum(Engine().MainSlot(), 1.0f);

  QTest::mouseClick(MainWindow()->NotesButton, Qt::LeftButton);
  QTest::mouseClick(MainWindow()->PlayButton, Qt::LeftButton);
  if (!MainWindow()->Playing() || MainWindow()->StatusBar->SimpleText().startsWith("No sound output device")) {
    std::fprintf(stderr, "gui_sound_player: the sound output did not open: %s\n",
                 qPrintable(MainWindow()->StatusBar->SimpleText()));
    return 3;
  }
  QTest::qWait(500);  // past the start-up silence

  // Note 48, A4, in the standard tone range (column 636 of 1300): the
  // window is as wide as the screen lets it be.
  const int width = MainWindow()->width();
  const QPoint place(static_cast<int>(std::lround(48.0 * (width - 1) / 98.0)), 368);
  const float f = MainWindow()->SurfaceFrequency(place.x());
  const int slot = waves::NearestSlot(f);
  std::printf("note=%.6f\nslot=%d\nf_low=%.6f\nf=%.6f\nf_high=%.6f\n", static_cast<double>(f), slot,
              static_cast<double>(waves::SlotFrequency[slot - 1]), static_cast<double>(waves::SlotFrequency[slot]),
              static_cast<double>(waves::SlotFrequency[slot + 1]));
  const double on = Now();
  QTest::mousePress(MainWindow(), Qt::LeftButton, {}, place);
  std::printf("noteon=%.6f\nstatus=%s\n", on, qPrintable(MainWindow()->StatusBar->SimpleText()));
  std::fflush(stdout);
  const bool rightNote = MainWindow()->StatusBar->SimpleText() == "Note: 440.00Hz at volume: 0.499 (A4)";
  QTest::qWait(holdMs / 2);
  // What the settings window shows of the latency while the note sounds.
  program->SettingsWindow().ShowLatency();
  const QString shown = program->SettingsWindow().LatencyShown->toolTip();
  std::printf("latency=%s\nshown=%s\n", audio::LatencyName(program->Stream().Latency()), qPrintable(shown));
  std::fflush(stdout);
  QTest::qWait(holdMs - holdMs / 2);
  QTest::mouseRelease(MainWindow(), Qt::LeftButton, {}, place);
  QTest::qWait(300);
  QTest::mouseClick(MainWindow()->PauseButton, Qt::LeftButton);
  if (!rightNote) {
    std::fprintf(stderr, "gui_sound_player: the press did not play A4 at half volume\n");
    return 4;
  }
  if (!shown.contains(QStringLiteral(" ms from a note to the output, through "))) {
    std::fprintf(stderr, "gui_sound_player: the settings window shows no latency while playing\n");
    return 5;
  }
  return 0;
}
