#include "audio/audio_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/thread.h"

namespace audio {

namespace {

// The ring's periods at the server: sixteen of 256 frames (85.3 ms). Our
// three blocks keep the render ahead, but only the server's buffer covers a
// callback or a server that wakes late: with two periods (10.7 ms) the sink
// heard gaps every minute, with eight (42.7 ms) a few short ones idle (see
// docs/latency.md). "standard" is the setting that must not break up.
constexpr unsigned RingPeriodFrames = 256;
constexpr unsigned RingPeriods = 16;
// Pulled: periods of one block, three of them; at "low" the server holds at
// most 16 ms. With two, our runs lost more periods to a server waking late.
constexpr unsigned PullPeriods = 3;
// The stream's watch: how long a device may go without asking for sound
// before it is given up, when it never has and when it has.
constexpr std::chrono::milliseconds NeverPulledLimit{1000};
constexpr std::chrono::milliseconds StoppedLimit{2500};
// The ring's thread renders what the callback waits for: just below the
// callback's own real-time priority, so the callback's copy comes first.
constexpr int RingPriority = 65;

}  // namespace

int LatencyBlockFrames(TLatency Latency) {
  switch (Latency) {
    case TLatency::Low:
      return 256;
    case TLatency::Lowest:
      return 128;
    default:
      return waves::BlockSamples;
  }
}

const char* LatencyName(TLatency Latency) {
  switch (Latency) {
    case TLatency::Low:
      return "low";
    case TLatency::Lowest:
      return "lowest";
    default:
      return "standard";
  }
}

bool ParseLatency(const char* Text, TLatency& Latency) {
  for (TLatency l : {TLatency::Standard, TLatency::Low, TLatency::Lowest}) {
    if (Text && std::strcmp(Text, LatencyName(l)) == 0) {
      Latency = l;
      return true;
    }
  }
  return false;
}

TAudioStream::TAudioStream(waves::TEngine& Engine, TDeviceFactory Factory)
    : FEngine(Engine), FFactory(std::move(Factory)) {
  std::memset(FBlocks, 0, sizeof FBlocks);
  FEngine.SetNoteObserver(&TRecording::Observe, &FRecording);
}

TAudioStream::~TAudioStream() {
  Stop();
  // Devices given up that have closed are joined; one whose server never
  // answers is left to the end of the process.
  for (std::thread& t : FClosers) {
    if (FClosing->load() == 0)
      t.join();
    else
      t.detach();
  }
  (void)FRecording.Stop();
  // Nothing renders now: the engine keeps no pointer into the stream.
  FEngine.SetNoteObserver(nullptr, nullptr);
  FEngine.SaveStateAtNextBlock(nullptr);
}

uint64_t TAudioStream::Underruns() const {
  uint64_t n = FUnderruns.load(std::memory_order_relaxed) + FDeviceUnderruns;
  if (FDevice) n += FDevice->Underruns();
  return n;
}

platform::TStatus TAudioStream::Start(bool VoiceMode) {
  if (FPlaying.load()) return {};
  // The first sound needs the sine tables, which may still be filling.
  waves::WaitTables();
  FVoiceMode = VoiceMode;
  FFailed.clear();
  FEngine.SetBlockFrames(LatencyBlockFrames(FLatency));
  FEngine.SetSingleRange(FLatency != TLatency::Standard);
  FEngine.SetRenderAhead(true);
  // What was rendered ahead before a stop is not played now; the notes
  // played meanwhile apply at the first block.
  FEngine.Restart();
  if (FSource) {
    FSource->Prepare(FEngine);
    FSourceStart = FEngine.RenderedFrames();
  }
  FPlaying.store(true, std::memory_order_release);
  return OpenDevice();
}

// While playing, no device open: the next way from the factory, and the
// ring's thread for "standard".
platform::TStatus TAudioStream::OpenDevice() {
  FRing = FLatency == TLatency::Standard;
  FNotice.clear();
  FMade.store(0);
  FTaken.store(0);
  FOffset = 0;
  FStarted = false;
  FPulled.store(0, std::memory_order_relaxed);
  FWatchedPulled = 0;
  FWatchedAt = std::chrono::steady_clock::now();

  std::unique_ptr<platform::TAudioDevice> device = FFactory ? FFactory(FFailed) : nullptr;
  platform::TStatus status = platform::TStatus::Failure("no sound output is set up");
  auto tap = std::make_shared<TTap>();
  tap->Stream = this;
  if (device) {
    status = FRing ? device->Open(&TAudioStream::PullProc, tap.get(), RingPeriodFrames, RingPeriods)
                   : device->Open(&TAudioStream::PullProc, tap.get(),
                                  static_cast<unsigned>(LatencyBlockFrames(FLatency)), PullPeriods);
  }
  if (!status) return status;
  FTap = std::move(tap);
  FNotice = device->Notice();
  FDevice = std::move(device);
  if (FRing) {
    // The callback plays silence until the first block is made, a moment
    // after the device starts.
    while (FFree.try_acquire()) {
    }
    FQuit.store(false);
    FFree.release(RingBlocks);
    FRenderer = std::thread(&TAudioStream::RingThread, this);
  }
  return status;
}

void TAudioStream::Stop() {
  if (!FPlaying.load()) return;
  FPlaying.store(false, std::memory_order_release);
  CloseDevice();
}

void TAudioStream::CloseDevice() {
  if (FDevice) {
    // Closing stops the device's thread: no callback runs after it.
    FDevice->Close();
    FDeviceUnderruns += FDevice->Underruns();
    FDevice.reset();
    FTap.reset();
  }
  if (FRenderer.joinable()) {
    FQuit.store(true, std::memory_order_release);
    FFree.release();
    FRenderer.join();
  }
}

// Another device, or the same on new buffering, under a stream that plays
// on: nothing renders while neither is open. A take that has begun (being
// recorded, or played from a source) renders on in its own blocks and keeps
// what was rendered ahead, so that it still renders again into its samples.
platform::TStatus TAudioStream::Restart() {
  CloseDevice();
  const bool keep = FSource || (FVoiceMode && FRecording.TakeBegun());
  if (!keep) {
    FEngine.SetBlockFrames(LatencyBlockFrames(FLatency));
    FEngine.SetSingleRange(FLatency != TLatency::Standard);
    FEngine.Restart();
  }
  return OpenDevice();
}

platform::TStatus TAudioStream::ApplyLatency(TLatency Latency) {
  const bool changed = Latency != FLatency;
  FLatency = Latency;
  if (!changed || !FPlaying.load()) return {};
  FFailed.clear();
  return Restart();
}

platform::TStatus TAudioStream::FollowLatency() {
  if (!FPlaying.load() || FSource) return {};
  if (BlocksFollowLatency()) return {};
  return Restart();
}

std::string TAudioStream::Watch() {
  if (!FPlaying.load() || !FDevice || !FDevice->PullsByItself()) return {};
  const auto now = std::chrono::steady_clock::now();
  const uint64_t pulled = FPulled.load(std::memory_order_relaxed);
  if (pulled != FWatchedPulled) {
    FWatchedPulled = pulled;
    FWatchedAt = now;
    return {};
  }
  // A device that never asked is given a second. One that has asked may be
  // held back a while by its server (a fresh PulseAudio holds its first
  // stream back for about a second and a half after the first period).
  if (now - FWatchedAt < (pulled == 0 ? NeverPulledLimit : StoppedLimit)) return {};
  std::string name = FDevice->SystemName();
  if (name.empty()) name = "the sound output";
  FFailed.push_back(name);
  const std::string what = pulled == 0 ? " started the stream but never asked for sound"
                                       : " stopped asking for sound";
  Abandon();
  const platform::TStatus reopened = Restart();
  if (reopened && FDevice)
    return "The sound system \"" + name + "\"" + what + "; " +
           (FDevice->SystemName().empty() ? std::string("another output") : FDevice->SystemName()) +
           " plays instead.";
  return "The sound system \"" + name + "\"" + what + "; no other sound system plays (" + reopened.Reason() +
         ").";
}

std::string TAudioStream::SystemName() const { return FDevice ? FDevice->SystemName() : std::string(); }

double TAudioStream::LatencyMs() const {
  if (!FDevice || FPulled.load(std::memory_order_relaxed) == 0) return 0;
  // A note waits for the next block; at "standard" behind the ring's blocks too.
  const double block = 1000.0 * FEngine.BlockFrames() / platform::AudioSampleRate;
  const double ring = FRing ? 1000.0 * (RingBlocks - 1) * waves::BlockSamples / platform::AudioSampleRate : 0;
  return block + ring + FDevice->LatencyMs();
}

// Cuts the device off from the stream (a callback under way is waited for:
// it renders, it does not wait on the server) and closes it on a thread of
// its own, which the stream joins once done, or leaves at its end.
void TAudioStream::Abandon() {
  if (!FDevice) return;
  FTap->Live.store(false);
  while (FTap->Busy.load()) std::this_thread::yield();
  FDeviceUnderruns += FDevice->Underruns();
  std::shared_ptr<platform::TAudioDevice> device(std::move(FDevice));
  std::shared_ptr<TTap> tap = std::move(FTap);
  std::shared_ptr<std::atomic<int>> closing = FClosing;
  closing->fetch_add(1);
  FClosers.emplace_back([device, tap, closing] {
    device->Close();
    closing->fetch_sub(1);
  });
}

void TAudioStream::PullProc(int16_t* Out, unsigned Frames, bool Underflow, void* User) noexcept {
  auto* tap = static_cast<TTap*>(User);
  tap->Busy.store(true);
  if (!tap->Live.load()) {
    tap->Busy.store(false);
    std::memset(Out, 0, Frames * sizeof(int16_t));
    return;
  }
  tap->Stream->Pull(Out, Frames, Underflow);
  tap->Busy.store(false, std::memory_order_release);
}

// The engine's samples for the device, recorded as they go out, each render
// timed against the sound it made.
void TAudioStream::Produce(int16_t* Out, int Frames) noexcept {
  const auto start = std::chrono::steady_clock::now();
  const uint64_t first = FEngine.RenderedFrames();
  if (FSource) FSource->Feed(FEngine, first - FSourceStart, Frames);
  if (FVoiceMode) FRecording.BeforeRender(FEngine);
  FEngine.Render(Out, Frames, FVoiceMode ? waves::TRenderMode::Voices : waves::TRenderMode::Static);
  const auto took = std::chrono::steady_clock::now() - start;
  const int summed = FEngine.LastSummedFrames();
  if (summed > 0 && took > std::chrono::nanoseconds(int64_t{1000000000} * summed / platform::AudioSampleRate))
    FLate.fetch_add(1, std::memory_order_relaxed);
  if (FVoiceMode) FRecording.AfterRender(Out, Frames, first);
}

void TAudioStream::Pull(int16_t* Out, unsigned Frames, bool) noexcept {
  FPulled.fetch_add(Frames, std::memory_order_relaxed);
  if (!FPlaying.load(std::memory_order_acquire)) {
    std::memset(Out, 0, Frames * sizeof(int16_t));
    return;
  }
  if (!FRing) {
    Produce(Out, static_cast<int>(Frames));
    return;
  }
  unsigned done = 0;
  while (done < Frames) {
    const uint64_t taken = FTaken.load(std::memory_order_relaxed);
    if (taken == FMade.load(std::memory_order_acquire)) {
      // The ring ran dry: silence for the rest of this period.
      if (FStarted) FUnderruns.fetch_add(1, std::memory_order_relaxed);
      break;
    }
    const int16_t* block = FBlocks[taken % RingBlocks];
    const unsigned n = std::min<unsigned>(Frames - done, static_cast<unsigned>(waves::BlockSamples - FOffset));
    std::memcpy(Out + done, block + FOffset, n * sizeof(int16_t));
    done += n;
    FOffset += static_cast<int32_t>(n);
    FStarted = true;
    if (FOffset == waves::BlockSamples) {
      FOffset = 0;
      FTaken.store(taken + 1, std::memory_order_release);
      FFree.release();
    }
  }
  if (done < Frames) std::memset(Out + done, 0, (Frames - done) * sizeof(int16_t));
}

void TAudioStream::RingThread() noexcept {
  // Under load, at normal priority, this thread woke so late that the
  // callback found the ring empty with every render on time.
  platform::TryRealtimePriority(RingPriority);
  for (;;) {
    FFree.acquire();
    if (FQuit.load(std::memory_order_acquire)) return;
    const uint64_t made = FMade.load(std::memory_order_relaxed);
    Produce(FBlocks[made % RingBlocks], waves::BlockSamples);
    FMade.store(made + 1, std::memory_order_release);
  }
}

}  // namespace audio
