#pragma once
// The real sound output: the default output device of the default RtAudio
// API (PulseAudio or PipeWire's PulseAudio server, ALSA or JACK on Linux,
// WASAPI on Windows).
#include <atomic>
#include <cstddef>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_device.h"
#include "platform/lockfree_queue.h"

class RtAudio;

namespace platform {

// The player's choice of output: an RtAudio API by its short name ("pulse",
// "alsa", "jack"; empty for the default API) and a device by its name (empty
// for the API's default output). Any thread; read at every open.
struct TOutputChoice {
  std::string Api;
  std::string Device;
};
void SetOutputChoice(const TOutputChoice& choice);
TOutputChoice OutputChoice();
// The APIs compiled into RtAudio, as {short name, display name}.
std::vector<std::pair<std::string, std::string>> OutputApis();
// The output devices of an API (short name; empty: the default API).
std::vector<std::string> OutputDevices(const std::string& api);

// Buffers handed between the callback and the notification thread; 8 is
// more than the buffers in use.
using THeaderQueue = TLockFreeQueue<TWaveHeader*, 8>;

class TRtAudioDevice final : public TAudioDevice {
 public:
  // What RtAudio buffers on top of our three blocks: periods of
  // RequestedFrames, StreamBuffers of them (PulseAudio: a server buffer of
  // 4096 frames, 85.3 ms; ALSA: sixteen periods). Our ring keeps the render
  // ahead, but only the server's buffer covers a callback thread or a server
  // that wakes late: with two periods (10.7 ms) the sink heard gaps every
  // minute, with eight (42.7 ms) a few short ones idle (see docs/latency.md).
  // "standard" is the setting that must not break up; "low" and "lowest" are
  // for playing.
  static constexpr unsigned RequestedFrames = 256;
  static constexpr unsigned StreamBuffers = 16;

  TRtAudioDevice();
  ~TRtAudioDevice() override;

  bool Open(TWaveOutProc proc, void* user) override;
  bool OpenPull(TPullProc proc, void* user, unsigned Frames, unsigned Periods) override;
  void Prepare(TWaveHeader& header) override;
  void Queue(TWaveHeader& header) override;
  void Reset() override;
  void Unprepare(TWaveHeader& header) override;
  void Close() override;

  // What the open stream reports; for the latency measurement.
  std::string ApiName() const;
  unsigned StreamFrames() const { return FFrames; }
  long StreamLatencyFrames() const;
  // Callbacks that found no filled buffer while one was due (silence played).
  uint64_t Underruns() const override { return FUnderruns.load(); }
  std::string Notice() const override { return FNotice; }

 private:
  static int Callback(void* out, void* in, unsigned frames, double time, unsigned status, void* self);
  static int PullCallback(void* out, void* in, unsigned frames, double time, unsigned status, void* self);
  // Opens and starts the chosen output (or the default, with a notice).
  bool OpenStream(bool pull, unsigned frames, unsigned periods);
  void Fill(int16_t* out, unsigned frames);
  void NotifyLoop();
  void Finish(TWaveHeader* header);

  std::unique_ptr<RtAudio> FAudio;
  TWaveOutProc FProc = nullptr;
  TPullProc FPull = nullptr;
  std::string FNotice;
  void* FUser = nullptr;
  bool FRealtimeAsked = false;  // the push callback's thread, on its first call
  unsigned FFrames = 0;
  THeaderQueue FQueued;    // filled buffers, in play order
  THeaderQueue FFinished;  // played buffers awaiting their notification
  std::counting_semaphore<1 << 20> FReady{0};
  std::atomic<bool> FQuit{false};
  std::atomic<uint64_t> FPushed{0};    // buffers handed to FFinished
  std::atomic<uint64_t> FNotified{0};  // and notified
  std::atomic<bool> FGate{false};      // Reset owns the play side
  std::atomic<bool> FInCallback{false};
  std::atomic<uint64_t> FUnderruns{0};
  bool FStarted = false;  // callback side: a buffer has been played
  std::thread FNotifier;
  // The buffer being played and how far; touched only by the callback (and
  // by Reset while it holds the gate).
  TWaveHeader* FCurrent = nullptr;
  uint32_t FOffset = 0;
};

}  // namespace platform
