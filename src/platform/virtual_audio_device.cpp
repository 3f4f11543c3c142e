#include "platform/virtual_audio_device.h"

namespace platform {

namespace {
TVirtualAudioDevice::TOptions DefaultOptions() { return {}; }

std::chrono::nanoseconds DurationOf(uint32_t bytes) {
  const uint64_t samples = bytes / sizeof(int16_t);
  return std::chrono::nanoseconds(samples * 1000000000ull / AudioSampleRate);
}
}  // namespace

TVirtualAudioDevice::TVirtualAudioDevice() : TVirtualAudioDevice(DefaultOptions()) {}

TVirtualAudioDevice::TVirtualAudioDevice(TOptions options) : FOptions(options) {}

TVirtualAudioDevice::~TVirtualAudioDevice() { Close(); }

bool TVirtualAudioDevice::Open(TWaveOutProc proc, void* user) {
  std::lock_guard<std::mutex> lock(FMutex);
  ++FOpenCalls;
  if (FOptions.FailOpen || FOpen || !proc) return false;
  FProc = proc;
  FUser = user;
  FOpen = true;
  FQuit = false;
  FNext = Clock::now() + DurationOf(2048);
  FThread = std::thread(&TVirtualAudioDevice::Run, this);
  return true;
}

void TVirtualAudioDevice::Prepare(TWaveHeader& header) { header.Flags.fetch_or(whPrepared); }

void TVirtualAudioDevice::Unprepare(TWaveHeader& header) {
  if (header.Flags.load() & whInQueue) return;
  header.Flags.fetch_and(~uint32_t{whPrepared});
}

void TVirtualAudioDevice::Queue(TWaveHeader& header) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FOpen || !(header.Flags.load() & whPrepared)) return;
  header.Flags.store((header.Flags.load() & ~uint32_t{whDone}) | whInQueue);
  FQueue.push_back(&header);
  ++FQueueCalls;
  FChanged.notify_all();
}

void TVirtualAudioDevice::Reset() {
  std::unique_lock<std::mutex> lock(FMutex);
  if (!FOpen) return;
  for (TWaveHeader* h : FQueue) FReturned.push_back(h);
  FReturnedTotal += FQueue.size();
  FQueue.clear();
  const uint64_t want = FReturnedTotal;
  FChanged.notify_all();
  if (std::this_thread::get_id() == FThread.get_id()) return;
  FChanged.wait(lock, [&] { return FReturnedDone >= want || !FOpen; });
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
  thread.join();
  std::lock_guard<std::mutex> lock(FMutex);
  for (TWaveHeader* h : FQueue) h->Flags.fetch_and(~uint32_t{whInQueue});
  for (TWaveHeader* h : FReturned) h->Flags.fetch_and(~uint32_t{whInQueue});
  FQueue.clear();
  FReturned.clear();
  FReturnedDone = FReturnedTotal;
  FStepsDone = FStepsWanted;
  FOpen = false;
  FProc = nullptr;
  FChanged.notify_all();
}

bool TVirtualAudioDevice::Step() {
  std::unique_lock<std::mutex> lock(FMutex);
  if (!FOpen || FOptions.Pacing != TPacing::Stepped || FQueue.empty()) return false;
  const std::size_t before = FPlayedCount;
  const uint64_t want = ++FStepsWanted;
  FChanged.notify_all();
  FChanged.wait(lock, [&] { return FStepsDone >= want; });
  return FPlayedCount > before;
}

// Called with the lock held; runs the handler without it, so that the
// handler may queue, and a test may look, while it runs.
void TVirtualAudioDevice::Deliver(std::unique_lock<std::mutex>& lock, TWaveMessage message, TWaveHeader* header) {
  if (header) header->Flags.store((header->Flags.load() & ~uint32_t{whInQueue}) | whDone);
  const TWaveOutProc proc = FProc;
  void* const user = FUser;
  lock.unlock();
  proc(*this, message, header, user);
  lock.lock();
  if (message == TWaveMessage::Done) ++FDone;
}

void TVirtualAudioDevice::PlayHead(std::unique_lock<std::mutex>& lock) {
  TWaveHeader* h = FQueue.front();
  FQueue.pop_front();
  ++FPlayedCount;
  if (FOptions.KeepPlayed) FPlayed.emplace_back(h->Data, h->Data + h->BufferLength / sizeof(int16_t));
  Deliver(lock, TWaveMessage::Done, h);
}

void TVirtualAudioDevice::Run() {
  std::unique_lock<std::mutex> lock(FMutex);
  Deliver(lock, TWaveMessage::Open, nullptr);
  while (!FQuit) {
    if (!FReturned.empty()) {
      TWaveHeader* h = FReturned.front();
      FReturned.pop_front();
      Deliver(lock, TWaveMessage::Done, h);
      ++FReturnedDone;
      FChanged.notify_all();
      continue;
    }
    if (FOptions.Pacing == TPacing::Stepped) {
      if (FStepsWanted > FStepsDone) {
        if (!FQueue.empty()) PlayHead(lock);
        ++FStepsDone;
        FChanged.notify_all();
        continue;
      }
      FChanged.wait(lock);
      continue;
    }
    const Clock::time_point now = Clock::now();
    if (now < FNext) {
      FChanged.wait_until(lock, FNext);
      continue;
    }
    // After a long stall (a debugger, an overloaded machine) carry on from
    // now rather than play the missed time in a burst.
    if (now - FNext > std::chrono::seconds(1)) FNext = now;
    if (FQueue.empty()) {
      ++FUnderruns;
      FNext += DurationOf(2048);
      continue;
    }
    FNext += DurationOf(FQueue.front()->BufferLength);
    PlayHead(lock);
    FChanged.notify_all();
  }
  Deliver(lock, TWaveMessage::Close, nullptr);
}

std::vector<std::vector<int16_t>> TVirtualAudioDevice::Played() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FPlayed;
}

std::size_t TVirtualAudioDevice::PlayedCount() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FPlayedCount;
}

std::size_t TVirtualAudioDevice::QueuedCount() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FQueue.size();
}

uint64_t TVirtualAudioDevice::QueueCalls() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FQueueCalls;
}

uint64_t TVirtualAudioDevice::DoneNotifications() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FDone;
}

uint64_t TVirtualAudioDevice::Underruns() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FUnderruns;
}

int TVirtualAudioDevice::OpenCalls() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FOpenCalls;
}

bool TVirtualAudioDevice::IsOpen() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FOpen;
}

}  // namespace platform
