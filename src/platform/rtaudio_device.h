#pragma once
// The real sound output: the default output device of the default RtAudio
// API (PulseAudio or PipeWire's PulseAudio server, ALSA or JACK on Linux,
// WASAPI on Windows), or the one the player chose.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_device.h"

class RtAudio;

namespace platform {

// The player's choice of output: an RtAudio API by its short name ("pulse",
// "alsa", "jack"; empty for the default API) and a device by its name (empty
// for the API's default output).
struct TOutputChoice {
  std::string Api;
  std::string Device;
};

// The APIs compiled into RtAudio, as {short name, display name}.
std::vector<std::pair<std::string, std::string>> OutputApis();
// The output devices of an API (short name; empty: the default API).
std::vector<std::string> OutputDevices(const std::string& api);

class TRtAudioDevice final : public TAudioDevice {
 public:
  explicit TRtAudioDevice(TOutputChoice Choice = {});
  ~TRtAudioDevice() override;

  TStatus Open(TPullProc Proc, void* User, unsigned Frames, unsigned Periods) override;
  void Close() override;

  // What the open stream reports; for the latency measurement.
  std::string ApiName() const;
  unsigned StreamFrames() const { return FFrames; }
  long StreamLatencyFrames() const;
  uint64_t Underruns() const override { return FUnderruns.load(std::memory_order_relaxed); }
  std::string Notice() const override { return FNotice; }
  // "PulseAudio", "ALSA", "JACK" while open.
  std::string SystemName() const override;
  // RtAudio's figure for the open stream, or, where the system gives none
  // (PulseAudio), the buffering asked of the server.
  double LatencyMs() const override;

 private:
  static int Callback(void* out, void* in, unsigned frames, double time, unsigned status, void* self);

  const TOutputChoice FChoice;
  std::unique_ptr<RtAudio> FAudio;
  TPullProc FProc = nullptr;
  void* FUser = nullptr;
  std::string FNotice;
  unsigned FFrames = 0;
  unsigned FPeriods = 0;
  bool FStarted = false;  // callback side: the first call has been made
  std::atomic<uint64_t> FUnderruns{0};
};

}  // namespace platform
