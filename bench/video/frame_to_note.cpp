// harmoven-bench-frame-to-note VIDEO [SECONDS]
//
// A picture's way from the decoder to the note, as the program plays a video
// file in a camera's place: Qt's media player hands the decoded picture to the
// video sink, the capture's worker converts it to RGB and runs the tracker, the
// tracker posts to the user-interface thread, and the webcam's note handling
// calls the note sink. Timed from the sink's delivery of a picture to the note
// operation it caused, for every picture that caused one, over SECONDS (10
// unless given; the file loops). The reference, taken in the same run, is the
// interval between two pictures' deliveries: the ratio says what share of a
// frame's time the way to the note takes.
//
// The clip of the webcam tests serves: python3 tests/webcam/moving_square.py OUT.avi
#include <QGuiApplication>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "engine/note_sink.h"
#include "mainwindow/note_glides.h"
#include "mainwindow/webcam_view.h"
#include "platform/qt_video_file.h"
#include "settings/settings_store.h"
#include "tuning/tuning_settings.h"
#include "webcam/webcam_tracker.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// A main window of the program's size, as the webcam's notes see it.
class TView final : public mainwindow::TWebcamView {
 public:
  void SetStatusText(const QString&) override {}
  int32_t NextNoteId() override { return ++FId; }
  int ClientWidth() const override { return 1300; }
  int ToolbarHeight() const override { return 68; }
  int StatusBarTop() const override { return 668; }
  void Invalidate(const QRect&) override {}

 private:
  int32_t FId = 0;
};

// Times each note operation against the delivery of the picture that caused it.
class TTimedNotes final : public waves::TNoteSink {
 public:
  void NoteOn(int32_t, float, float) override { Stamp(); }
  void NoteMove(int32_t, float, float) override { Stamp(); }
  void NoteOff(int32_t Id) override {
    if (Id != 0) Stamp();
  }
  void ReleaseAll() override {}
  Clock::time_point Cause;  // the delivery of the picture whose event is being handled
  std::vector<double> Latencies;

 private:
  void Stamp() { Latencies.push_back(Ms(Clock::now() - Cause)); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: harmoven-bench-frame-to-note VIDEO [SECONDS]\n");
    return 2;
  }
  const double seconds = argc == 3 ? std::atof(argv[2]) : 10.0;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);

  settings::TSettings settings;
  TView view;
  TTimedNotes notes;
  QObject receiver;
  // Delivery instants by the picture's time in the file.
  std::mutex deliveredLock;
  std::map<int64_t, Clock::time_point> delivered;
  std::vector<double> intervals;
  Clock::time_point lastDelivery{};
  thread_local int64_t handled = -1;  // the picture the worker is analysing

  webcam::TWebcamTracker* tracker = nullptr;
  mainwindow::TWebcamNotes* handler = nullptr;
  webcam::TWebcamTracker tracking(settings, [&](webcam::TWebcamEvent Event) {
    Clock::time_point cause;
    {
      std::lock_guard<std::mutex> lock(deliveredLock);
      cause = delivered[handled];
    }
    QMetaObject::invokeMethod(
        &receiver,
        [&, Event, cause] {
          notes.Cause = cause;
          handler->Handle(Event);
        },
        Qt::QueuedConnection);
  });
  tracker = &tracking;
  // The surface's glides, as the main window has them (strength 0 while the
  // smooth range is on: each operation passes straight through).
  tuning::TTuningSettings tuningSettings(settings);
  mainwindow::TNoteGlides glides(notes, tuningSettings);
  mainwindow::TWebcamNotes webcamNotes(*tracker, view, glides, settings);
  handler = &webcamNotes;

  platform::TQtVideoFile file(argv[1]);
  if (const platform::TStatus loaded = file.Load(); !loaded) {
    std::fprintf(stderr, "harmoven-bench-frame-to-note: %s: %s\n", argv[1], loaded.Reason().c_str());
    return 1;
  }
  // Beside the capture's own connection, on the thread that delivers.
  QObject::connect(
      file.Sink(), &QVideoSink::videoFrameChanged, file.Sink(),
      [&](const QVideoFrame& frame) {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(deliveredLock);
        delivered[frame.startTime()] = now;
        if (lastDelivery != Clock::time_point{}) intervals.push_back(Ms(now - lastDelivery));
        lastDelivery = now;
      },
      Qt::DirectConnection);
  file.Open(0);
  int pictures = 0;
  file.Start(-1, [&](const platform::TVideoFrame& frame) {
    handled = frame.Time;
    ++pictures;
    tracking.Frame(frame);
  });
  QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
  app.exec();
  file.Stop();

  std::vector<double> gaps;
  {
    std::lock_guard<std::mutex> lock(deliveredLock);
    gaps = intervals;
  }
  const double interval = Quantile(gaps, 0.5);
  const double median = Quantile(notes.Latencies, 0.5);
  std::printf("%s: %d pictures analysed of %zu delivered in %.1f s, %zu note operations\n", argv[1], pictures,
              gaps.size() + 1, seconds, notes.Latencies.size());
  std::printf("delivery to note operation: best %.3f ms, median %.3f ms, 90th percentile %.3f ms\n",
              Quantile(notes.Latencies, 0.0), median, Quantile(notes.Latencies, 0.9));
  std::printf("frame interval (reference, same run): median %.3f ms\n", interval);
  std::printf("ratio median / frame interval: %.4f\n", interval > 0 ? median / interval : 0.0);
  return notes.Latencies.empty() ? 1 : 0;
}
