// The render call into the caller's buffer: any length, the block carried
// from call to call, and note events placed on the frame a host gives them.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine_fixture.h"

using namespace waves;

namespace {

constexpr int NoteSlot = 1500;

struct TStep {
  int Block;  // in 1024-frame blocks, applied before it; a note on takes it as its id
  TNoteEvent::TKind Kind;
  float Frequency;
  float Volume;
};

// An attack, a glide up, a second voice, a release of both.
const TStep Score[] = {
    {0, TNoteEvent::On, 440.0f, 0.6f},   {3, TNoteEvent::Move, 660.0f, 0.9f}, {5, TNoteEvent::On, 220.0f, 0.4f},
    {9, TNoteEvent::Off, 0.0f, 0.0f},    {11, TNoteEvent::ReleaseAll, 0, 0},
};
constexpr int ScoreBlocks = 16;

void Post(TEngine& e, const TStep& s) {
  switch (s.Kind) {
    case TNoteEvent::On:
      e.NoteOn(s.Block, s.Frequency, s.Volume);
      break;
    case TNoteEvent::Move:
      e.NoteMove(0, s.Frequency, s.Volume);
      break;
    case TNoteEvent::Off:
      e.NoteOff(0);
      break;
    case TNoteEvent::ReleaseAll:
      e.ReleaseAllVoices();
      break;
  }
}

class RenderCallTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Sine(*E);
  }
  static void Sine(TEngine& e) {
    e.SetSpectrum(DefaultMainSlot, 1.0f);
    e.SetSpectrum(DefaultMainSlot + 40, 0.5f);
    e.SetAttackBlocks(3);
    e.SetReleaseBlocks(2);
  }
  // The score one whole block at a time, as the engine's own unit.
  static std::vector<int16_t> WholeBlocks(TEngine& e) {
    std::vector<int16_t> out;
    const int frames = e.BlockFrames();
    const int per = BlockSamples / frames;
    for (int b = 0; b < ScoreBlocks * per; ++b) {
      for (const TStep& s : Score)
        if (s.Block * per == b) Post(e, s);
      e.RenderVoiceBlock();
      for (int i = 0; i < frames; ++i) out.push_back(e.OutputSample(i));
    }
    return out;
  }
};

// Calls of any length hand out exactly the samples of whole blocks: the
// rest of a block waits for the next call, and each score step still
// reaches the block it was played before.
TEST_F(RenderCallTest, CallsOfAnyLengthPlayTheWholeBlocks) {
  for (int frames : {1024, 256, 128}) {
    SCOPED_TRACE(testing::Message() << frames << "-frame blocks");
    auto whole = std::make_unique<TEngine>();
    Sine(*whole);
    whole->SetBlockFrames(frames);
    const std::vector<int16_t> expected = WholeBlocks(*whole);

    auto e = std::make_unique<TEngine>();
    Sine(*e);
    e->SetBlockFrames(frames);
    const int per = BlockSamples / frames;
    const int calls[] = {1, 97, 256, 300, 1024, 5, 3, 2048, 7};
    std::vector<int16_t> out;
    std::size_t next = 0;
    for (int c = 0; out.size() < expected.size(); ++c) {
      const int h = static_cast<int>(out.size());
      int n = std::min<int>(calls[c % 9], static_cast<int>(expected.size() - out.size()));
      // A step goes in just before the call that begins its block; a call
      // that would pass a step's block ends there.
      while (next < std::size(Score) && Score[next].Block * per * frames == h) Post(*e, Score[next++]);
      if (next < std::size(Score)) n = std::min(n, Score[next].Block * per * frames - h);
      std::vector<int16_t> buffer(n, 12345);
      e->Render(buffer.data(), n);
      out.insert(out.end(), buffer.begin(), buffer.end());
    }
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], expected[i]) << "sample " << i;
    EXPECT_EQ(e->RenderedFrames(), expected.size());
    EXPECT_EQ(e->RenderOverlaps(), 0u);
  }
}

// A block rendered in pieces, as a host's short calls make it, sounds as the
// whole block does (to a step of rounding), and the oscillators end where
// they would.
TEST_F(RenderCallTest, ABlockInPiecesSoundsAsTheWholeBlock) {
  auto whole = std::make_unique<TEngine>();
  Sine(*whole);
  whole->SetBlockFrames(256);
  const std::vector<int16_t> expected = WholeBlocks(*whole);

  E->SetBlockFrames(256);
  E->SetRenderAhead(false);
  std::vector<int16_t> out;
  for (int b = 0; b < ScoreBlocks * 4; ++b) {
    for (const TStep& s : Score)
      if (s.Block * 4 == b) Post(*E, s);
    for (int piece : {64, 36, 100, 56}) {
      std::vector<int16_t> buffer(piece);
      E->Render(buffer.data(), piece);
      out.insert(out.end(), buffer.begin(), buffer.end());
    }
  }
  ASSERT_EQ(out.size(), expected.size());
  int worst = 0;
  for (std::size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(out[i] - expected[i]));
  EXPECT_LE(worst, 1);
  for (int s = 0; s < SlotCount; ++s) ASSERT_EQ(E->SlotReadGroup()[s], whole->SlotReadGroup()[s]) << "slot " << s;
}

