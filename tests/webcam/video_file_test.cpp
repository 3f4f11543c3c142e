// A video file as a camera, below the program: what Qt's media player refuses
// and how the file shows as a device, and harmoven-cli track, which plays the
// clip of a moving square through the tracker and prints its notes.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "clip_file.h"
#include "platform/qt_video_file.h"
#include "support/bounded_wait.h"

namespace {

// A WAV file of a second of silence: sound, but no picture.
QByteArray SilentWave() {
  // The explicit length of 16 keeps the four zero bytes of the size field; without it the text
  // would end at the first zero and lose "WAVEfmt ".
  QByteArray wav("RIFF\0\0\0\0WAVEfmt ", 16);
  auto u32 = [&](uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
  // The format chunk: 16 bytes long, PCM, one channel, 48000 samples a second, 96000 bytes a
  // second (48000 * 2), 2 bytes a frame, 16 bits a sample.
  u32(16), u16(1), u16(1), u32(48000), u32(96000), u16(2), u16(16);
  wav.append("data", 4);
  u32(96000);
  wav.append(QByteArray(96000, '\0'));
  // The RIFF size leaves out the 8 bytes of the tag and the size itself: a 44-byte header plus
  // 96000 bytes of samples gives 96036. It is patched in last, once the whole length is known.
  const uint32_t riff = static_cast<uint32_t>(wav.size() - 8);
  wav.replace(4, 4, QByteArray(reinterpret_cast<const char*>(&riff), 4));
  return wav;
}

TEST(QtVideoFile, RefusesWhatItCannotPlayAndShowsTheFileAsADevice) {
  QTemporaryDir dir;
  // The file is closed, and so flushed, when f goes out of scope, so the player finds the full
  // content under the returned path.
  auto write = [&](const char* name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName().toStdString();
  };
  const struct {
    std::string File;
    const char* Reason;  // null: the player's own words
  } refused[] = {
      {dir.filePath("missing.avi").toStdString(), "there is no such file"},
      {dir.path().toStdString(), "the file cannot be read"},
      {write("text.avi", QByteArray("no video in here\n").repeated(100)), nullptr},
      {write("silence.wav", SilentWave()), nullptr},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.File);
    platform::TQtVideoFile file(c.File);
    const platform::TStatus loaded = file.Load();
    EXPECT_FALSE(loaded);
    if (c.Reason)
      EXPECT_EQ(loaded.Reason(), c.Reason);
    else
      EXPECT_FALSE(loaded.Reason().empty());
    // A failed Load must leave the object refusing the later steps too, rather than half open.
    EXPECT_FALSE(file.Open(0));
    EXPECT_FALSE(file.Start(-1, [](const platform::TVideoFrame&) {}));
    EXPECT_FALSE(file.Streaming());
  }

  const std::string clip = webcamtest::MovingSquareClip();
  ASSERT_FALSE(clip.empty());
  platform::TQtVideoFile file(clip);
  EXPECT_EQ(file.ListDevices(), std::vector<std::string>{"Video file: moving-square.avi"});
  EXPECT_TRUE(file.ListFormats().empty()) << "before it is opened";
  // The list holds one device, so 0 is the sole valid index.
  EXPECT_FALSE(file.Open(1));
  ASSERT_TRUE(file.Open(0));
  // Fatal on purpose: the next line reads element 0.
  ASSERT_EQ(file.ListFormats().size(), 1u);
  EXPECT_TRUE(webcamtest::IsTheClipsFormat(file.ListFormats()[0])) << file.ListFormats()[0];
}

// One line per note operation: "TIME on|move|off FREQUENCY VOLUME".
TEST(CliTrack, PrintsTheNoteOfTheMovingSquare) {
  const std::string clip = webcamtest::MovingSquareClip();
  ASSERT_FALSE(clip.empty());
  const testwait::TRun run = testwait::Run(std::string(HARMOVEN_CLI) + " track " + clip, 60.0);
  ASSERT_TRUE(WIFEXITED(run.Status) && WEXITSTATUS(run.Status) == 0) << run.Output;
  std::istringstream lines(run.Output);
  std::string line;
  std::vector<webcamtest::TNoteOp> ops;
  // Below zero, so that a first note at time 0 still passes the strictly rising check.
  double last = -1.0;
  while (std::getline(lines, line)) {
    double time = 0;
    char kind[8] = {};
    float hz = 0, volume = 0;
    // %7s leaves room for the terminator in the 8 bytes of kind. An "off" line must carry all four
    // fields as well.
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf %7s %f %f", &time, kind, &hz, &volume), 4) << line;
    const std::string k = kind;
    ASSERT_TRUE(k == "on" || k == "move" || k == "off") << line;
    EXPECT_GT(time, last) << line;
    EXPECT_LT(time, 4.7) << "within the clip: " << line;
    last = time;
    ops.push_back({k == "on" ? 'n' : k == "move" ? 'm' : 'f', hz, volume});
    if (k == "off") {
      // The "off" is already in ops, so size() - 2 is the operation just before it, whose pitch it
      // must repeat exactly.
      EXPECT_EQ(hz, ops[ops.size() - 2].Hz) << "off names the pitch the note ended on";
      EXPECT_EQ(volume, 0.0f);
    }
  }
  // Played once: one note, start to end.
  webcamtest::ExpectTheSquaresNote(ops);
}

TEST(CliTrack, RefusesBadCommandLinesAndFilesItCannotPlay) {
  // Status 2 marks a command line that is wrong in itself, status 1 a well-formed one whose file
  // cannot be played.
  const struct {
    std::string Args;
    int Status;
    const char* Says;
  } cases[] = {
      {"track", 2, "'track' needs VIDEO"},
      {"track a.avi b.avi", 2, "'track' takes one VIDEO"},
      {"track a.avi --sensitivity 800", 2, "--sensitivity takes a position from 450 to 750, not '800'"},
      {"track /nonexistent/clip.avi", 1, "cannot play '/nonexistent/clip.avi': there is no such file"},
  };
  for (const auto& c : cases) {
    // The shell's 2>&1 folds the error stream into the output, so the message is found whichever
    // stream it was printed to.
    const testwait::TRun run = testwait::Run(std::string(HARMOVEN_CLI) + " " + c.Args + " 2>&1", 60.0);
    ASSERT_TRUE(WIFEXITED(run.Status)) << c.Args;
    EXPECT_EQ(WEXITSTATUS(run.Status), c.Status) << c.Args;
    EXPECT_NE(run.Output.find(c.Says), std::string::npos) << c.Args << ": " << run.Output;
  }
}

}  // namespace
