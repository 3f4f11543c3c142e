// The sound stream on the virtual device: what the device pulls, what is
// recorded, when a note is heard, and the stream's starts and stops, for the
// pulled settings ("low", "lowest") and the ring ("standard").
#include "audio_fixture.h"

namespace {

using audio::TLatency;
using audiotest::AudioTest;
using audiotest::IsSilent;

constexpr int NoteSlot = 1500;

float NoteFrequency() { return waves::SlotFrequency[NoteSlot]; }

// The samples of whole blocks of a fresh engine with the same instrument and
// the same note before the first block.
std::vector<int16_t> ExpectedBlocks(int BlockFrames, int Blocks) {
  auto e = std::make_unique<waves::TEngine>();
  e->SetSpectrum(waves::DefaultMainSlot, 1.0f);
  e->SetBlockFrames(BlockFrames);
  e->SetSingleRange(BlockFrames < waves::BlockSamples);
  e->NoteOn(1, NoteFrequency(), 0.5f);
  std::vector<int16_t> out;
  for (int b = 0; b < Blocks; ++b) {
    e->RenderVoiceBlock();
    for (int i = 0; i < BlockFrames; ++i) out.push_back(e->OutputSample(i));
  }
  return out;
}

std::vector<int16_t> Concatenated(const std::vector<std::vector<int16_t>>& Periods) {
  std::vector<int16_t> all;
  for (const auto& p : Periods) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Pulled: the device's periods need not be blocks; whatever their sizes,
// they play the engine's blocks back to back, and the note played before
// the start is in the first one.
TEST_F(AudioTest, PulledPeriodsOfAnySizePlayTheBlocksBackToBack) {
  for (TLatency latency : {TLatency::Low, TLatency::Lowest}) {
    SCOPED_TRACE(audio::LatencyName(latency));
    FOptions.Periods = {97, 256, 1, 333, 128, 2000};
    SineInstrument();
    S->SetLatency(latency);
    E->NoteOn(1, NoteFrequency(), 0.5f);
    ASSERT_TRUE(S->Start(true));
    EXPECT_EQ(FDevice->OpenFrames(), static_cast<unsigned>(audio::LatencyBlockFrames(latency)));
    Step(12);
    S->Stop();
    const std::vector<int16_t> played = Concatenated(FDevice->Played());
    const int frames = audio::LatencyBlockFrames(latency);
    const std::vector<int16_t> expected = ExpectedBlocks(frames, static_cast<int>(played.size()) / frames + 1);
    ASSERT_FALSE(IsSilent(std::vector<int16_t>(played.begin(), played.begin() + frames))) << "the first block is silent";
    for (std::size_t i = 0; i < played.size(); ++i) ASSERT_EQ(played[i], expected[i]) << "sample " << i;
    Fresh();
  }
}

// Rendered ahead: three blocks wait in the ring; the device's 256-frame
// periods take them in order.
TEST_F(AudioTest, RingPlaysItsBlocksInOrder) {
  SineInstrument();
  S->SetLatency(TLatency::Standard);
  E->NoteOn(1, NoteFrequency(), 0.5f);
  ASSERT_TRUE(S->Start(true));
  EXPECT_EQ(FDevice->OpenFrames(), 256u);
  for (int k = 0; k < 6; ++k) {
    WaitForBlocks(3 + k);
    Step(4);
  }
  S->Stop();
  const std::vector<int16_t> played = FDevice->PlayedSamples();
  ASSERT_EQ(played.size(), 6u * 1024u);
  const std::vector<int16_t> expected = ExpectedBlocks(1024, 6);
  for (std::size_t i = 0; i < played.size(); ++i) ASSERT_EQ(played[i], expected[i]) << "sample " << i;
  EXPECT_EQ(S->Underruns(), 0u);
}

// A note handed to a running stream is heard from the next block: within
// one block and one period of the device at the low settings.
TEST_F(AudioTest, ANoteDuringPlayIsInTheNextBlock) {
  SineInstrument();
  S->SetLatency(TLatency::Low);
  ASSERT_TRUE(S->Start(true));
  Step(3);
  E->NoteOn(1, NoteFrequency(), 0.5f);
  Step(1);
  S->Stop();
  const auto played = FDevice->Played();
  ASSERT_EQ(played.size(), 4u);
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(IsSilent(played[k])) << "period " << k;
  EXPECT_FALSE(IsSilent(played[3]));
}

// What the voice-mode stream plays is what it records, sample for sample:
// the pulled periods as they go out, the ring's blocks as they are made.
TEST_F(AudioTest, VoiceModeRecordsExactlyWhatIsPlayed) {
  for (TLatency latency : {TLatency::Low, TLatency::Standard}) {
    SCOPED_TRACE(audio::LatencyName(latency));
    Fresh();
    audiotest::TTempDir dir;
    const std::string file = dir.File("voice.wav");
    FOptions.Periods = {300, 77, 256};
    SineInstrument();
    S->SetLatency(latency);
    E->NoteOn(1, NoteFrequency(), 0.5f);
    ASSERT_TRUE(S->Recording().Start(file));
    ASSERT_TRUE(S->Start(true));
    // The ring's three blocks hold more than the eight periods take.
    if (latency == TLatency::Standard) WaitForBlocks(3);
    Step(8);
    S->Stop();
    ASSERT_TRUE(S->Recording().Stop());
    const std::vector<int16_t> played = FDevice->PlayedSamples();
    const audiotest::TWav wav = audiotest::ReadWav(file);
    ASSERT_TRUE(wav.Read);
    ASSERT_GE(wav.Samples.size(), played.size());
    for (std::size_t i = 0; i < played.size(); ++i) ASSERT_EQ(wav.Samples[i], played[i]) << "sample " << i;
    if (latency != TLatency::Standard) {
      EXPECT_EQ(wav.Samples.size(), played.size());
    }
  }
}

TEST_F(AudioTest, StaticModeSoundsButRecordsNothing) {
  audiotest::TTempDir dir;
  const std::string file = dir.File("static.wav");
  SineInstrument();
  ASSERT_TRUE(S->Recording().Start(file));
  ASSERT_TRUE(S->Start(false));
  Step(6);
  EXPECT_FALSE(IsSilent(FDevice->Played()[4]));  // the static preview sounds
  EXPECT_EQ(S->Recording().Wave().RecordedBytes(), 0u);
  S->Stop();
  ASSERT_TRUE(S->Recording().Stop());
  EXPECT_EQ(audiotest::FileSize(file), 44u);
}

// Once stopped nothing renders or records, and the device is closed; a start
// while running and a stop while stopped change nothing.
TEST_F(AudioTest, StopEndsRenderingAndRepeatsDoNothing) {
  for (TLatency latency : {TLatency::Low, TLatency::Standard}) {
    SCOPED_TRACE(audio::LatencyName(latency));
    Fresh();
    audiotest::TTempDir dir;
    SineInstrument();
    S->SetLatency(latency);
    FDevicesMade = 0;
    E->NoteOn(1, NoteFrequency(), 0.5f);
    ASSERT_TRUE(S->Recording().Start(dir.File("stop.wav")));
    ASSERT_TRUE(S->Start(true));
    EXPECT_TRUE(S->Start(false));
    EXPECT_EQ(FDevicesMade, 1);
    if (latency == TLatency::Standard) WaitForBlocks(3);
    Step(4);
    S->Stop();
    EXPECT_FALSE(S->Playing());
    EXPECT_FALSE(FDevice->IsOpen());
    const uint64_t recorded = S->Recording().Wave().RecordedBytes();
    const uint64_t rendered = E->RenderedBlocks();
    EXPECT_GT(recorded, 0u) << "still voice mode: it records";
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(E->RenderedBlocks(), rendered);
    EXPECT_EQ(S->Recording().Wave().RecordedBytes(), recorded);
    S->Stop();
    ASSERT_TRUE(S->Recording().Stop());
    EXPECT_EQ(E->RenderOverlaps(), 0u);
  }
}

TEST_F(AudioTest, VoicesSurviveAStopAndAStaticRun) {
  SineInstrument();
  E->NoteOn(7, NoteFrequency(), 0.5f);
  ASSERT_TRUE(S->Start(true));
  Step(12);
  S->Stop();
  const waves::TVoice& v = E->Voices()[0];
  ASSERT_EQ(v.State, waves::vsHold);
  const std::vector<float> current(v.Current, v.Current + waves::SlotCount);
  const int32_t slot = v.Slot;

  ASSERT_TRUE(S->Start(false));
  Step(6);
  EXPECT_FALSE(IsSilent(FDevice->Played()[5]));
  S->Stop();
  EXPECT_EQ(v.State, waves::vsHold);
  EXPECT_EQ(v.Id, 7);
  EXPECT_EQ(v.Slot, slot);
  EXPECT_EQ(std::vector<float>(v.Current, v.Current + waves::SlotCount), current);

  ASSERT_TRUE(S->Start(true));
  Step(1);
  EXPECT_FALSE(IsSilent(FDevice->Played()[0])) << "the held note sounds again at once";
}

TEST_F(AudioTest, MissingDeviceIsReportedWithItsReasonAndTheStateMachineStillRuns) {
  FOptions.FailOpen = true;
  const platform::TStatus started = S->Start(true);
  EXPECT_FALSE(started);
  EXPECT_EQ(started.Reason(), "the virtual output refuses to open");
  EXPECT_TRUE(S->Playing());
  S->Stop();
  EXPECT_FALSE(S->Playing());

  FOptions.FailOpen = false;
  EXPECT_TRUE(S->Start(true));
  EXPECT_TRUE(FDevice->IsOpen());
}

// The program's own use: a device paced like real hardware, notes played
// while it runs, and a stop from another thread's point of view.
TEST_F(AudioTest, RealTimePacedStreamPlaysAndStops) {
  for (TLatency latency : {TLatency::Low, TLatency::Standard}) {
    SCOPED_TRACE(audio::LatencyName(latency));
    Fresh();
    FOptions.Pacing = platform::TVirtualAudioDevice::TPacing::RealTime;
    SineInstrument();
    S->SetLatency(latency);
    ASSERT_TRUE(S->Start(true));
    E->NoteOn(1, NoteFrequency(), 0.5f);
    EXPECT_TRUE(testwait::WaitFor(
        [&] {
          const auto played = FDevice->Played();
          return !played.empty() && !IsSilent(played.back());
        },
        60.0))
        << "waited 60 s for the note in a period played";
    E->NoteOff(1);
    S->Stop();
    EXPECT_FALSE(FDevice->IsOpen());
    // The stop returned once no render ran; none ever overlapped another.
    const uint64_t rendered = E->RenderedBlocks();
    EXPECT_GT(rendered, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(E->RenderedBlocks(), rendered);
    EXPECT_EQ(E->RenderOverlaps(), 0u);
  }
}

TEST(LatencyNames, ParseWhatTheyPrint) {
  for (TLatency l : {TLatency::Standard, TLatency::Low, TLatency::Lowest}) {
    TLatency back = TLatency::Standard;
    ASSERT_TRUE(audio::ParseLatency(audio::LatencyName(l), back));
    EXPECT_EQ(back, l);
  }
  TLatency l = TLatency::Low;
  EXPECT_FALSE(audio::ParseLatency("fast", l));
  EXPECT_EQ(l, TLatency::Low);
}

}  // namespace
