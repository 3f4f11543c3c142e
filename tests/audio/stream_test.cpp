// The output stream driven by the stepped virtual device: what each
// completion plays, records and renders.
#include "audio_fixture.h"

namespace {

using audiotest::AudioTest;
using audiotest::IsSilent;

constexpr int NoteSlot = 1500;

float NoteFrequency() { return waves::SlotFrequency[NoteSlot]; }

TEST_F(AudioTest, FourSilentBuffersThenTheFirstRenderedBlock) {
  SineInstrument();
  E->NoteOn(1, NoteFrequency(), 0.5f);
  ASSERT_TRUE(E->AudioStart(true));
  EXPECT_TRUE(E->AudioPlaying());
  EXPECT_EQ(FDevice->QueuedCount(), 3u);

  Step();
  const std::vector<int16_t> firstRender = OutputBlockNow();
  ASSERT_FALSE(IsSilent(firstRender));
  Step(4);

  const auto played = FDevice->Played();
  ASSERT_EQ(played.size(), 5u);
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(IsSilent(played[k])) << "buffer " << k;
  EXPECT_EQ(played[4], firstRender);
  // Each completion hands its buffer straight back.
  EXPECT_EQ(FDevice->QueuedCount(), 3u);
}

TEST_F(AudioTest, NoteOperationIsHeardInTheFifthBufferAfterIt) {
  // The note's block is rendered at the next completion and played after
  // the buffers already queued: four more buffers of silence, so the sound
  // starts three to four buffer lengths after the note operation.
  SineInstrument();
  ASSERT_TRUE(E->AudioStart(true));
  Step(6);
  E->NoteOn(1, NoteFrequency(), 0.5f);
  Step(5);
  const auto played = FDevice->Played();
  ASSERT_EQ(played.size(), 11u);
  for (int k = 0; k < 10; ++k) EXPECT_TRUE(IsSilent(played[k])) << "buffer " << k;
  EXPECT_FALSE(IsSilent(played[10]));

  // NoteOff the same way: the release (one block) is the fifth buffer after
  // it, silence follows.
  E->NoteOff(1);
  Step(6);
  const auto after = FDevice->Played();
  for (int k = 11; k < 15; ++k) EXPECT_FALSE(IsSilent(after[k])) << "buffer " << k;
  EXPECT_TRUE(IsSilent(after[16]));
}

TEST_F(AudioTest, VoiceModeRecordsExactlyWhatIsPlayed) {
  audiotest::TTempDir dir;
  const std::string file = dir.File("voice.wav");
  SineInstrument();
  E->NoteOn(1, NoteFrequency(), 0.5f);
  E->Recorder().Start(file);
  ASSERT_TRUE(E->AudioStart(true));
  Step(9);
  EXPECT_EQ(E->Recorder().RecordedBytes(), 9u * 2048u);
  E->AudioStop();
  E->Recorder().Stop();

  // A completion records the block it hands to the device; that buffer is
  // played three completions later, after the three queued by AudioStart.
  const auto played = FDevice->Played();
  const audiotest::TWav wav = audiotest::ReadWav(file);
  ASSERT_TRUE(wav.Read);
  ASSERT_EQ(wav.Frames, 9 * 1024);
  for (int k = 0; k + 3 < static_cast<int>(played.size()); ++k) {
    const std::vector<int16_t> block(wav.Samples.begin() + k * 1024, wav.Samples.begin() + (k + 1) * 1024);
    EXPECT_EQ(block, played[k + 3]) << "recorded block " << k;
  }
}

TEST_F(AudioTest, StaticModeSoundsButRecordsNothing) {
  audiotest::TTempDir dir;
  const std::string file = dir.File("static.wav");
  SineInstrument();
  E->Recorder().Start(file);
  ASSERT_TRUE(E->AudioStart(false));
  Step(6);
  const auto played = FDevice->Played();
  EXPECT_FALSE(IsSilent(played[4]));  // the static preview sounds
  EXPECT_EQ(E->Recorder().RecordedBytes(), 0u);
  E->AudioStop();
  E->Recorder().Stop();
  EXPECT_EQ(audiotest::FileSize(file), 44u);
}

TEST_F(AudioTest, StopIgnoresTheCompletionsOfTheReset) {
  audiotest::TTempDir dir;
  SineInstrument();
  E->NoteOn(1, NoteFrequency(), 0.5f);
  E->Recorder().Start(dir.File("stop.wav"));
  ASSERT_TRUE(E->AudioStart(true));
  Step(6);
  const uint32_t recorded = E->Recorder().RecordedBytes();
  const uint64_t queued = FDevice->QueueCalls();
  const uint64_t done = FDevice->DoneNotifications();
  const int32_t readGroup = E->SlotReadGroup()[NoteSlot];
  const std::vector<int16_t> output = OutputBlockNow();

  E->AudioStop();
  EXPECT_FALSE(E->AudioPlaying());
  EXPECT_FALSE(FDevice->IsOpen());
  // The reset returned the three queued buffers as done ...
  EXPECT_EQ(FDevice->DoneNotifications(), done + 3);
  // ... and none was refilled, queued, recorded or rendered.
  EXPECT_EQ(FDevice->QueueCalls(), queued);
  EXPECT_EQ(E->Recorder().RecordedBytes(), recorded);
  EXPECT_EQ(E->SlotReadGroup()[NoteSlot], readGroup);
  EXPECT_EQ(OutputBlockNow(), output);
  E->Recorder().Stop();
}

TEST_F(AudioTest, StartWhileRunningAndStopWhileIdleDoNothing) {
  audiotest::TTempDir dir;
  E->AudioStop();
  EXPECT_FALSE(E->AudioPlaying());
  EXPECT_EQ(FDevicesMade, 0);

  E->Recorder().Start(dir.File("mode.wav"));
  ASSERT_TRUE(E->AudioStart(true));
  EXPECT_TRUE(E->AudioStart(false));
  EXPECT_EQ(FDevicesMade, 1);
  Step(2);
  // Still voice mode: it records.
  EXPECT_EQ(E->Recorder().RecordedBytes(), 2u * 2048u);
  E->Recorder().Stop();
}

TEST_F(AudioTest, VoicesSurviveAStopAndAStaticRun) {
  SineInstrument();
  E->NoteOn(7, NoteFrequency(), 0.5f);
  ASSERT_TRUE(E->AudioStart(true));
  Step(6);
  E->AudioStop();
  const waves::TVoice& v = E->Voices()[0];
  ASSERT_EQ(v.State, waves::vsHold);
  const std::vector<float> current(v.Current, v.Current + waves::SlotCount);
  const int32_t slot = v.Slot;

  ASSERT_TRUE(E->AudioStart(false));
  Step(6);
  EXPECT_FALSE(IsSilent(FDevice->Played()[5]));
  E->AudioStop();
  EXPECT_EQ(v.State, waves::vsHold);
  EXPECT_EQ(v.Id, 7);
  EXPECT_EQ(v.Slot, slot);
  EXPECT_EQ(std::vector<float>(v.Current, v.Current + waves::SlotCount), current);

  ASSERT_TRUE(E->AudioStart(true));
  Step(5);
  const auto played = FDevice->Played();
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(IsSilent(played[k])) << "buffer " << k;
  EXPECT_FALSE(IsSilent(played[4])) << "the held note sounds again";
}

TEST_F(AudioTest, MissingDeviceIsReportedAndTheStateMachineStillRuns) {
  FOptions.FailOpen = true;
  EXPECT_FALSE(E->AudioStart(true));
  EXPECT_TRUE(E->AudioPlaying());
  EXPECT_EQ(FDevice->QueueCalls(), 0u);
  E->AudioStop();
  EXPECT_FALSE(E->AudioPlaying());

  FOptions.FailOpen = false;
  EXPECT_TRUE(E->AudioStart(true));
  EXPECT_TRUE(FDevice->IsOpen());
}

// The program's own use: a device paced like real hardware, notes played
// while it runs, and a stop from another thread's point of view.
TEST_F(AudioTest, RealTimePacedStreamPlaysAndStops) {
  FOptions.Pacing = platform::TVirtualAudioDevice::TPacing::RealTime;
  SineInstrument();
  ASSERT_TRUE(E->AudioStart(true));
  E->NoteOn(1, NoteFrequency(), 0.5f);
  bool heard = false;
  for (int i = 0; i < 2000 && !heard; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto played = FDevice->Played();
    heard = !played.empty() && !IsSilent(played.back());
  }
  EXPECT_TRUE(heard);
  E->NoteOff(1);
  E->AudioStop();
  EXPECT_FALSE(FDevice->IsOpen());
  EXPECT_EQ(FDevice->QueuedCount(), 0u);
  // The stop returned once no render ran; none ever overlapped another.
  const uint64_t rendered = E->RenderedBlocks();
  EXPECT_GT(rendered, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(E->RenderedBlocks(), rendered);
  EXPECT_EQ(E->RenderOverlaps(), 0u);
}

}  // namespace
