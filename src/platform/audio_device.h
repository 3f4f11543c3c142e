#pragma once
// The sound output as its hosts see it: a mono 48 kHz 16-bit output that
// pulls its samples, calling back on a thread of its own once per period.
#include <cstdint>
#include <string>

#include "platform/status.h"

namespace platform {

constexpr int AudioSampleRate = 48000;
constexpr int AudioChannels = 1;
constexpr int AudioBitsPerSample = 16;

// Called on the device's own thread once per period to fill Out with Frames
// samples. Underflow: the device reports it ran dry since the previous call.
// It must never allocate, lock, touch the disk or wait on another thread.
using TPullProc = void (*)(int16_t* Out, unsigned Frames, bool Underflow, void* User) noexcept;

class TAudioDevice {
 public:
  virtual ~TAudioDevice() = default;

  // Opens the output and starts pulling: periods of about Frames frames,
  // Periods of them buffered by the device (JACK keeps its own period). On
  // failure the reason (the sound system's own words where it gives some),
  // and nothing is called.
  virtual TStatus Open(TPullProc Proc, void* User, unsigned Frames, unsigned Periods) = 0;
  // Stops pulling and closes; returns once Proc runs no more. Does nothing
  // when closed.
  virtual void Close() = 0;

  // Periods the device played without our samples.
  virtual uint64_t Underruns() const { return 0; }
  // What the player should hear about the last open (a chosen device that
  // is gone and the default used instead); empty when nothing.
  virtual std::string Notice() const { return {}; }
  // The sound system it plays through, as a player knows it ("JACK",
  // "PipeWire (JACK)", "PulseAudio", "ALSA"); empty when it is none of them.
  virtual std::string SystemName() const { return {}; }
  // While open: what the sound system reports of the time from a period
  // handed to it to the speaker, in ms; 0 when it reports nothing.
  virtual double LatencyMs() const { return 0; }
  // Whether it pulls by itself once open (a real device); a device stepped
  // by a test does not, and is not expected to.
  virtual bool PullsByItself() const { return true; }
};

}  // namespace platform
