#pragma once
// The sound output through PipeWire's PulseAudio door, with a client of our
// own. RtAudio's PulseAudio client writes through pa_simple, which keeps the
// server's whole target length filled: PipeWire raises a short request to
// three of its 256-frame periods, so "low" reached the sink in 23 to 26 ms.
// Here the stream asks for its period as the node's latency (node.latency)
// and keeps only one period queued beside the one the server plays (it would
// hold three), writing each request as it comes; if the server runs dry it
// keeps one period more.
// A PulseAudio server of PulseAudio's own declines it: RtAudio's client
// serves that one, as before.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/audio_device.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace platform {

class TPipeWirePulseDevice final : public TAudioDevice {
 public:
  TPipeWirePulseDevice();
  ~TPipeWirePulseDevice() override;

  TStatus Open(TPullProc Proc, void* User, unsigned Frames, unsigned Periods) override;
  void Close() override;

  uint64_t Underruns() const override { return FUnderflows.load(std::memory_order_relaxed); }
  std::string SystemName() const override { return "PipeWire (PulseAudio)"; }
  double LatencyMs() const override { return FLatencyUs.load(std::memory_order_relaxed) / 1000.0; }

 private:
  static void ContextState(pa_context* Context, void* Self);
  static void StreamState(pa_stream* Stream, void* Self);
  static void Write(pa_stream* Stream, std::size_t Bytes, void* Self) noexcept;
  static void Underflow(pa_stream* Stream, void* Self) noexcept;

  pa_threaded_mainloop* FLoop = nullptr;
  pa_context* FContext = nullptr;
  pa_stream* FStream = nullptr;
  TPullProc FProc = nullptr;
  void* FUser = nullptr;
  // Mainloop side: the frames to keep queued, a period, the target length.
  std::size_t FFillFrames = 0;
  std::size_t FPeriodFrames = 0;
  std::size_t FTargetFrames = 0;
  bool FStarted = false;
  bool FUnderflowSeen = false;
  uint32_t FWrites = 0;
  std::atomic<uint64_t> FUnderflows{0};
  std::atomic<uint64_t> FLatencyUs{0};
};

}  // namespace platform
