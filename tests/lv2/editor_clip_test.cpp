// The plugin's clipping in its editor, as the program shows its own: while
// the plugin's output clips, the editor's volume bar marks the gain at which
// it would have stayed within full scale, and while the draw tool sounds the
// spectrum the instrument window warns "The sound clips: lower the volume";
// below full scale neither shows. The oracle is the plugin's own output at a
// quarter of the volume bar: the sound scales with the gain, so its peak
// there says where the loud sound reaches full scale.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "editor_host.h"
#include "engine/tables.h"
#include "instrument/instrument_file.h"

namespace {

using lv2host::Ask;
using lv2host::HooksPath;
using lv2host::Open;
using lv2host::Peak;
using lv2host::TEditorHost;
using lv2host::THooks;
using lv2host::TInstance;

// The editor's "clip" answer: the clip gain, the gain, the drawing's warning,
// the volume bar's red column (-1: none) and its width.
struct TClip {
  double Clip = 0, Gain = 0;
  int Warning = -1, Mark = -2, Width = 0;
};
TClip ClipOf(const std::string& Answer) {
  TClip c;
  if (std::sscanf(Answer.c_str(), "clip %lf gain %lf warning %d mark %d of %d", &c.Clip, &c.Gain, &c.Warning, &c.Mark,
                  &c.Width) != 5)
    ADD_FAILURE() << "not a clip answer: " << Answer;
  return c;
}

double GainOf(const std::string& State) {
  double g = -1;
  const auto at = State.find(" gain ");
  if (at == std::string::npos || std::sscanf(State.c_str() + at, " gain %lf", &g) != 1) ADD_FAILURE() << State;
  return g;
}

struct EditorClip : lv2host::TEditorSuite {};

// A sine eight times as loud as the plain one's, loaded in the editor: a
// held note of the host's and the draw tool's sound, each at a quarter of
// the volume bar (no mark, no warning), then at the full bar (the note) or
// the full bar and the host's volume control at +6 dB (the drawing): the
// mark where the quiet peak says, and the warning while drawing, which goes
// once the sound is below full scale again.
TEST_F(EditorClip, TheVolumeBarMarksWhereThePluginsOutputClipsAndTheDrawingWarns) {
  instrument::TInstrumentFile loud;
  std::vector<unsigned char> bytes;
  {
    TInstance plain(48000);
    bytes = plain.SavedInstrument();
    ASSERT_TRUE(instrument::ParseInstrumentFile(bytes.data(), bytes.size(), loud));
  }
  loud.Spectrum[loud.MainSlot] = 8.0f;
  bytes = instrument::InstrumentFileBytes(loud);
  const std::string file = testing::TempDir() + "hmv-loud-" + std::to_string(getpid()) + ".hmv";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  TInstance p(48000);
  const std::string path = HooksPath("editor-clip");
  TEditorHost ui(p, 48000, true, path);
  THooks hooks(path);
  ASSERT_NO_FATAL_FAILURE(Open(ui, hooks));
  ASSERT_EQ(Ask(ui, hooks, "load " + file), "ok");
  std::filesystem::remove(file);
  auto playsGain = [&](double Gain) {
    instrument::TInstrumentFile f;
    const std::vector<unsigned char> saved = p.SavedInstrument();
    return instrument::ParseInstrumentFile(saved.data(), saved.size(), f) && f.Spectrum[f.MainSlot] == 8.0f &&
           std::fabs(f.MasterGain - Gain) < 1e-3;
  };
  ASSERT_TRUE(ui.StepUntil([&] { return playsGain(waves::DefaultMasterGain); }, 20.0))
      << "the plugin does not play the loaded instrument";
  auto clipsTold = [&] {
    return std::count(p.Announced.begin(), p.Announced.end(), std::string("clipGain "));
  };
  const float fullScale = 32767.0f / 32768.0f;

  struct TCase {
    const char* Name;
    bool Drawing;
    float LoudDb;  // the host's volume control while loud
  };
  for (const TCase& c : {TCase{"a held note", false, 0.0f}, TCase{"the draw tool's sound", true, 6.0f}}) {
    SCOPED_TRACE(c.Name);
    p.Controls[hmvlv2::PortVolume] = 0.0f;
    ASSERT_EQ(Ask(ui, hooks, "volume 0.25").rfind("ok Volume: 0.2", 0), 0u);
    const double quietGain = GainOf(Ask(ui, hooks, "state"));
    // The sound starts at that gain: one that began louder would clip
    // while it ramps down.
    ASSERT_TRUE(ui.StepUntil([&] { return playsGain(quietGain); }, 20.0)) << "the plugin did not take the gain";
    if (c.Drawing) {
      ASSERT_EQ(Ask(ui, hooks, "instrument-window"), "ok 1");
      ASSERT_EQ(Ask(ui, hooks, "draw-tool"), "ok 1");
    } else {
      ui.HostEvents.push_back({0, {0x90, 69, 127}, ""});
    }
    ui.StepFor(0.3);  // past the note's attack

    // Below full scale: over a second, neither the plugin nor the editor
    // tells of clipping.
    const std::size_t quietFrom = p.Left.size();
    const auto toldBefore = clipsTold();
    while (p.Left.size() < quietFrom + 48000) {
      const TClip q = ClipOf(Ask(ui, hooks, "clip"));
      EXPECT_EQ(q.Clip, q.Gain);
      EXPECT_EQ(q.Mark, -1);
      EXPECT_EQ(q.Warning, 0);
      ui.StepFor(0.05);
    }
    EXPECT_EQ(clipsTold(), toldBefore) << "the plugin told of clipping below full scale";
    const double peak = Peak(p.Left, quietFrom, p.Left.size());
    ASSERT_GT(peak, 0.1) << "the sound is not heard";

    // Loud: the full bar, and the host's control.
    p.Controls[hmvlv2::PortVolume] = c.LoudDb;
    ASSERT_EQ(Ask(ui, hooks, "volume 1"), "ok Volume: 1.000");
    const double want = quietGain * fullScale / (peak * std::pow(10.0, c.LoudDb / 20.0));
    ASSERT_LT(want, waves::DefaultMasterGain) << "the case would not clip";
    // The mark settles where the quiet peak says (the first, while the gain
    // ramps up, lies higher: the engine measures at the gain it has already)
    // and stays there while the sound clips.
    auto column = [&](const TClip& Seen) { return (Seen.Width - 1) * want / waves::DefaultMasterGain; };
    TClip seen;
    EXPECT_TRUE(ui.StepUntil(
        [&] {
          seen = ClipOf(Ask(ui, hooks, "clip"));
          return std::fabs(seen.Mark - column(seen)) <= 1.5 && (!c.Drawing || seen.Warning == 1);
        },
        20.0))
        << "the editor showed no clip mark" << (c.Drawing ? " and warning" : "") << " where it clips at gain " << want
        << ": column " << column(seen) << "; it shows " << Ask(ui, hooks, "clip");
    const std::size_t loudFrom = p.Left.size();
    int below = 0;
    double told = 0;
    while (p.Left.size() < loudFrom + 24000) {
      seen = ClipOf(Ask(ui, hooks, "clip"));
      EXPECT_NEAR(seen.Mark, column(seen), 1.5);
      EXPECT_EQ(seen.Warning, c.Drawing ? 1 : 0) << "the warning is the draw tool's alone";
      if (seen.Clip < seen.Gain) {
        EXPECT_NEAR(seen.Clip / want, 1.0, 0.01) << "the editor holds gain " << seen.Clip;
        told = seen.Clip;
        ++below;
      }
      ui.StepFor(0.02);
    }
    EXPECT_GT(below, 0) << "the editor's clip gain was never below its gain";
    std::printf("%s: full scale at gain %.4f by the quiet peak %.4f at gain %.4f; the editor holds %.4f, marked at "
                "column %d of %d\n",
                c.Name, want, peak, quietGain, told, seen.Mark, seen.Width);

    // Quiet again: the warning goes a second after the last clip, and no
    // clip is told any more.
    p.Controls[hmvlv2::PortVolume] = 0.0f;
    ASSERT_EQ(Ask(ui, hooks, "volume 0.25").rfind("ok Volume: 0.2", 0), 0u);
    ASSERT_TRUE(ui.StepUntil([&] { return playsGain(quietGain); }, 20.0)) << "the plugin did not take the gain";
    EXPECT_TRUE(ui.StepUntil(
        [&] {
          seen = ClipOf(Ask(ui, hooks, "clip"));
          return seen.Warning == 0 && seen.Clip == seen.Gain;
        },
        20.0))
        << "the warning stayed, or clipping was still told, below full scale";
    const auto toldAfter = clipsTold();
    ui.StepFor(0.5);
    EXPECT_EQ(clipsTold(), toldAfter) << "clipping was told below full scale";
    seen = ClipOf(Ask(ui, hooks, "clip"));
    EXPECT_EQ(seen.Clip, seen.Gain);
    EXPECT_EQ(seen.Warning, 0);

    if (c.Drawing)
      ASSERT_EQ(Ask(ui, hooks, "draw-tool"), "ok 0");
    else
      ui.HostEvents.push_back({0, {0x80, 69, 0}, ""});
    EXPECT_TRUE(ui.StepUntil([&] { return Peak(p.Left, p.Left.size() - 256, p.Left.size()) < 1e-4; }, 20.0));
  }
}

}  // namespace
