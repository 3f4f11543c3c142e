#pragma once
// The program's sound: an output device that pulls, the engine that fills it,
// and the recorder that keeps a copy of what plays. Two ways to fill it:
// - pulled ("low", "lowest"): the device's own thread renders 256- or
//   128-frame blocks inside its callback, so the only buffering between a
//   note and the server is the device's periods;
// - rendered ahead ("standard"): a thread of the stream keeps a ring of three
//   1024-frame blocks filled and the callback only copies out of it.
// The engine's note observer is the stream's, for the take.
// Either way one thread renders at a time, and nothing on the sound path
// allocates, locks, touches the disk or waits on another thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <semaphore>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/recording.h"
#include "audio/take_source.h"
#include "engine/engine.h"
#include "platform/audio_device.h"
#include "platform/status.h"

namespace audio {

// How much sound waits between a note and the speaker.
enum class TLatency : int32_t { Standard = 0, Low = 1, Lowest = 2 };
constexpr TLatency DefaultLatency = TLatency::Low;
// Frames per block: 1024, 256, 128.
int LatencyBlockFrames(TLatency Latency);
// "standard", "low", "lowest".
const char* LatencyName(TLatency Latency);
// The reverse of LatencyName; false for any other text.
bool ParseLatency(const char* Text, TLatency& Latency);

class TAudioStream {
 public:
  // Which output Start opens; made afresh at each start. Failed: the
  // sound systems (their SystemName) that opened during this Play and never
  // asked for sound, not to be tried again.
  using TDeviceFactory =
      std::function<std::unique_ptr<platform::TAudioDevice>(const std::vector<std::string>& Failed)>;

  // The engine is the caller's and outlives the stream.
  TAudioStream(waves::TEngine& Engine, TDeviceFactory Factory);
  // Stops; a running recording is completed (a failure then is lost: stop
  // the recorder first to hear of it).
  ~TAudioStream();
  TAudioStream(const TAudioStream&) = delete;
  TAudioStream& operator=(const TAudioStream&) = delete;

  // The controlling thread; applies from the next Start.
  void SetLatency(TLatency Latency) { FLatency = Latency; }
  // The controlling thread: the latency now. A running stream starts again
  // on it at once; a recording goes on in the same files, and while its take
  // runs the engine keeps the take's blocks (a take renders again only in
  // the blocks it began with), so only the device's buffering changes until
  // the recording stops. Returns the reason when the device did not open.
  platform::TStatus ApplyLatency(TLatency Latency);
  // The controlling thread, after a recording stopped: the engine's blocks
  // follow the latency again, starting the stream again if they must.
  platform::TStatus FollowLatency();
  // False while a take keeps the blocks it began with against the latency.
  bool BlocksFollowLatency() const { return FEngine.BlockFrames() == LatencyBlockFrames(FLatency); }
  TLatency Latency() const { return FLatency; }
  void SetDeviceFactory(TDeviceFactory Factory) { FFactory = std::move(Factory); }

  // Starts in voice mode (true) or static mode (false); nothing while it
  // runs. When the device cannot be opened the stream counts as running all
  // the same, silent, as a player pressing Play expects the buttons to
  // switch; the reason comes back for the caller to tell.
  platform::TStatus Start(bool VoiceMode);
  // Returns once nothing renders any more.
  void Stop();
  bool Playing() const { return FPlaying.load(std::memory_order_acquire); }
  // What the device had to say about the last start (a chosen device gone).
  std::string Notice() const { return FNotice; }

  // The controlling thread, a few times a second while playing (the GUI's
  // timer, the CLI's loop): a device that opened but has not asked for a
  // frame within a second, or has stopped asking for two and a half, is
  // given up and the next way the factory knows opens in its place. Returns what to
  // tell the player when that happened; empty otherwise.
  std::string Watch();
  // Frames the devices have asked for since the last Start: none means that
  // nothing was heard.
  uint64_t PulledFrames() const { return FPulled.load(std::memory_order_relaxed); }
  // Sound systems given up by Watch since the last Start.
  const std::vector<std::string>& FailedSystems() const { return FFailed; }
  // What plays now: the sound system's name, and the time from a note to the
  // speaker in ms as the stream and the system reckon it (the wait for the
  // next block, the ring ahead, the system's own latency); 0 when silent.
  std::string SystemName() const;
  double LatencyMs() const;

  // Recording of what the voice-mode stream plays: the WAV and the take.
  TRecording& Recording() { return FRecording; }

  // A take to play from the next Start on, its first frame at the first
  // frame played (null: none). While stopped; the source is the caller's.
  void SetTakeSource(TTakeSource* Source) { FSource = Source; }

  // Health since the stream was made: periods the device played without our
  // samples, and blocks that took longer to render than they last.
  uint64_t Underruns() const;
  uint64_t LateBlocks() const { return FLate.load(std::memory_order_relaxed); }

 private:
  static void PullProc(int16_t* Out, unsigned Frames, bool Underflow, void* Self) noexcept;
  void Pull(int16_t* Out, unsigned Frames, bool Underflow) noexcept;
  void Produce(int16_t* Out, int Frames) noexcept;
  void RingThread() noexcept;
  platform::TStatus OpenDevice();
  void CloseDevice();
  platform::TStatus Restart();

  waves::TEngine& FEngine;
  TDeviceFactory FFactory;
  TLatency FLatency = DefaultLatency;
  std::unique_ptr<platform::TAudioDevice> FDevice;
  // What a device's callback reaches the stream through, one per open: a
  // device given up is cut off from the stream before another opens, and is
  // closed on a thread of its own (a frozen server does not answer a close;
  // the player's thread must not wait for it).
  struct TTap {
    TAudioStream* Stream;
    std::atomic<bool> Live{true};
    std::atomic<bool> Busy{false};
  };
  std::shared_ptr<TTap> FTap;
  std::vector<std::thread> FClosers;
  std::shared_ptr<std::atomic<int>> FClosing = std::make_shared<std::atomic<int>>(0);
  void Abandon();
  std::string FNotice;
  std::atomic<bool> FPlaying{false};
  bool FVoiceMode = true;
  bool FRing = false;  // this start renders ahead
  std::vector<std::string> FFailed;
  std::atomic<uint64_t> FPulled{0};
  uint64_t FWatchedPulled = 0;  // controlling thread: FPulled when it last moved
  std::chrono::steady_clock::time_point FWatchedAt{};

  // The ring: blocks [FTaken, FMade) are rendered and not yet played; the
  // device's callback takes them in order, the ring thread makes them.
  static constexpr int RingBlocks = 3;
  alignas(16) int16_t FBlocks[RingBlocks][waves::BlockSamples];
  std::atomic<uint64_t> FMade{0};
  std::atomic<uint64_t> FTaken{0};
  int32_t FOffset = 0;  // callback side: frames of the oldest block played
  bool FStarted = false;  // callback side: a block has been played
  std::counting_semaphore<RingBlocks + 1> FFree{0};
  std::atomic<bool> FQuit{false};
  std::thread FRenderer;

  std::atomic<uint64_t> FUnderruns{0};
  std::atomic<uint64_t> FLate{0};
  uint64_t FDeviceUnderruns = 0;  // of the devices closed so far

  TRecording FRecording;
  TTakeSource* FSource = nullptr;
  uint64_t FSourceStart = 0;  // the engine's frame at the source's first
};

}  // namespace audio
