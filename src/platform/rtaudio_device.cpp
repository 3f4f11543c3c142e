/*
 * Lists the sound systems and devices RtAudio can play on, and plays through one of them. Open
 * picks the system and device, opens a 16-bit stream and starts it; RtAudio then calls Callback,
 * which hands each buffer to the pull procedure given to Open, until Close ends the stream. A set
 * FAudio is what marks the device as open: Open refuses on it, and Close and the latency queries
 * return early without it. A chosen system or device that cannot be found gives way to the default
 * one, and FNotice tells the player so.
 */
#include "platform/rtaudio_device.h"

#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <exception>

#include "platform/jack_output.h"
#include "platform/jack_quiet.h"
#include "platform/thread.h"

namespace platform {

namespace {

std::unique_ptr<RtAudio> MakeAudio(const std::string& api) {
  // RtAudio asks JACK first when no API is named.
  QuietJack();
  RtAudio::Api id = api.empty() ? RtAudio::UNSPECIFIED : RtAudio::getCompiledApiByName(api);
  // An unknown name also comes back as UNSPECIFIED, the value that lets RtAudio choose, so only a
  // non-empty name tells the two apart. Null means the name is unknown.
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
    // The index is what Open uses as the stream's device id, so it belongs to this RtAudio
    // object's own listing.
    if (info.probed && info.outputChannels > 0 && info.name == name) return i;
  }
  return -1;
}

// Real-time priority for the callback's thread, where the system allows it.
constexpr int CallbackPriority = 70;

}  // namespace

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
  // The default system is JACK's first way that answers (sound_output.h).
  const TJackLibrary* pipewire = PipeWireJack();
  // A named "jack" is taken without asking a server; an empty name counts as JACK only when one of
  // the two libraries answers.
  if (api == "jack" ||
      (api.empty() && (JackAnswers(LinkedJack()) || (pipewire && JackAnswers(*pipewire))))) {
    // The JACK output is our own client (jack_output.h): the clients it can reach.
    out = JackOutputDevices(LinkedJack());
    if (out.empty() && pipewire) out = JackOutputDevices(*pipewire);
    return out;
  }
  // An exception ends the listing, and the names gathered before it are still returned.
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

TRtAudioDevice::TRtAudioDevice(TOutputChoice Choice) : FChoice(std::move(Choice)) {}

TRtAudioDevice::~TRtAudioDevice() { Close(); }

TStatus TRtAudioDevice::Open(TPullProc Proc, void* User, unsigned Frames, unsigned Periods) {
  if (FAudio) return TStatus::Failure("the sound output is open already");
  if (!Proc) return TStatus::Failure("no one to fill the sound output");
  FNotice.clear();
  FProc = Proc;
  FUser = User;
  FStarted = false;
  try {
    std::unique_ptr<RtAudio> audio = MakeAudio(FChoice.Api);
    if (!audio) {
      FNotice = "The sound system \"" + FChoice.Api + "\" is not available; the default output plays instead.";
      audio = MakeAudio({});
    }
    if (audio->getDeviceCount() == 0) return TStatus::Failure("the sound system lists no output device");
    RtAudio::StreamParameters params;
    params.deviceId = audio->getDefaultOutputDevice();
    // A notice already set means the default system replaced the chosen one, so the device name,
    // which belonged to the other system, is not looked up.
    if (!FChoice.Device.empty() && FNotice.empty()) {
      const long found = FindOutput(*audio, FChoice.Device);
      if (found >= 0)
        params.deviceId = static_cast<unsigned>(found);
      else
        FNotice = "The sound device \"" + FChoice.Device + "\" is gone; the default output plays instead.";
    }
    params.nChannels = AudioChannels;
    params.firstChannel = 0;
    // The least buffering RtAudio offers (JACK keeps its own period).
    RtAudio::StreamOptions options;
    options.flags = RTAUDIO_MINIMIZE_LATENCY;
    options.numberOfBuffers = Periods;
    options.streamName = "Harmoven Synth";
    unsigned frames = Frames;
    // RtAudio may change frames to the period it really opened, so FFrames is read only
    // afterwards; FPeriods keeps the count asked for.
    audio->openStream(&params, nullptr, RTAUDIO_SINT16, AudioSampleRate, &frames, &TRtAudioDevice::Callback, this,
                      &options);
    FFrames = frames;
    FPeriods = Periods;
    // Ownership moves before the start, so that if startStream throws, Close in the handler finds
    // the open stream and ends it.
    FAudio = std::move(audio);
    FAudio->startStream();
  } catch (const std::exception& e) {
    Close();
    return TStatus::Failure(e.what());
  }
  return {};
}

int TRtAudioDevice::Callback(void* out, void*, unsigned frames, double, unsigned status, void* self) {
  auto* d = static_cast<TRtAudioDevice*>(self);
  // The priority can be raised only from within the callback's own thread, hence on its first
  // call; Open resets the flag for each new stream.
  if (!d->FStarted) {
    d->FStarted = true;
    TryRealtimePriority(CallbackPriority);
  }
  const bool underflow = (status & RTAUDIO_OUTPUT_UNDERFLOW) != 0;
  if (underflow) d->FUnderruns.fetch_add(1, std::memory_order_relaxed);
  d->FProc(static_cast<int16_t*>(out), frames, underflow, d->FUser);
  // Zero tells RtAudio to keep the stream running.
  return 0;
}

void TRtAudioDevice::Close() {
  if (!FAudio) return;
  try {
    // Aborting drops the sound still buffered, where stopping would play it out first. If either
    // call throws, the object is destroyed all the same.
    if (FAudio->isStreamRunning()) FAudio->abortStream();
    if (FAudio->isStreamOpen()) FAudio->closeStream();
  } catch (const std::exception&) {
  }
  FAudio.reset();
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

double TRtAudioDevice::LatencyMs() const {
  if (!FAudio) return 0;
  const long frames = StreamLatencyFrames();
  // Without a reported latency the buffering stands in: 256 frames in 2 periods make 512 frames,
  // about 10.7 ms if the rate is 48000.
  return static_cast<double>(frames > 0 ? frames : long{FFrames} * FPeriods) * 1000.0 / AudioSampleRate;
}

}  // namespace platform
