#pragma once
// The clip of a moving square (moving_square.py), encoded once into the build
// folder, and what a note played from it must look like.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/bounded_wait.h"

namespace webcamtest {

// The clip's path; made when it is missing or older than the script. Empty,
// with a failure, when it cannot be made.
inline std::string MovingSquareClip() {
  const std::string clip = std::string(CLIP_DIR) + "/moving-square.avi";
  struct stat made {}, script {};
  if (::stat(MOVING_SQUARE_SCRIPT, &script) == 0 && ::stat(clip.c_str(), &made) == 0 &&
      made.st_mtime >= script.st_mtime)
    return clip;
  // Beside it first, then renamed: test processes running side by side never
  // read half a file.
  const std::string part = clip + "." + std::to_string(::getpid()) + ".part";
  const int status = testwait::System(std::string(PYTHON3) + " " + MOVING_SQUARE_SCRIPT + " " + part, 120.0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::rename(part.c_str(), clip.c_str()) != 0) {
    std::remove(part.c_str());
    ADD_FAILURE() << "could not encode the clip (gst-launch-1.0 and its jpeg and avi plugins)";
    return {};
  }
  return clip;
}

// The clip's one line in the format list: what the media player tells before
// it plays (GStreamer only the length, 4.67 s).
inline bool IsTheClipsFormat(const std::string& Line) {
  const std::string tail = " 4.7 s, looped";
  return Line.rfind("Video file ", 0) == 0 && Line.size() > tail.size() &&
         Line.compare(Line.size() - tail.size(), tail.size(), tail) == 0;
}

// One note operation as the note path saw it.
struct TNoteOp {
  char Kind;  // 'n' on, 'm' move, 'f' off
  float Hz;
  float Volume;
};

// The square's note, from its on to its first off: it starts, rises in pitch
// and loudness while the square goes up and across, then holds its pitch and
// fades while the square sinks, and ends in the silence zone.
//
// How the operations were made: straight from each frame's analysis, or (the
// program's windows) by events that read the tracker's newest values when
// the GUI thread gets to them, so that on a busy machine two events handled
// late both play the later frame: an operation may then repeat the one
// before it.
enum class TDelivery { EachFrame, NewestValues };

inline void ExpectTheSquaresNote(const std::vector<TNoteOp>& Ops, TDelivery Delivery = TDelivery::EachFrame) {
  const bool repeats = Delivery == TDelivery::NewestValues;
  ASSERT_GE(Ops.size(), 3u);
  ASSERT_EQ(Ops.front().Kind, 'n');
  ASSERT_EQ(Ops.back().Kind, 'f');
  for (std::size_t i = 1; i + 1 < Ops.size(); ++i) ASSERT_EQ(Ops[i].Kind, 'm') << "operation " << i;
  // The loudest place is where the square turned down.
  std::size_t top = 0;
  for (std::size_t i = 0; i + 1 < Ops.size(); ++i)
    if (Ops[i].Volume > Ops[top].Volume) top = i;
  ASSERT_GT(top, 0u) << "the note never got louder";
  for (std::size_t i = 1; i <= top; ++i) {
    if (!repeats || Ops[i].Hz != Ops[i - 1].Hz) {
      EXPECT_GT(Ops[i].Hz, Ops[i - 1].Hz) << "operation " << i << ": across, the pitch rises";
    }
    EXPECT_GE(Ops[i].Volume, Ops[i - 1].Volume) << "operation " << i << ": up, it gets louder";
  }
  EXPECT_GT(Ops[top].Hz, 4.0f * Ops.front().Hz) << "more than two octaves across the picture";
  for (std::size_t i = top + 1; i + 1 < Ops.size(); ++i) {
    EXPECT_EQ(Ops[i].Hz, Ops[top].Hz) << "operation " << i << ": straight down, the pitch holds";
    EXPECT_LE(Ops[i].Volume, Ops[i - 1].Volume) << "operation " << i << ": down, it fades";
  }
  ASSERT_GT(Ops.size() - 2, top) << "the note ended without sinking";
  EXPECT_LT(Ops[Ops.size() - 2].Volume, 0.05f) << "it ends at the silence zone's edge";
}

}  // namespace webcamtest
