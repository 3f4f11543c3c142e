// The camera in the plugin's editor as in the program: its input list offers
// the webcam and a video file, and a clip of a moving square chosen there
// plays the plugin's voices: the square's notes go to the plugin as MIDI on
// its atom input and are heard in its output, rising in pitch as the square
// crosses the picture, over and over as the clip loops; another input
// stops it, and a hidden editor's capture plays again when it is shown.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "../webcam/clip_file.h"
#include "editor_host.h"
#include "engine/tables.h"
#include "support/tone.h"

namespace {

using lv2host::Ask;
using lv2host::HooksPath;
using lv2host::Open;
using lv2host::Peak;
using lv2host::TEditorHost;
using lv2host::THooks;
using lv2host::TInstance;

bool NoteOn(const std::vector<uint8_t>& M) { return M.size() == 3 && (M[0] & 0xF0) == 0x90 && M[2] > 0; }
bool NoteOff(const std::vector<uint8_t>& M) {
  return M.size() == 3 && ((M[0] & 0xF0) == 0x80 || ((M[0] & 0xF0) == 0x90 && M[2] == 0));
}

// The first MIDI event the UI wrote from index From on that Is says is one;
// the count when none is.
std::size_t Find(const TEditorHost& Ui, std::size_t From, bool (*Is)(const std::vector<uint8_t>&)) {
  for (std::size_t i = From; i < Ui.Midi.size(); ++i)
    if (Is(Ui.Midi[i].Bytes)) return i;
  return Ui.Midi.size();
}

// The note-off that ends the note begun at On, once the host has played
// Played frames: a glide further than the bend range reaches goes on as a
// note-off and a note-on on its channel at once, which is the same note
// (given 50 ms to arrive whole). The count when none has come yet.
std::size_t End(const TEditorHost& Ui, std::size_t On, std::size_t Played) {
  constexpr std::size_t kAtOnce = 2400;
  for (std::size_t i = Find(Ui, On, NoteOff); i < Ui.Midi.size(); i = Find(Ui, i + 1, NoteOff)) {
    bool rekeyed = false;
    for (std::size_t k = i + 1; k < Ui.Midi.size() && Ui.Midi[k].Frame <= Ui.Midi[i].Frame + kAtOnce; ++k)
      rekeyed |= NoteOn(Ui.Midi[k].Bytes) && (Ui.Midi[k].Bytes[0] & 0x0F) == (Ui.Midi[i].Bytes[0] & 0x0F);
    if (!rekeyed && Played > Ui.Midi[i].Frame + kAtOnce) return i;
  }
  return Ui.Midi.size();
}

struct EditorCamera : lv2host::TEditorSuite {};

TEST_F(EditorCamera, AVideoFileChosenAsTheCameraPlaysThePluginsVoices) {
  const std::string clip = webcamtest::MovingSquareClip();
  ASSERT_FALSE(clip.empty());
  TInstance p(48000);
  const std::string path = HooksPath("editor-camera");
  TEditorHost ui(p, 48000, true, path);
  THooks hooks(path);
  ASSERT_NO_FATAL_FAILURE(Open(ui, hooks));

  // The program's list: the webcam stands for its cameras, then a file.
  const std::string mouse = "Mouse (only 1 note at a time)", keyboard = "Computer keyboard (up to 10 notes at a time)";
  EXPECT_EQ(Ask(ui, hooks, "inputs"), "inputs current " + mouse + " rows " + mouse +
                                          "|WebCam (only 1 note at a time)|" + keyboard + "|Video file...");
  EXPECT_EQ(Ask(ui, hooks, "video-file " + clip), "ok Video file: moving-square.avi");
  const std::string listed = Ask(ui, hooks, "inputs");
  EXPECT_EQ(listed.rfind("inputs current Video file: moving-square.avi rows " + mouse + "|", 0), 0u) << listed;
  EXPECT_NE(listed.find("|" + keyboard + "|Video file: moving-square.avi|Video file..."), std::string::npos) << listed;

  // The square's note: on, heard, rising in pitch, off; then again as the
  // clip starts over.
  std::size_t from = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the clip's first play" : "the clip looped");
    std::size_t on = ui.Midi.size();
    ASSERT_TRUE(ui.StepUntil([&] { return (on = Find(ui, from, NoteOn)) < ui.Midi.size(); }, 30.0))
        << "no note-on reached the plugin's atom input";
    std::size_t off = ui.Midi.size();
    ASSERT_TRUE(ui.StepUntil([&] { return (off = End(ui, on, p.Left.size())) < ui.Midi.size(); }, 30.0))
        << "the square's note never ended";
    const std::size_t start = ui.Midi[on].Frame, end = ui.Midi[off].Frame;
    ASSERT_GT(end, start + 48000) << "a note of less than a second";
    // The pitch in 50 ms windows while it sounds.
    double first = 0, top = 0;
    for (std::size_t w = start; w + 2400 <= end; w += 1200) {
      if (Peak(p.Left, w, w + 2400) < 1e-3) continue;
      const double f = testtone::Frequency(p.Left.data(), w, w + 2400, 48000.0);
      if (first == 0) first = f;
      top = std::max(top, f);
    }
    ASSERT_GT(first, 20.0) << "the note is not heard in the plugin's output";
    EXPECT_GT(top, 3.5 * first) << "the pitch did not rise across the picture";
    EXPECT_TRUE(ui.StepUntil([&] { return Peak(p.Left, p.Left.size() - 256, p.Left.size()) < 1e-4; }, 20.0))
        << "the note went on after its note-off";
    std::printf("%s: a note of %.2f s, heard from %.1f Hz up to %.1f Hz\n",
                round == 0 ? "first play" : "looped", static_cast<double>(end - start) / 48000.0, first, top);
    from = off + 1;
  }

  // Hidden, nothing plays; shown again, the file plays on.
  ui.Hide();
  EXPECT_TRUE(ui.StepUntil([&] { return Ask(ui, hooks, "shown") == "shown 0"; }, 20.0));
  ui.StepFor(0.2);  // what was on its way
  std::size_t hidden = ui.Midi.size();
  ui.StepFor(5.5);  // longer than the clip
  EXPECT_EQ(Find(ui, hidden, NoteOn), ui.Midi.size()) << "a note started while the editor was hidden";
  ui.Show();
  EXPECT_TRUE(ui.StepUntil([&] { return Find(ui, hidden, NoteOn) < ui.Midi.size(); }, 30.0))
      << "the video file did not play again when the editor was shown";

  // Another input: the file stops.
  EXPECT_EQ(Ask(ui, hooks, "input " + mouse), "ok " + mouse);
  ui.StepFor(0.2);
  const std::size_t left = ui.Midi.size();
  ui.StepFor(5.5);
  EXPECT_EQ(Find(ui, left, NoteOn), ui.Midi.size()) << "the video file played on after the mouse was chosen";
  EXPECT_LT(Peak(p.Left, p.Left.size() - 4800, p.Left.size()), 1e-4);
}

}  // namespace
