// The take a recording writes beside its WAV: rendered again with the same
// instrument it gives the WAV's samples, whatever the latency setting, the
// device's period lengths and what already sounded when it began.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "audio/take_source.h"
#include "audio_fixture.h"
#include "midi/midi_file.h"

namespace {

using audio::TLatency;
using audiotest::AudioTest;

// Partials across the whole bank, so every range of a block sums some: the
// ranges' sums round differently from one range's.
void Instrument(waves::TEngine& E) {
  for (int k = 0; waves::DefaultMainSlot + 37 * k < waves::SlotCount; ++k)
    E.SetSpectrum(waves::DefaultMainSlot + 37 * k, 1.0f / static_cast<float>(k + 1));
}

std::vector<int16_t> Rerender(const std::string& TakeFile, const midi::TMidiFileTake** Read = nullptr) {
  static midi::TMidiFileTake take;
  std::string error;
  take = {};
  EXPECT_TRUE(midi::ReadMidiFile(TakeFile, take, error)) << error;
  if (Read) *Read = &take;
  audio::TTakeSource source;
  EXPECT_TRUE(source.Load(take, error)) << error;
  waves::TEngine fresh;
  Instrument(fresh);
  std::vector<int16_t> out;
  audio::RenderTake(source, fresh, [&](const int16_t* s, int n) { out.insert(out.end(), s, s + n); });
  return out;
}

TEST_F(AudioTest, TakeRendersIntoTheSamplesOfItsWav) {
  for (TLatency latency : {TLatency::Low, TLatency::Standard, TLatency::Lowest}) {
    SCOPED_TRACE(audio::LatencyName(latency));
    Fresh();
    audiotest::TTempDir dir;
    const std::string file = dir.File("take.wav");
    FOptions.Periods = {300, 77, 256};
    Instrument(*E);
    S->SetLatency(latency);
    E->SetAttackBlocks(4);
    E->NoteOn(1, waves::SlotFrequency[1500], 0.6f);
    ASSERT_TRUE(S->Start(true));
    // The ring's thread renders on its own: note 1 must have begun first.
    if (latency == TLatency::Standard) WaitForBlocks(2);
    Step(9);
    // Note 1 is still ramping in when the take begins.
    ASSERT_TRUE(S->Recording().Start(file));
    Step(5);
    E->NoteMove(1, waves::SlotFrequency[1520], 0.3f);
    E->NoteOn(2, 523.25f, 0.8f);
    Step(7);
    E->SetReleaseBlocks(9);
    E->NoteOn(3, 700.0f, 0.4f);
    E->NoteMove(2, 530.0f, 0.7f);
    Step(4);
    E->NoteOff(1);
    Step(3);
    E->ReleaseAllVoices();
    Step(12);
    ASSERT_TRUE(S->Recording().Stop());
    S->Stop();

    const audiotest::TWav wav = audiotest::ReadWav(file);
    ASSERT_TRUE(wav.Read);
    const midi::TMidiFileTake* take = nullptr;
    const std::vector<int16_t> again = Rerender(audio::TakeFileName(file), &take);
    ASSERT_TRUE(take->Exact);
    EXPECT_EQ(take->Header.BlockFrames, static_cast<uint32_t>(audio::LatencyBlockFrames(latency)));
    EXPECT_EQ(take->Events.size(), 6u);  // the moves, ons, off and release after the start
    ASSERT_EQ(again.size(), wav.Samples.size());
    ASSERT_GT(again.size(), 5000u);
    std::size_t loud = 0;
    for (std::size_t i = 0; i < again.size(); ++i) {
      ASSERT_EQ(again[i], wav.Samples[i]) << "sample " << i << " of " << again.size();
      loud += again[i] > 1000 || again[i] < -1000;
    }
    EXPECT_GT(loud, again.size() / 4) << "the take is not silence";
  }
}

// A take stopped before the stream rendered a block holds no sound and no
// notes, and reads as an empty take.
TEST_F(AudioTest, TakeStoppedBeforeItsFirstBlockIsEmpty) {
  audiotest::TTempDir dir;
  const std::string file = dir.File("empty.wav");
  ASSERT_TRUE(S->Recording().Start(file));
  E->NoteOn(1, 440.0f, 0.5f);
  ASSERT_TRUE(S->Recording().Stop());
  const midi::TMidiFileTake* take = nullptr;
  EXPECT_TRUE(Rerender(audio::TakeFileName(file), &take).empty());
  EXPECT_TRUE(take->Events.empty());
  EXPECT_EQ(audiotest::FileSize(file), 44u);
}

// A take's recorded state that is damaged is refused with a reason, and
// the source keeps what it had.
TEST_F(AudioTest, DamagedTakeStateIsRefused) {
  E->NoteOn(1, 440.0f, 0.5f);
  waves::TRenderState saved;
  E->SaveStateAtNextBlock(&saved);
  E->RenderVoiceBlock();
  E->RenderVoiceBlock();
  ASSERT_TRUE(saved.Saved.load());
  E->SaveStateAtNextBlock(&saved);
  E->RenderVoiceBlock();
  midi::TMidiFileTake good;
  good.Exact = true;
  good.Header.Phases.assign(saved.Phases, saved.Phases + waves::SlotCount);
  good.Header.State = waves::EncodeState(saved);
  good.EndFrame = 1024;
  audio::TTakeSource source;
  std::string error;
  ASSERT_TRUE(source.Load(good, error)) << error;

  struct Case {
    const char* What;
    std::function<void(midi::TMidiFileTake&)> Damage;
  };
  const Case cases[] = {
      {"cut", [](midi::TMidiFileTake& t) { t.Header.State.resize(t.Header.State.size() - 3); }},
      {"longer", [](midi::TMidiFileTake& t) { t.Header.State.push_back(0); }},
      {"version", [](midi::TMidiFileTake& t) { t.Header.State[0] = 9; }},
      {"ranges", [](midi::TMidiFileTake& t) { t.Header.State[4] = 0; }},
      {"voice state", [](midi::TMidiFileTake& t) { t.Header.State[12 + 4] = 7; }},
      {"level", [](midi::TMidiFileTake& t) {
         const float nan = std::numeric_limits<float>::quiet_NaN();
         std::memcpy(&t.Header.State[12 + 24 + 8], &nan, 4);
       }},
      {"phase", [](midi::TMidiFileTake& t) { t.Header.Phases[100] = -1; }},
      {"phase count", [](midi::TMidiFileTake& t) { t.Header.Phases.pop_back(); }},
      {"block", [](midi::TMidiFileTake& t) { t.Header.BlockFrames = 1000; }},
      {"rate", [](midi::TMidiFileTake& t) { t.Header.SampleRate = 44100; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    midi::TMidiFileTake bad = good;
    bad.EndFrame = 99;
    c.Damage(bad);
    error.clear();
    EXPECT_FALSE(source.Load(bad, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(source.EndFrame(), 1024u) << "the source keeps its take";
  }
}

TEST(TakeFileNameTest, SitsBesideTheWav) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/take.wav", "/a/take.mid"}, {"/a/TAKE.WAV", "/a/TAKE.mid"}, {"/a.b/take", "/a.b/take.mid"},
      {"take.ogg", "take.ogg.mid"}};
  for (const auto& [wav, mid] : cases) EXPECT_EQ(audio::TakeFileName(wav), mid);
}

}  // namespace
