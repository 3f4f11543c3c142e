/*
 * Plays the part of a sound server: a thread of its own pulls periods through the callback given
 * to Open and keeps what it got. FMutex guards the state the caller and that thread share, and
 * FChanged wakes either side. Step raises FStepsWanted and waits until Run has pulled and raised
 * FStepsDone. What was played and counted is not reset by Close or by a later Open.
 */
#include "platform/virtual_audio_device.h"

#include <algorithm>

namespace platform {

TVirtualAudioDevice::TVirtualAudioDevice() : TVirtualAudioDevice(TOptions{}) {}

TVirtualAudioDevice::TVirtualAudioDevice(TOptions options) : FOptions(std::move(options)) {}

TVirtualAudioDevice::~TVirtualAudioDevice() { Close(); }

TStatus TVirtualAudioDevice::Open(TPullProc Proc, void* User, unsigned Frames, unsigned) {
  std::lock_guard<std::mutex> lock(FMutex);
  ++FOpenCalls;
  if (FOptions.FailOpen) return TStatus::Failure("the virtual output refuses to open");
  if (FOpen || !Proc || Frames == 0) return TStatus::Failure("the virtual output is open already");
  FProc = Proc;
  FUser = User;
  FFrames = Frames;
  FNextPeriod = 0;
  FOpen = true;
  FQuit = false;
  unsigned largest = Frames;
  for (unsigned p : FOptions.Periods) largest = std::max(largest, p);
  // Allocated here, so a pull never allocates.
  FBuffer.assign(largest, 0);
  // The new thread waits at the start of Run for FMutex, which is still held here.
  FThread = std::thread(&TVirtualAudioDevice::Run, this);
  return {};
}

void TVirtualAudioDevice::Close() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (!FOpen) return;
    FQuit = true;
    FChanged.notify_all();
    thread = std::move(FThread);
  }
  // Joined without the lock: Run needs it to see FQuit, and Pull to finish a period that is under
  // way.
  thread.join();
  std::lock_guard<std::mutex> lock(FMutex);
  // Steps asked for but not pulled are written off, or the next Open would pull them at once.
  FStepsDone = FStepsWanted;
  FOpen = false;
  FProc = nullptr;
  FChanged.notify_all();
}

bool TVirtualAudioDevice::Step() {
  std::unique_lock<std::mutex> lock(FMutex);
  if (!FOpen || FOptions.Pacing != TPacing::Stepped) return false;
  const uint64_t want = ++FStepsWanted;
  FChanged.notify_all();
  FChanged.wait(lock, [&] { return FStepsDone >= want || !FOpen; });
  // A device closed meanwhile also ends the wait, with FStepsDone made up by Close; FOpen tells
  // the two apart.
  return FStepsDone >= want && FOpen;
}

// With the lock held; the callback runs without it, so a test may look
// while it runs.
void TVirtualAudioDevice::Pull(std::unique_lock<std::mutex>& lock) {
  unsigned frames = FFrames;
  if (!FOptions.Periods.empty()) {
    frames = FOptions.Periods[FNextPeriod];
    FNextPeriod = (FNextPeriod + 1) % FOptions.Periods.size();
  }
  const TPullProc proc = FProc;
  void* const user = FUser;
  int16_t* out = FBuffer.data();
  lock.unlock();
  proc(out, frames, false, user);
  lock.lock();
  ++FPlayedCount;
  FPlayedFrames += frames;
  if (FOptions.KeepPlayed) FPlayed.emplace_back(out, out + frames);
}

void TVirtualAudioDevice::Run() {
  std::unique_lock<std::mutex> lock(FMutex);
  Clock::time_point next = Clock::now();
  while (!FQuit) {
    if (FOptions.Pacing == TPacing::Stepped) {
      if (FStepsDone < FStepsWanted) {
        Pull(lock);
        ++FStepsDone;
        FChanged.notify_all();
        continue;
      }
      FChanged.wait(lock);
      continue;
    }
    // Looked at before a period and not within one: with PullFrames 1000 and periods of 512, two
    // are pulled, 1024 frames.
    if (FPlayedFrames >= FOptions.PullFrames) {
      FChanged.wait(lock);
      continue;
    }
    // Real time: a period is due once the one before has played.
    if (Clock::now() >= next) {
      // Read before Pull, which moves FNextPeriod on.
      const unsigned frames =
          FOptions.Periods.empty() ? FFrames : FOptions.Periods[FNextPeriod % FOptions.Periods.size()];
      Pull(lock);
      // Counted from the last due time, not from now, so a late pull does not slow the pace: 480
      // frames at 48 kHz add 10 ms.
      next += std::chrono::nanoseconds(uint64_t{frames} * 1000000000ull / AudioSampleRate);
      continue;
    }
    FChanged.wait_until(lock, next);
  }
}

std::vector<std::vector<int16_t>> TVirtualAudioDevice::Played() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FPlayed;
}

std::vector<int16_t> TVirtualAudioDevice::PlayedSamples() const {
  std::lock_guard<std::mutex> lock(FMutex);
  std::vector<int16_t> all;
  for (const auto& p : FPlayed) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::size_t TVirtualAudioDevice::PlayedCount() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FPlayedCount;
}

uint64_t TVirtualAudioDevice::PlayedFrames() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FPlayedFrames;
}

int TVirtualAudioDevice::OpenCalls() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FOpenCalls;
}

bool TVirtualAudioDevice::IsOpen() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FOpen;
}

unsigned TVirtualAudioDevice::OpenFrames() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FFrames;
}

}  // namespace platform
