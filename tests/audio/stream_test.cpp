// The output stream driven by the stepped virtual device: what each
// completion plays, records and renders.
#include "audio_fixture.h"

namespace {

using audiotest::AudioTest;
using audiotest::IsSilent;
using audiotest::OutputBlockNow;
using audiotest::WaitRenderIdle;

constexpr int NoteSlot = 1500;

float NoteFrequency() { return waves::SlotFrequency[NoteSlot]; }

TEST_F(AudioTest, FourSilentBuffersThenTheFirstRenderedBlock) {
  SineInstrument();
  waves::NoteOn(1, NoteFrequency(), 0.5f);
  ASSERT_TRUE(waves::AudioStart(true));
  EXPECT_TRUE(waves::AudioPlaying.load());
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
  ASSERT_TRUE(waves::AudioStart(true));
  Step(6);
  waves::NoteOn(1, NoteFrequency(), 0.5f);
  Step(5);
  const auto played = FDevice->Played();
  ASSERT_EQ(played.size(), 11u);
  for (int k = 0; k < 10; ++k) EXPECT_TRUE(IsSilent(played[k])) << "buffer " << k;
  EXPECT_FALSE(IsSilent(played[10]));

  // NoteOff the same way: the release (one block) is the fifth buffer after
  // it, silence follows.
  waves::NoteOff(1);
  Step(6);
  const auto after = FDevice->Played();
  for (int k = 11; k < 15; ++k) EXPECT_FALSE(IsSilent(after[k])) << "buffer " << k;
  EXPECT_TRUE(IsSilent(after[16]));
}

TEST_F(AudioTest, VoiceModeRecordsExactlyWhatIsPlayed) {
  audiotest::TTempDir dir;
  const std::string file = dir.File("voice.wav");
  SineInstrument();
  waves::NoteOn(1, NoteFrequency(), 0.5f);
  waves::RecordStart(file);
  ASSERT_TRUE(waves::AudioStart(true));
  Step(9);
  EXPECT_EQ(waves::RecordedBytes(), 9u * 2048u);
  waves::AudioStop();
  waves::RecordStop();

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
  waves::RecordStart(file);
  ASSERT_TRUE(waves::AudioStart(false));
  Step(6);
  const auto played = FDevice->Played();
  EXPECT_FALSE(IsSilent(played[4]));  // the static preview sounds
  EXPECT_EQ(waves::RecordedBytes(), 0u);
  waves::AudioStop();
  waves::RecordStop();
  EXPECT_EQ(audiotest::FileSize(file), 44u);
}

TEST_F(AudioTest, StopIgnoresTheCompletionsOfTheReset) {
  audiotest::TTempDir dir;
  SineInstrument();
  waves::NoteOn(1, NoteFrequency(), 0.5f);
  waves::RecordStart(dir.File("stop.wav"));
  ASSERT_TRUE(waves::AudioStart(true));
  Step(6);
  const uint64_t recorded = waves::RecordedBytes();
  const uint64_t queued = FDevice->QueueCalls();
  const uint64_t done = FDevice->DoneNotifications();
  const int32_t readGroup = waves::SlotReadGroup[NoteSlot];
  const std::vector<int16_t> output = OutputBlockNow();

  waves::AudioStop();
  EXPECT_FALSE(waves::AudioPlaying.load());
  EXPECT_FALSE(FDevice->IsOpen());
  // The reset returned the three queued buffers as done ...
  EXPECT_EQ(FDevice->DoneNotifications(), done + 3);
  // ... and none was refilled, queued, recorded or rendered.
  EXPECT_EQ(FDevice->QueueCalls(), queued);
  EXPECT_EQ(waves::RecordedBytes(), recorded);
  EXPECT_EQ(waves::RenderBusy.load(), 0);
  EXPECT_EQ(waves::SlotReadGroup[NoteSlot], readGroup);
  EXPECT_EQ(OutputBlockNow(), output);
  waves::RecordStop();
}

TEST_F(AudioTest, StartWhileRunningAndStopWhileIdleDoNothing) {
  audiotest::TTempDir dir;
  waves::AudioStop();
  EXPECT_FALSE(waves::AudioPlaying.load());
  EXPECT_EQ(FDevicesMade, 0);

  waves::RecordStart(dir.File("mode.wav"));
  ASSERT_TRUE(waves::AudioStart(true));
  EXPECT_TRUE(waves::AudioStart(false));
  EXPECT_EQ(FDevicesMade, 1);
  Step(2);
  // Still voice mode: it records.
  EXPECT_EQ(waves::RecordedBytes(), 2u * 2048u);
  waves::RecordStop();
}

TEST_F(AudioTest, VoicesSurviveAStopAndAStaticRun) {
  SineInstrument();
  waves::NoteOn(7, NoteFrequency(), 0.5f);
  ASSERT_TRUE(waves::AudioStart(true));
  Step(6);
  waves::AudioStop();
  const waves::TVoice& v = waves::Voices[0];
  ASSERT_EQ(v.State, waves::vsHold);
  const std::vector<float> current(v.Current, v.Current + waves::SlotCount);
  const int32_t slot = v.Slot;

  ASSERT_TRUE(waves::AudioStart(false));
  Step(6);
  EXPECT_FALSE(IsSilent(FDevice->Played()[5]));
  waves::AudioStop();
  EXPECT_EQ(v.State, waves::vsHold);
  EXPECT_EQ(v.Id, 7);
  EXPECT_EQ(v.Slot, slot);
  EXPECT_EQ(std::vector<float>(v.Current, v.Current + waves::SlotCount), current);

  ASSERT_TRUE(waves::AudioStart(true));
  Step(5);
  const auto played = FDevice->Played();
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(IsSilent(played[k])) << "buffer " << k;
  EXPECT_FALSE(IsSilent(played[4])) << "the held note sounds again";
}

TEST_F(AudioTest, LateRenderGivesTheMixedBlockOnceAndNoNewRender) {
  audiotest::TTempDir dir;
  const std::string file = dir.File("late.wav");
  SineInstrument();
  waves::NoteOn(1, NoteFrequency(), 0.5f);
  ASSERT_TRUE(waves::AudioStart(true));
  Step(6);
  waves::RecordStart(file);

  // A render that is still running: it holds the flag and has written part
  // of its block.
  ASSERT_TRUE(waves::TryClaimRender());
  std::vector<int16_t> mixed = OutputBlockNow();
  for (int i = 0; i < 512; ++i) mixed[i] = static_cast<int16_t>(7 * i - 1000);
  for (int i = 0; i < 512; ++i) waves::SetOutputSample(i, mixed[i]);
  const int32_t readGroup = waves::SlotReadGroup[NoteSlot];

  ASSERT_TRUE(FDevice->Step());  // waits its 8 ms, then sends what there is
  EXPECT_EQ(waves::RenderBusy.load(), -1) << "still the late render's, no new one claimed it";
  EXPECT_EQ(OutputBlockNow(), mixed);
  waves::RenderBusy.store(0);  // the late render ends

  // The next completion sends the same block again and starts a render.
  Step();
  EXPECT_NE(OutputBlockNow(), mixed);
  const int32_t groups = waves::SlotLastGroup[NoteSlot] + 1;
  EXPECT_EQ(waves::SlotReadGroup[NoteSlot], ((readGroup - 256) % groups + groups) % groups)
      << "exactly one block rendered after the late one";
  waves::RecordStop();

  const audiotest::TWav wav = audiotest::ReadWav(file);
  ASSERT_EQ(wav.Frames, 2 * 1024);
  EXPECT_EQ(std::vector<int16_t>(wav.Samples.begin(), wav.Samples.begin() + 1024), mixed);
  EXPECT_EQ(std::vector<int16_t>(wav.Samples.begin() + 1024, wav.Samples.end()), mixed);
}

TEST_F(AudioTest, MissingDeviceIsReportedAndTheStateMachineStillRuns) {
  FOptions.FailOpen = true;
  EXPECT_FALSE(waves::AudioStart(true));
  EXPECT_TRUE(waves::AudioPlaying.load());
  EXPECT_EQ(FDevice->QueueCalls(), 0u);
  waves::AudioStop();
  EXPECT_FALSE(waves::AudioPlaying.load());

  FOptions.FailOpen = false;
  EXPECT_TRUE(waves::AudioStart(true));
  EXPECT_TRUE(FDevice->IsOpen());
}

// The program's own use: a device paced like real hardware, notes played
// while it runs, and a stop from another thread's point of view.
TEST_F(AudioTest, RealTimePacedStreamPlaysAndStops) {
  FOptions.Pacing = platform::TVirtualAudioDevice::TPacing::RealTime;
  SineInstrument();
  ASSERT_TRUE(waves::AudioStart(true));
  waves::NoteOn(1, NoteFrequency(), 0.5f);
  bool heard = false;
  for (int i = 0; i < 2000 && !heard; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto played = FDevice->Played();
    heard = !played.empty() && !IsSilent(played.back());
  }
  EXPECT_TRUE(heard);
  waves::NoteOff(1);
  waves::AudioStop();
  EXPECT_FALSE(FDevice->IsOpen());
  EXPECT_EQ(FDevice->QueuedCount(), 0u);
}

}  // namespace
