#pragma once
// The sound output as the engine sees it: a mono 48 kHz 16-bit output that
// plays the buffers handed to it in order and reports each finished buffer
// through a notification on a thread of its own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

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
};

// Which output AudioStart opens. The default is the real output (RtAudio);
// tests and the command-line tool install a virtual device. Set and used on
// the user-interface thread only.
using TAudioDeviceFactory = std::function<std::shared_ptr<TAudioDevice>()>;
// An empty factory restores the default.
void SetAudioDeviceFactory(TAudioDeviceFactory factory);
std::shared_ptr<TAudioDevice> CreateAudioDevice();

}  // namespace platform
