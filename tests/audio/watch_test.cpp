// The stream's watch and a latency chosen while it plays: a sound system that
// opens but never asks for sound (or stops asking) is given up for the next
// one, named, and never taken for a clean play; a new latency restarts the
// stream at once, and a take recorded across it still renders into its WAV.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "audio/take_source.h"
#include "audio_fixture.h"
#include "midi/midi_file.h"
#include "support/bounded_wait.h"

namespace {

using audio::TLatency;
using audiotest::AudioTest;
using platform::TVirtualAudioDevice;
using Clock = std::chrono::steady_clock;

// Devices in real time: the first one stalls after Stall frames (0: at once);
// after it is given up, Next opens (or refuses, FailOpen).
struct TStallCase {
  const char* Name;
  uint64_t Stall;
  bool NextOpens;
  const char* Told;  // what the message says of the stuck one
  int QuietMs;       // how long the watch must wait before it gives up
};

TEST(StreamWatch, AStreamThatDoesNotRunIsGivenUpForTheNextWay) {
  if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
  for (const TStallCase& c : {TStallCase{"never", 0, true, "started the stream but never asked for sound", 1000},
                              TStallCase{"stops", 4800, true, "stopped asking for sound", 2500},
                              TStallCase{"nothing else", 0, false, "started the stream but never asked for sound", 1000}}) {
    SCOPED_TRACE(c.Name);
    waves::TEngine engine;
    std::vector<std::vector<std::string>> asked;
    audio::TAudioStream stream(engine, [&](const std::vector<std::string>& Failed) {
      asked.push_back(Failed);
      TVirtualAudioDevice::TOptions o;
      o.Pacing = TVirtualAudioDevice::TPacing::RealTime;
      o.KeepPlayed = false;
      if (Failed.empty()) {
        o.Name = "Stuck System";
        o.PullFrames = c.Stall;
      } else {
        o.Name = "Good System";
        o.FailOpen = !c.NextOpens;
      }
      return std::make_unique<TVirtualAudioDevice>(o);
    });
    stream.SetLatency(TLatency::Low);
    ASSERT_TRUE(stream.Start(true));
    if (c.Stall > 0) {
      ASSERT_TRUE(testwait::WaitFor([&] { return stream.PulledFrames() >= c.Stall; }, 30)) << "the device never ran";
    }
    // From here the device asks for nothing more: the watch must wait a
    // second of that (two and a half once it has asked: a server may hold a
    // new stream back) before it gives up, and then do so.
    const auto quiet = Clock::now();
    std::string told;
    ASSERT_TRUE(testwait::WaitFor(
        [&] {
          told = stream.Watch();
          return !told.empty();
        },
        30))
        << "the watch never gave the stuck device up";
    EXPECT_GE(Clock::now() - quiet, std::chrono::milliseconds(c.QuietMs - 10)) << "given up too soon";
    EXPECT_NE(told.find("\"Stuck System\" " + std::string(c.Told)), std::string::npos) << told;
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], std::vector<std::string>{"Stuck System"}) << "the factory is told what failed";
    EXPECT_EQ(stream.FailedSystems(), std::vector<std::string>{"Stuck System"});
    if (c.NextOpens) {
      EXPECT_NE(told.find("Good System plays instead."), std::string::npos) << told;
      EXPECT_TRUE(testwait::WaitFor([&] { return stream.PulledFrames() >= 4800; }, 30)) << "the next way is silent";
      EXPECT_EQ(stream.SystemName(), "Good System");
      EXPECT_GT(stream.LatencyMs(), 0.0);
    } else {
      EXPECT_NE(told.find("no other sound system plays (the virtual output refuses to open)"), std::string::npos)
          << told;
      EXPECT_EQ(stream.PulledFrames(), 0u) << "a silence must not read as a play";
      EXPECT_EQ(stream.LatencyMs(), 0.0);
      EXPECT_TRUE(stream.Playing()) << "the buttons still say Play, as for a device that did not open";
    }
    stream.Stop();
  }
}

struct TChange {
  TLatency From;
  TLatency To;
};

// Partials across the bank, so the ranges' rounding shows in the samples.
void Instrument(waves::TEngine& E) {
  for (int k = 0; waves::DefaultMainSlot + 37 * k < waves::SlotCount; ++k)
    E.SetSpectrum(waves::DefaultMainSlot + 37 * k, 1.0f / static_cast<float>(k + 1));
}

class LatencyChange : public AudioTest {
 protected:
  void Steps(TLatency Latency, int N) {
    if (Latency == TLatency::Standard)
      StepFed(N, 300);
    else
      Step(N);
  }
};

