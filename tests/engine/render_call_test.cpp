// The render call into the caller's buffer: any length, the block carried
// from call to call, and note events placed on the frame a host gives them.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/render_state.h"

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

// Let go anywhere in a block, a held note ramps down from its level at that
// frame over a whole step of its own (a release of one block: 1024 frames,
// into the next block), and sounds as before up to the frame.
TEST_F(RenderCallTest, NoteOffWithinABlockRampsDownFromThatFrame) {
  for (int off : {512, 100, 1020, 0}) {
    SCOPED_TRACE(testing::Message() << "let go at frame " << off);
    auto held = std::make_unique<TEngine>(), e = std::make_unique<TEngine>();
    for (TEngine* x : {held.get(), e.get()}) {
      Sine(*x);
      x->SetReleaseBlocks(1);
      x->SetRenderAhead(false);
      x->SetAttackBlocks(1);
      x->NoteOn(1, SlotFrequency[NoteSlot], 0.3f);
      std::vector<int16_t> skip(BlockSamples * 4);
      x->Render(skip.data(), static_cast<int>(skip.size()));
    }
    ASSERT_EQ(e->Voice(0).State, vsHold);
    std::vector<int16_t> reference(3 * BlockSamples), out(3 * BlockSamples);
    held->Render(reference.data(), static_cast<int>(reference.size()));
    ASSERT_TRUE(e->NoteOff(1, off));
    e->Render(out.data(), static_cast<int>(out.size()));
    for (int n = 0; n < off; ++n) ASSERT_EQ(out[n], reference[n]) << "sample " << n;
    double loudest = 0;
    for (int n = off; n < off + BlockSamples; ++n) {
      const double gain = 1.0 - (n - off + 1) / 1024.0;
      ASSERT_NEAR(out[n], reference[n] * gain, 1.0) << "sample " << n;
      loudest = std::max(loudest, std::fabs(static_cast<double>(reference[n])));
    }
    EXPECT_GT(loudest, 1000.0) << "the note must be loud enough to show a jump";
    EXPECT_TRUE(std::all_of(out.begin() + off + BlockSamples, out.end(), [](int16_t s) { return s == 0; }));
    EXPECT_EQ(e->Voice(0).State, vsFree);
  }
}

// A note's attack and release take the same samples wherever the note falls
// in the engine's blocks: the note begun on any frame (to its group of
// four) sounds as the note begun on a block's first frame, moved along.
TEST_F(RenderCallTest, ANoteSoundsTheSameWhereverItFallsInTheBlocks) {
  auto play = [](int At) {
    auto e = std::make_unique<TEngine>();
    Sine(*e);
    e->SetAttackBlocks(3);
    e->SetReleaseBlocks(4);
    e->SetRenderAhead(false);
    std::vector<int16_t> out(At + 12 * BlockSamples);
    e->NoteOn(1, SlotFrequency[NoteSlot], 0.5f, At);
    // A glide of the held note and its release, each on its own frame.
    e->NoteMove(1, SlotFrequency[NoteSlot + 30], 0.8f, At + 4 * BlockSamples + 100);
    e->NoteOff(1, At + 7 * BlockSamples + 612);
    e->Render(out.data(), static_cast<int>(out.size()));
    return std::vector<int16_t>(out.begin() + At, out.begin() + At + 11 * BlockSamples);
  };
  const std::vector<int16_t> onGrid = play(0);
  EXPECT_GT(*std::max_element(onGrid.begin(), onGrid.end()), 1000);
  for (int at : {4, 512, 1020, 1100, 3000}) {
    SCOPED_TRACE(testing::Message() << "begun on frame " << at);
    const std::vector<int16_t> got = play(at);
    int worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - onGrid[i]));
    // The pieces are summed in other places: a step of rounding at most.
    EXPECT_LE(worst, 1);
  }
}