// A note with an offset starts on that frame (a group of four frames: 101
// starts at 100), also in a call that does not begin a block, and the frame
// the engine reports for it is that one.
TEST_F(RenderCallTest, NoteOnStartsOnTheFrameItsOffsetGives) {
  struct Case {
    int Call;     // frames per call
    int Before;   // calls rendered before the note's call
    int Offset;   // into the note's call
    int Onset;    // first frame of the sound, counted from the start
  };
  const Case cases[] = {{256, 0, 100, 100}, {256, 1, 101, 356}, {64, 2, 36, 164}, {256, 0, 0, 0}, {1000, 0, 900, 900}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Call << "-frame calls, offset " << c.Offset << " after " << c.Before);
    auto e = std::make_unique<TEngine>();
    Sine(*e);
    e->SetBlockFrames(256);
    e->SetRenderAhead(false);
    struct TSeen {
      uint64_t Frame = 0;
      int Count = 0;
    } seen;
    e->SetNoteObserver(
        [](void* u, const TNoteEvent&, uint64_t frame) {
          static_cast<TSeen*>(u)->Frame = frame;
          ++static_cast<TSeen*>(u)->Count;
        },
        &seen);
    std::vector<int16_t> out;
    std::vector<int16_t> buffer(c.Call);
    for (int k = 0; k < c.Before; ++k) {
      e->Render(buffer.data(), c.Call);
      out.insert(out.end(), buffer.begin(), buffer.end());
    }
    ASSERT_TRUE(e->NoteOn(1, SlotFrequency[NoteSlot], 1.0f, c.Offset));
    for (int k = 0; k < 3; ++k) {
      e->Render(buffer.data(), c.Call);
      out.insert(out.end(), buffer.begin(), buffer.end());
    }
    const auto first = std::find_if(out.begin(), out.end(), [](int16_t s) { return s != 0; });
    ASSERT_NE(first, out.end()) << "the note never sounded";
    const int onset = static_cast<int>(first - out.begin());
    EXPECT_GE(onset, c.Onset);
    EXPECT_LT(onset, c.Onset + 4) << "the ramp's first samples are tiny but not all zero";
    EXPECT_EQ(seen.Count, 1);
    EXPECT_EQ(seen.Frame, static_cast<uint64_t>(c.Onset));
  }
}

// Let go in the middle of a block, a held note ramps down from its level at
// that frame to the block's end (a release of one block), and sounds as
// before up to the frame.
TEST_F(RenderCallTest, NoteOffWithinABlockRampsDownFromThatFrame) {
  auto held = std::make_unique<TEngine>();
  Sine(*held);
  E->SetReleaseBlocks(1);
  for (TEngine* e : {held.get(), E.get()}) {
    e->SetRenderAhead(false);
    e->SetAttackBlocks(1);
    e->NoteOn(1, SlotFrequency[NoteSlot], 0.3f);
    std::vector<int16_t> skip(BlockSamples * 4);
    e->Render(skip.data(), static_cast<int>(skip.size()));
  }
  ASSERT_EQ(E->Voice(0).State, vsHold);
  std::vector<int16_t> reference(BlockSamples), out(BlockSamples);
  held->Render(reference.data(), BlockSamples);
  ASSERT_TRUE(E->NoteOff(1, 512));
  E->Render(out.data(), BlockSamples);
  for (int n = 0; n < 512; ++n) ASSERT_EQ(out[n], reference[n]) << "sample " << n;
  double loudest = 0;
  for (int n = 512; n < BlockSamples; ++n) {
    const double gain = 1.0 - (n - 512 + 1) / 512.0;
    ASSERT_NEAR(out[n], reference[n] * gain, 1.0) << "sample " << n;
    loudest = std::max(loudest, std::fabs(static_cast<double>(reference[n])));
  }
  EXPECT_GT(loudest, 1000.0) << "the note must be loud enough to show a jump";
  std::vector<int16_t> after(BlockSamples);
  E->Render(after.data(), BlockSamples);
  EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](int16_t s) { return s == 0; }));
  EXPECT_EQ(E->Voice(0).State, vsFree);
}

}  // namespace
