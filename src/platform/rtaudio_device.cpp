#include "platform/rtaudio_device.h"

#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>

#include <pthread.h>
#include <sched.h>

namespace platform {

// Why the done notification does not run inside RtAudio's callback:
// the engine's completion handler may wait up to 8 x 1 ms for a late render,
// creates a thread and, while recording, writes 2048 bytes to a file. RtAudio
// calls us on the back end's audio thread (ALSA and JACK: a period of a few
// milliseconds that must be filled on time; PulseAudio: the thread that
// writes to the server). Running the handler there would turn every late
// render or slow disk write into an underrun of the whole device.
//
// So the callback only copies samples out of buffers that are already
// filled, and hands each finished buffer over through a lock-free queue and
// a semaphore to our own notification thread, which runs the handler. The
// handler refills and queues the buffer with two buffers (42.7 ms) still
// ahead of the device, far more than a render takes; the callback never
// waits for it, never locks and never allocates.

TRtAudioDevice::TRtAudioDevice() = default;

TRtAudioDevice::~TRtAudioDevice() { Close(); }

namespace {

std::mutex ChoiceMutex;
TOutputChoice Choice;

std::unique_ptr<RtAudio> MakeAudio(const std::string& api) {
  RtAudio::Api id = api.empty() ? RtAudio::UNSPECIFIED : RtAudio::getCompiledApiByName(api);
  if (!api.empty() && id == RtAudio::UNSPECIFIED) return nullptr;
  auto audio = std::make_unique<RtAudio>(id);
  audio->showWarnings(false);
  return audio;
}

// The device of that name with outputs; -1 when there is none.
long FindOutput(RtAudio& audio, const std::string& name) {
  const unsigned count = audio.getDeviceCount();
  for (unsigned i = 0; i < count; ++i) {
    const RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
    if (info.probed && info.outputChannels > 0 && info.name == name) return i;
  }
  return -1;
}

// Real-time priority for the threads the sound waits on, where the system
// allows it; otherwise the thread stays as it is, silently.
constexpr int CallbackPriority = 70;
constexpr int NotifyPriority = 65;  // below the callback: its copy comes first

void TryRealtime(int priority) {
  sched_param param{};
  param.sched_priority = std::min(priority, sched_get_priority_max(SCHED_FIFO));
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

}  // namespace

void SetOutputChoice(const TOutputChoice& choice) {
  std::lock_guard<std::mutex> lock(ChoiceMutex);
  Choice = choice;
}

TOutputChoice OutputChoice() {
  std::lock_guard<std::mutex> lock(ChoiceMutex);
  return Choice;
}

std::vector<std::pair<std::string, std::string>> OutputApis() {
  std::vector<RtAudio::Api> apis;
  RtAudio::getCompiledApi(apis);
  std::vector<std::pair<std::string, std::string>> out;
  for (RtAudio::Api a : apis)
    if (a != RtAudio::RTAUDIO_DUMMY) out.emplace_back(RtAudio::getApiName(a), RtAudio::getApiDisplayName(a));
  return out;
}

std::vector<std::string> OutputDevices(const std::string& api) {
  std::vector<std::string> out;
  try {
    std::unique_ptr<RtAudio> audio = MakeAudio(api);
    if (!audio) return out;
    const unsigned count = audio->getDeviceCount();
    for (unsigned i = 0; i < count; ++i) {
      const RtAudio::DeviceInfo info = audio->getDeviceInfo(i);
      if (info.probed && info.outputChannels > 0) out.push_back(info.name);
    }
  } catch (const std::exception&) {
  }
  return out;
}

bool TRtAudioDevice::OpenStream(bool pull, unsigned frames, unsigned periods) {
  FNotice.clear();
  const TOutputChoice choice = OutputChoice();
  try {
    std::unique_ptr<RtAudio> audio = MakeAudio(choice.Api);
    if (!audio) {
      FNotice = "The sound system \"" + choice.Api + "\" is not available; the default output plays instead.";
      audio = MakeAudio({});
    }
    if (audio->getDeviceCount() == 0) return false;
    RtAudio::StreamParameters params;
    params.deviceId = audio->getDefaultOutputDevice();
    if (!choice.Device.empty() && FNotice.empty()) {
      const long found = FindOutput(*audio, choice.Device);
      if (found >= 0)
        params.deviceId = static_cast<unsigned>(found);
      else
        FNotice = "The sound device \"" + choice.Device + "\" is gone; the default output plays instead.";
    }
    params.nChannels = AudioChannels;
    params.firstChannel = 0;
    // The least buffering RtAudio offers (JACK keeps its own period).
    RtAudio::StreamOptions options;
    options.flags = RTAUDIO_MINIMIZE_LATENCY;
    options.numberOfBuffers = periods;
    options.streamName = "Harmoven Synth";
    audio->openStream(&params, nullptr, RTAUDIO_SINT16, AudioSampleRate, &frames,
                      pull ? &TRtAudioDevice::PullCallback : &TRtAudioDevice::Callback, this, &options);
    FFrames = frames;
    FAudio = std::move(audio);
    if (!pull) FNotifier = std::thread(&TRtAudioDevice::NotifyLoop, this);
    FAudio->startStream();
  } catch (const std::exception&) {
    Close();
    return false;
  }
  return true;
}

bool TRtAudioDevice::Open(TWaveOutProc proc, void* user) {
  if (FAudio || !proc) return false;
  FProc = proc;
  FUser = user;
  FQuit.store(false);
  FRealtimeAsked = false;
  // Our three queued blocks ride on top of the device's periods.
  return OpenStream(false, RequestedFrames, StreamBuffers);
}

bool TRtAudioDevice::OpenPull(TPullProc proc, void* user, unsigned Frames, unsigned Periods) {
  if (FAudio || !proc) return false;
  FPull = proc;
  FUser = user;
  FStarted = false;
  return OpenStream(true, Frames, Periods);
}

int TRtAudioDevice::PullCallback(void* out, void*, unsigned frames, double, unsigned status, void* self) {
  auto* d = static_cast<TRtAudioDevice*>(self);
  if (!d->FStarted) {
    d->FStarted = true;
    TryRealtime(CallbackPriority);
  }
  const bool underflow = (status & RTAUDIO_OUTPUT_UNDERFLOW) != 0;
  if (underflow) d->FUnderruns.fetch_add(1, std::memory_order_relaxed);
  d->FPull(static_cast<int16_t*>(out), frames, underflow, d->FUser);
  return 0;
}

void TRtAudioDevice::Prepare(TWaveHeader& header) { header.Flags.fetch_or(whPrepared); }

void TRtAudioDevice::Unprepare(TWaveHeader& header) {
  if (header.Flags.load() & whInQueue) return;  // still the device's
  header.Flags.fetch_and(~uint32_t{whPrepared});
}

void TRtAudioDevice::Queue(TWaveHeader& header) {
  if (!(header.Flags.load() & whPrepared)) return;
  header.Flags.store((header.Flags.load() & ~uint32_t{whDone}) | whInQueue);
  FQueued.Push(&header);
}

int TRtAudioDevice::Callback(void* out, void*, unsigned frames, double, unsigned, void* self) {
  auto* d = static_cast<TRtAudioDevice*>(self);
  // The copy is quick, but a callback that wakes late empties the server's
  // buffer however full our ring is.
  if (!d->FRealtimeAsked) {
    d->FRealtimeAsked = true;
    TryRealtime(CallbackPriority);
  }
  d->Fill(static_cast<int16_t*>(out), frames);
  return 0;
}

void TRtAudioDevice::Fill(int16_t* out, unsigned frames) {
  // Reset holds the gate while it takes the queue over; until then the
  // device plays silence. Both flags are sequentially consistent, so either
  // this side sees the gate or Reset sees this callback running.
  FInCallback.store(true);
  unsigned done = 0, finished = 0;
  if (!FGate.load()) {
    while (done < frames) {
      if (!FCurrent) {
        if (!FQueued.Pop(FCurrent)) {
          if (FStarted) FUnderruns.fetch_add(1, std::memory_order_relaxed);
          break;
        }
        FStarted = true;
        FOffset = 0;
      }
      const uint32_t samples = FCurrent->BufferLength / sizeof(int16_t);
      const uint32_t n = std::min<uint32_t>(frames - done, samples - FOffset);
      std::memcpy(out + done, FCurrent->Data + FOffset, n * sizeof(int16_t));
      done += n;
      FOffset += n;
      if (FOffset >= samples) {
        FFinished.Push(FCurrent);
        FCurrent = nullptr;
        ++finished;
      }
    }
  }
  if (done < frames) std::memset(out + done, 0, (frames - done) * sizeof(int16_t));
  if (finished) {
    FPushed.fetch_add(finished);
    FReady.release(finished);
  }
  FInCallback.store(false);
}

void TRtAudioDevice::NotifyLoop() {
  FProc(*this, TWaveMessage::Open, nullptr, FUser);
  // This thread renders the ring's blocks. Under load, at normal priority, it
  // woke so late that the callback found the ring empty (gaps at "standard"
  // with the renders themselves on time); the renders never block on it.
  TryRealtime(NotifyPriority);
  for (;;) {
    FReady.acquire();
    if (FQuit.load()) {
      FProc(*this, TWaveMessage::Close, nullptr, FUser);
      return;
    }
    TWaveHeader* header;
    while (FFinished.Pop(header)) {
      header->Flags.store((header->Flags.load() & ~uint32_t{whInQueue}) | whDone);
      FProc(*this, TWaveMessage::Done, header, FUser);
      FNotified.fetch_add(1);
    }
  }
}

void TRtAudioDevice::Reset() {
  if (!FAudio) return;
  FGate.store(true);
  while (FInCallback.load()) std::this_thread::yield();
  // The callback is out of the way: the buffer it was playing comes first,
  // then the queue in order.
  uint64_t pushed = 0;
  FStarted = false;
  if (FCurrent) {
    FFinished.Push(FCurrent);
    FCurrent = nullptr;
    ++pushed;
  }
  TWaveHeader* header;
  while (FQueued.Pop(header)) {
    FFinished.Push(header);
    ++pushed;
  }
  const uint64_t target = FPushed.fetch_add(pushed) + pushed;
  if (pushed) FReady.release(static_cast<std::ptrdiff_t>(pushed));
  FGate.store(false);
  // Wait for those notifications, unless this is the notification thread
  // itself. The handlers ignore them and return at once; the bound only
  // guards against a handler that never returns.
  if (std::this_thread::get_id() == FNotifier.get_id()) return;
  for (int i = 0; i < 2000 && FNotified.load() < target; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TRtAudioDevice::Close() {
  if (FAudio) {
    try {
      if (FAudio->isStreamRunning()) FAudio->abortStream();
      if (FAudio->isStreamOpen()) FAudio->closeStream();
    } catch (const std::exception&) {
    }
    FAudio.reset();
  }
  if (FNotifier.joinable()) {
    FQuit.store(true);
    FReady.release();
    FNotifier.join();
  }
  // Whatever was still queued is no longer the device's.
  TWaveHeader* header;
  if (FCurrent) FCurrent->Flags.fetch_and(~uint32_t{whInQueue});
  FCurrent = nullptr;
  while (FQueued.Pop(header)) header->Flags.fetch_and(~uint32_t{whInQueue});
  while (FFinished.Pop(header)) header->Flags.fetch_and(~uint32_t{whInQueue});
  FProc = nullptr;
  FPull = nullptr;
}

std::string TRtAudioDevice::ApiName() const {
  return FAudio ? RtAudio::getApiName(FAudio->getCurrentApi()) : std::string();
}

long TRtAudioDevice::StreamLatencyFrames() const {
  if (!FAudio) return 0;
  try {
    return FAudio->getStreamLatency();
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace platform
