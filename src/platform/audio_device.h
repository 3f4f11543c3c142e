#pragma once
// The sound output as the engine sees it: a mono 48 kHz 16-bit output that
// plays the buffers handed to it in order and reports each finished buffer
// through a notification on a thread of its own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

constexpr int AudioSampleRate = 48000;
constexpr int AudioChannels = 1;
constexpr int AudioBitsPerSample = 16;

// Header flags.
enum : uint32_t { whDone = 1, whPrepared = 2, whInQueue = 16 };

// One buffer of samples and its device bookkeeping. The owner keeps the
// memory alive from Prepare to Unprepare.
struct TWaveHeader {
  int16_t* Data = nullptr;
  uint32_t BufferLength = 0;  // bytes
  // Changed by the device's threads while the buffer is queued.
  std::atomic<uint32_t> Flags{0};
};

// Open and Close arrive once each, first and last; Done once per finished buffer.
enum class TWaveMessage { Open, Done, Close };

class TAudioDevice;
// Called on the device's notification thread, one message at a time, with
// the user pointer given to Open.
using TWaveOutProc = void (*)(TAudioDevice& device, TWaveMessage message, TWaveHeader* header, void* user);
// The pull model: called on the device's own audio thread once per period to
// fill Out with Frames samples. Underflow: the device reports it ran dry
// since the previous call.
using TPullProc = void (*)(int16_t* Out, unsigned Frames, bool Underflow, void* user) noexcept;

class TAudioDevice {
 public:
  virtual ~TAudioDevice() = default;

  // Opens the output; false when there is none or it refuses the format.
  // Done notifications go to proc, with user.
  virtual bool Open(TWaveOutProc proc, void* user) = 0;
  virtual void Prepare(TWaveHeader& header) = 0;
  // Appends a prepared buffer to the play queue; safe from any thread,
  // including from within the notification.
  virtual void Queue(TWaveHeader& header) = 0;
  // Returns every queued buffer (and the one playing) as done, in order, and
  // returns once those notifications have been delivered. The device stays open.
  virtual void Reset() = 0;
  virtual void Unprepare(TWaveHeader& header) = 0;
  virtual void Close() = 0;

  // Opens the output in the pull model: periods of about Frames frames,
  // Periods of them buffered by the device (JACK keeps its own period).
  // False when this device has none or it cannot open; the caller then uses
  // Open and the buffers.
  virtual bool OpenPull(TPullProc proc, void* user, unsigned Frames, unsigned Periods) {
    (void)proc, (void)user, (void)Frames, (void)Periods;
    return false;
  }
  // Periods the device played without our samples.
  virtual uint64_t Underruns() const { return 0; }
  // What the player should hear about the last open (a chosen device that
  // is gone and the default used instead); empty when nothing.
  virtual std::string Notice() const { return {}; }
};

// Which output AudioStart opens. The default is the real output (RtAudio);
// tests and the command-line tool install a virtual device. Set and used on
// the user-interface thread only.
using TAudioDeviceFactory = std::function<std::shared_ptr<TAudioDevice>()>;
// An empty factory restores the default.
void SetAudioDeviceFactory(TAudioDeviceFactory factory);
std::shared_ptr<TAudioDevice> CreateAudioDevice();

}  // namespace platform