// Chosen while playing: the device opens again at once on the new setting,
// and the engine renders its blocks.
TEST_F(LatencyChange, AppliesAtOnceWhilePlaying) {
  for (const TChange& c : {TChange{TLatency::Low, TLatency::Lowest}, TChange{TLatency::Lowest, TLatency::Standard},
                           TChange{TLatency::Standard, TLatency::Low}}) {
    SCOPED_TRACE(std::string(audio::LatencyName(c.From)) + " to " + audio::LatencyName(c.To));
    Fresh();
    FDevicesMade = 0;
    SineInstrument();
    S->SetLatency(c.From);
    ASSERT_TRUE(S->Start(true));
    if (c.From == TLatency::Standard) WaitForBlocks(1);
    Steps(c.From, 3);
    // Heard from the first block the new stream plays.
    E->NoteOn(1, waves::SlotFrequency[waves::DefaultMainSlot], 0.5f);
    const uint64_t before = E->RenderedBlocks();
    ASSERT_TRUE(S->ApplyLatency(c.To));
    EXPECT_TRUE(S->Playing());
    EXPECT_EQ(FDevicesMade, 2) << "the stream started again";
    EXPECT_EQ(E->BlockFrames(), audio::LatencyBlockFrames(c.To));
    EXPECT_EQ(FDevice->OpenFrames(), c.To == TLatency::Standard ? 256u : unsigned(audio::LatencyBlockFrames(c.To)));
    // The new ring fills at once: three blocks.
    if (c.To == TLatency::Standard) WaitForBlocks(before + 3);
    Step(8);
    std::size_t loud = 0;
    for (int16_t x : FDevice->PlayedSamples()) loud += x > 1000 || x < -1000;
    EXPECT_GT(loud, 100u) << "the new device plays the note";
    // The same setting again changes nothing.
    ASSERT_TRUE(S->ApplyLatency(c.To));
    EXPECT_EQ(FDevicesMade, 2);
    S->Stop();
  }
}

// A take in progress when the latency changes: the WAV and the take go on in
// the same files, the engine keeps the take's blocks until the recording
// stops (then takes the new ones), and the take renders into the WAV's samples.
TEST_F(LatencyChange, ATakeAcrossTheChangeStaysWhole) {
  for (const TChange& c : {TChange{TLatency::Low, TLatency::Lowest}, TChange{TLatency::Low, TLatency::Standard},
                           TChange{TLatency::Standard, TLatency::Lowest}}) {
    SCOPED_TRACE(std::string(audio::LatencyName(c.From)) + " to " + audio::LatencyName(c.To));
    Fresh();
    audiotest::TTempDir dir;
    const std::string file = dir.File("take.wav");
    FOptions.Periods = {300, 77, 256};
    Instrument(*E);
    S->SetLatency(c.From);
    E->NoteOn(1, waves::SlotFrequency[1500], 0.6f);
    ASSERT_TRUE(S->Start(true));
    if (c.From == TLatency::Standard) WaitForBlocks(2);
    Steps(c.From, 4);
    ASSERT_TRUE(S->Recording().Start(file));
    // The take begins at the next block rendered: in the ring's mode once
    // the device has made room for one.
    for (int i = 0; i < 200 && !S->Recording().TakeBegun(); ++i) {
      Steps(c.From, 1);
      if (!S->Recording().TakeBegun()) testwait::WaitFor([&] { return S->Recording().TakeBegun(); }, 0.05);
    }
    ASSERT_TRUE(S->Recording().TakeBegun());
    Steps(c.From, 2);
    E->NoteMove(1, waves::SlotFrequency[1520], 0.3f);
    const uint64_t before = E->RenderedBlocks();
    ASSERT_TRUE(S->ApplyLatency(c.To));
    EXPECT_EQ(E->BlockFrames(), audio::LatencyBlockFrames(c.From)) << "the take keeps its blocks";
    E->NoteOn(2, 523.25f, 0.8f);
    // The new ring fills at once: three of its blocks, in the take's blocks.
    if (c.To == TLatency::Standard)
      WaitForBlocks(before + 3 * waves::BlockSamples / static_cast<uint64_t>(E->BlockFrames()));
    Step(12);
    E->NoteOff(1);
    E->ReleaseAllVoices();
    Step(12);
    ASSERT_TRUE(S->Recording().Stop());
    ASSERT_TRUE(S->FollowLatency());
    EXPECT_EQ(E->BlockFrames(), audio::LatencyBlockFrames(c.To)) << "the new blocks once the take has ended";
    S->Stop();

    const audiotest::TWav wav = audiotest::ReadWav(file);
    ASSERT_TRUE(wav.Read);
    midi::TMidiFileTake take;
    std::string error;
    ASSERT_TRUE(midi::ReadMidiFile(audio::TakeFileName(file), take, error)) << error;
    audio::TTakeSource source;
    ASSERT_TRUE(source.Load(take, error)) << error;
    waves::TEngine fresh;
    Instrument(fresh);
    std::vector<int16_t> again;
    audio::RenderTake(source, fresh, [&](const int16_t* s, int n) { again.insert(again.end(), s, s + n); });
    // The take holds the note played after the change, and sound past it.
    const midi::TTakeEvent* second = nullptr;
    for (const midi::TTakeEvent& e : take.Events)
      if (e.Id == 2 && e.Kind == midi::TTakeEvent::On) second = &e;
    ASSERT_NE(second, nullptr) << "the note after the change is not in the take";
    ASSERT_GT(wav.Samples.size(), second->Frame + 256) << "the WAV ends at the change";
    ASSERT_EQ(again.size(), wav.Samples.size());
    for (std::size_t i = 0; i < again.size(); ++i) ASSERT_EQ(again[i], wav.Samples[i]) << "sample " << i;
  }
}

}  // namespace
