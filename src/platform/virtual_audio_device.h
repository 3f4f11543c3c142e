#pragma once
// A sound output that plays nothing: it pulls periods like a real device,
// either at the pace of one or one at a time when the caller steps it, with
// the period sizes it is given (odd ones too, as servers choose theirs), and
// keeps a copy of every period played. For tests and offline rendering.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_device.h"

namespace platform {

class TVirtualAudioDevice final : public TAudioDevice {
 public:
  enum class TPacing {
    Stepped,   // a period is pulled by each Step
    RealTime,  // one period per period's duration
  };
  struct TOptions {
    TPacing Pacing = TPacing::Stepped;
    bool FailOpen = false;   // behave like a missing device
    bool KeepPlayed = true;  // keep a copy of every period played
    // The sizes of the periods pulled, in turn; empty: the Frames asked at open.
    std::vector<unsigned> Periods;
    // Real-time pacing: stops pulling once this many frames are played (0:
    // opens and never pulls, as a server that never schedules its client).
    uint64_t PullFrames = UINT64_MAX;
    // The sound system it stands for (SystemName).
    std::string Name;
  };

  TVirtualAudioDevice();
  explicit TVirtualAudioDevice(TOptions options);
  ~TVirtualAudioDevice() override;

  TStatus Open(TPullProc Proc, void* User, unsigned Frames, unsigned Periods) override;
  void Close() override;
  bool PullsByItself() const override { return FOptions.Pacing == TPacing::RealTime; }
  std::string SystemName() const override { return FOptions.Name; }

  // Stepped pacing: pulls one period on the device's thread and returns once
  // it has been filled. False (and nothing pulled) when the device is not
  // open or is paced in real time.
  bool Step();

  // Every period played so far, in order, and all of them as one stream.
  std::vector<std::vector<int16_t>> Played() const;
  std::vector<int16_t> PlayedSamples() const;
  std::size_t PlayedCount() const;
  uint64_t PlayedFrames() const;
  int OpenCalls() const;
  bool IsOpen() const;
  // The period size asked at the last open.
  unsigned OpenFrames() const;

 private:
  using Clock = std::chrono::steady_clock;
  void Run();
  void Pull(std::unique_lock<std::mutex>& lock);

  const TOptions FOptions;
  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  TPullProc FProc = nullptr;
  void* FUser = nullptr;
  std::thread FThread;
  bool FOpen = false;
  bool FQuit = false;
  int FOpenCalls = 0;
  unsigned FFrames = 0;
  std::size_t FNextPeriod = 0;
  uint64_t FStepsWanted = 0, FStepsDone = 0;
  std::size_t FPlayedCount = 0;
  uint64_t FPlayedFrames = 0;
  std::vector<std::vector<int16_t>> FPlayed;
  std::vector<int16_t> FBuffer;
};

}  // namespace platform