// A take's state taken while a voice is in the middle of a step of its own
// (begun within the block before) renders on, loaded into another engine,
// into the very samples the first went on with; so does the state written
// as bytes and read back. The first version's bytes still read.
TEST_F(RenderCallTest, StateTakenWithinAVoicesStepRendersOnAsItSounded) {
  auto e = std::make_unique<TEngine>();
  Sine(*e);
  e->SetAttackBlocks(5);
  e->SetReleaseBlocks(6);
  e->SetRenderAhead(false);
  e->SetThreadCount(2);
  std::vector<int16_t> skip(3 * BlockSamples);
  e->NoteOn(1, SlotFrequency[NoteSlot], 0.5f, 300);
  e->NoteOn(2, SlotFrequency[NoteSlot + 200], 0.4f, 1500);
  e->NoteOff(1, 2900);
  e->Render(skip.data(), static_cast<int>(skip.size()));
  auto state = std::make_unique<TRenderState>();
  e->SaveStateAtNextBlock(state.get());
  std::vector<int16_t> expected(6 * BlockSamples);
  e->NoteMove(2, SlotFrequency[NoteSlot + 220], 0.6f, 700);
  e->Render(expected.data(), static_cast<int>(expected.size()));
  ASSERT_TRUE(state->Saved.load());
  ASSERT_TRUE(state->Voices[0].HasNext && state->Voices[0].StepDone > 0) << "voice 1 is not within a step";
  ASSERT_TRUE(state->Voices[1].HasNext && state->Voices[1].StepDone > 0) << "voice 2 is not within a step";

  const std::vector<uint8_t> bytes = EncodeState(*state);
  auto decoded = std::make_unique<TRenderState>();
  std::memcpy(decoded->Phases, state->Phases, sizeof state->Phases);
  std::string error;
  ASSERT_TRUE(DecodeState(bytes.data(), bytes.size(), *decoded, error)) << error;
  for (const TRenderState* from : {state.get(), decoded.get()}) {
    SCOPED_TRACE(from == state.get() ? "the state" : "the state as bytes");
    auto again = std::make_unique<TEngine>();
    Sine(*again);
    again->SetRenderAhead(false);
    again->LoadState(*from);
    std::vector<int16_t> out(expected.size());
    again->NoteMove(2, SlotFrequency[NoteSlot + 220], 0.6f, 700);
    again->Render(out.data(), static_cast<int>(out.size()));
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], expected[i]) << "sample " << i;
  }

  // A step out of its range is refused and changes nothing.
  std::vector<uint8_t> bad = bytes;
  const std::size_t step = 12 + 24 + 4 * SlotCount;  // voice 1's step, after its levels
  const int32_t six = 6;
  std::memcpy(&bad[step], &six, 4);
  auto kept = std::make_unique<TRenderState>();
  kept->Voices[0].Id = 77;
  EXPECT_FALSE(DecodeState(bad.data(), bad.size(), *kept, error));
  EXPECT_NE(error.find("step"), std::string::npos) << error;
  EXPECT_EQ(kept->Voices[0].Id, 77);

  // The first version: the fields and levels alone, every voice beginning a
  // step of the block's length with the block.
  std::vector<uint8_t> first;
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) first.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(1);
  put(2);
  put(VoiceCount);
  for (int v = 0; v < VoiceCount; ++v) {
    const TVoiceState& s = state->Voices[v];
    for (int32_t f : {s.Id, s.State, s.Slot}) put(static_cast<uint32_t>(f));
    uint32_t amp;
    std::memcpy(&amp, &s.Amplitude, 4);
    put(amp);
    put(static_cast<uint32_t>(s.AttackLeft));
    put(static_cast<uint32_t>(s.ReleaseLeft));
    if (s.State == vsFree) continue;
    for (int k = 0; k < SlotCount; ++k) {
      uint32_t level;
      std::memcpy(&level, &state->Levels[v][k], 4);
      put(level);
    }
  }
  auto old = std::make_unique<TRenderState>();
  old->BlockFrames = 256;
  ASSERT_TRUE(DecodeState(first.data(), first.size(), *old, error)) << error;
  EXPECT_EQ(old->Ranges, 2);
  for (int v = 0; v < VoiceCount; ++v) {
    EXPECT_EQ(old->Voices[v].StepFrames, 256);
    EXPECT_EQ(old->Voices[v].StepDone, 0);
    EXPECT_FALSE(old->Voices[v].HasNext);
  }
  EXPECT_EQ(old->Levels[1][NoteSlot + 200], state->Levels[1][NoteSlot + 200]);
}

}  // namespace
