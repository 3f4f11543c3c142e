// harmoven-cli track VIDEO [--sensitivity POSITION]
//
// The notes the webcam input plays from a video file, with the program's own
// parts: Qt Multimedia decodes the file once, at its own frame rate (so the
// command takes as long as the clip), and the motion tracker follows every
// picture as it does a camera's. One line per note operation:
//
//   TIME on|move|off FREQUENCY VOLUME
//
// TIME is the picture's place in the file in seconds (three decimals),
// FREQUENCY in Hz (two decimals), VOLUME 0..1 (three decimals); an off line
// gives the pitch the note ended on and volume 0. The playing range is the
// whole of it (A0 to B8) in the smooth range; POSITION is the webcam
// sensitivity, 450..750 (650 unless given). A file that cannot be played
// prints why on stderr and exits with 1.
#include <QFile>
#include <QGuiApplication>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "platform/qt_video_file.h"
#include "settings/settings_store.h"
#include "webcam/webcam_tracker.h"

namespace {

int RunTrack(const std::vector<std::string>& args) {
  std::string video;
  int sensitivity = settings::Range(settings::WebcamSensitivity).Default;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--sensitivity") {
      if (i + 1 == args.size()) return cli::Usage("--sensitivity needs a value");
      const std::string& v = args[++i];
      const settings::TSettingRange& r = settings::Range(settings::WebcamSensitivity);
      const auto parsed = std::from_chars(v.data(), v.data() + v.size(), sensitivity);
      if (v.empty() || parsed.ec != std::errc() || parsed.ptr != v.data() + v.size() || sensitivity < r.Min ||
          sensitivity > r.Max)
        return cli::Usage("--sensitivity takes a position from 450 to 750, not '" + v + "'");
    } else if (!a.empty() && a[0] == '-') {
      return cli::Usage("'track' does not know the option '" + a + "'");
    } else if (video.empty()) {
      video = a;
    } else {
      return cli::Usage("'track' takes one VIDEO, got '" + a + "' too");
    }
  }
  if (video.empty()) return cli::Usage("'track' needs VIDEO");

  // Qt's media player needs the GUI library, never a window or a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "harmoven-cli";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);

  settings::TSettings settings;
  settings.SetPosition(settings::WebcamSensitivity, sensitivity);

  // The tracker runs on the capture's thread and posts from inside its
  // frame, right after it has set the values: they are printed there.
  int64_t pictureTime = 0;
  float lastFrequency = 0.0f;
  webcam::TWebcamTracker* tracker = nullptr;
  auto print = [&](webcam::TWebcamEvent Event) {
    const double seconds = static_cast<double>(pictureTime) / 1e6;
    switch (Event) {
      case webcam::TWebcamEvent::NoteOn:
      case webcam::TWebcamEvent::NoteMove:
        lastFrequency = tracker->WebcamFrequency;
        std::printf("%.3f %s %.2f %.3f\n", seconds, Event == webcam::TWebcamEvent::NoteOn ? "on" : "move",
                    static_cast<double>(lastFrequency), static_cast<double>(tracker->WebcamVolume.load()));
        break;
      case webcam::TWebcamEvent::NoteOff:
        std::printf("%.3f off %.2f 0.000\n", seconds, static_cast<double>(lastFrequency));
        break;
    }
  };
  webcam::TWebcamTracker tracking(settings, print);
  tracker = &tracking;

  platform::TQtVideoFile file(QFile::encodeName(QString::fromLocal8Bit(video.c_str())).toStdString(),
                              /*Looped=*/false);
  if (const platform::TStatus loaded = file.Load(); !loaded)
    return cli::Fail("cannot play '" + video + "': " + loaded.Reason(), 1);
  file.OnEnd = [] { QCoreApplication::quit(); };
  const auto start = std::chrono::steady_clock::now();
  file.Open(0);
  file.Start(-1, [&](const platform::TVideoFrame& Frame) {
    pictureTime = Frame.Time >= 0 ? Frame.Time
                                  : std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count();
    tracking.Frame(Frame);
  });
  app.exec();
  file.Stop();
  std::fflush(stdout);
  return 0;
}

}  // namespace

const cli::Command cli::TrackCommand = {"track", "track VIDEO [--sensitivity POSITION]",
                                        "print the notes the webcam input plays from a video file", RunTrack};
