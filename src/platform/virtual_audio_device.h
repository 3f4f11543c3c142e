#pragma once
// A sound output that plays nothing: it keeps the queued buffers in order,
// "plays" them either at the pace of a real device or one at a time when the
// caller steps it, delivers the done notifications on its own thread and
// keeps a copy of every played buffer. For tests and offline rendering.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio_device.h"

namespace platform {

class TVirtualAudioDevice final : public TAudioDevice {
 public:
  enum class TPacing {
    Stepped,   // a buffer is played by each Step
    RealTime,  // one buffer per buffer duration (1024 samples: 21.33 ms)
  };
  struct TOptions {
    TPacing Pacing = TPacing::Stepped;
    bool FailOpen = false;    // behave like a missing device
    bool KeepPlayed = true;   // keep a copy of every played buffer
  };

  TVirtualAudioDevice();
  explicit TVirtualAudioDevice(TOptions options);
  ~TVirtualAudioDevice() override;

  bool Open(TWaveOutProc proc, void* user) override;
  void Prepare(TWaveHeader& header) override;
  void Queue(TWaveHeader& header) override;
  void Reset() override;
  void Unprepare(TWaveHeader& header) override;
  void Close() override;

  // Stepped pacing: plays the oldest queued buffer and returns once its done
  // notification has been handled. False (and nothing played) when nothing
  // is queued, the device is not open or it is paced in real time.
  bool Step();

  // Every buffer played so far, in order.
  std::vector<std::vector<int16_t>> Played() const;
  std::size_t PlayedCount() const;
  std::size_t QueuedCount() const;
  uint64_t QueueCalls() const;
  uint64_t DoneNotifications() const;  // including those of Reset
  uint64_t Underruns() const override;  // real-time pacing found the queue empty
  int OpenCalls() const;
  bool IsOpen() const;

 private:
  using Clock = std::chrono::steady_clock;
  void Run();
  void Deliver(std::unique_lock<std::mutex>& lock, TWaveMessage message, TWaveHeader* header);
  void PlayHead(std::unique_lock<std::mutex>& lock);

  const TOptions FOptions;
  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  TWaveOutProc FProc = nullptr;
  void* FUser = nullptr;
  std::thread FThread;
  bool FOpen = false;
  bool FQuit = false;
  int FOpenCalls = 0;
  std::deque<TWaveHeader*> FQueue;
  std::deque<TWaveHeader*> FReturned;  // by Reset, to be notified
  uint64_t FReturnedTotal = 0, FReturnedDone = 0;
  uint64_t FStepsWanted = 0, FStepsDone = 0;
  uint64_t FQueueCalls = 0, FDone = 0, FUnderruns = 0;
  std::size_t FPlayedCount = 0;
  std::vector<std::vector<int16_t>> FPlayed;
  Clock::time_point FNext;
};

}  // namespace platform
