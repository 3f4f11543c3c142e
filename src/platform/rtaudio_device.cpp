#include "platform/rtaudio_device.h"

#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <exception>

#include "platform/jack_output.h"
#include "platform/jack_quiet.h"
#include "platform/pulse_probe.h"
#include "platform/thread.h"

namespace platform {

namespace {

std::unique_ptr<RtAudio> Audio(RtAudio::Api Id) {
  auto audio = std::make_unique<RtAudio>(Id);
  audio->showWarnings(false);
  return audio;
}

// Whether the server of a sound system that has one (JACK, PulseAudio)
// takes the program; Why says why not. RtAudio would ask the server itself
// and wait for ever (JACK) or half a minute (PulseAudio) on one that does not
// answer: the server is asked first, boundedly.
bool ServerAnswers(RtAudio::Api Id, std::string* Why) {
  TServerProbe probe;
  std::string problem;
  if (Id == RtAudio::UNIX_JACK) {
    probe = ProbeJackServer();
    problem = JackServerProblem(probe);
  } else if (Id == RtAudio::LINUX_PULSE) {
    probe = ProbePulseServer();
    problem = PulseServerProblem(probe);
  } else {
    return true;
  }
  if (probe.State == TServerState::Running) return true;
  if (Why) *Why = problem;
  return false;
}

// The sound system of that name ("" for the default); null when there is
// none of that name, or when its server is not there, does not answer or
// refuses (Why then says which).
std::unique_ptr<RtAudio> MakeAudio(const std::string& api, std::string* Why = nullptr) {
  QuietJack();
  if (!api.empty()) {
    const RtAudio::Api id = RtAudio::getCompiledApiByName(api);
    if (id == RtAudio::UNSPECIFIED || !ServerAnswers(id, Why)) return nullptr;
    return Audio(id);
  }
  // RtAudio's own default: the first system, in its order, with an output
  // device (the last one tried when none has), of those whose server, where
  // they have one, answers.
  std::vector<RtAudio::Api> apis;
  RtAudio::getCompiledApi(apis);
  std::unique_ptr<RtAudio> audio;
  for (RtAudio::Api id : apis) {
    if (!ServerAnswers(id, Why)) continue;
    audio = Audio(id);
    if (audio->getDeviceCount() > 0) break;
  }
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
  if (api == "jack" ||
      (api.empty() && (JackAnswers(LinkedJack()) || (pipewire && JackAnswers(*pipewire))))) {
    // The JACK output is our own client (jack_output.h): the clients it can reach.
    out = JackOutputDevices(LinkedJack());
    if (out.empty() && pipewire) out = JackOutputDevices(*pipewire);
    return out;
  }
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
    std::string why;
    std::unique_ptr<RtAudio> audio = MakeAudio(FChoice.Api, &why);
    // A sound server chosen but not there, not answering or refusing: said
    // as it is, as a system without devices was.
    if (!audio && !why.empty()) return TStatus::Failure(why);
    if (!audio) {
      FNotice = "The sound system \"" + FChoice.Api + "\" is not available; the default output plays instead.";
      audio = MakeAudio({}, &why);
      if (!audio) return TStatus::Failure(why.empty() ? "no sound system is there" : why);
    }
    if (audio->getDeviceCount() == 0) return TStatus::Failure("the sound system lists no output device");
    RtAudio::StreamParameters params;
    params.deviceId = audio->getDefaultOutputDevice();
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
    audio->openStream(&params, nullptr, RTAUDIO_SINT16, AudioSampleRate, &frames, &TRtAudioDevice::Callback, this,
                      &options);
    FFrames = frames;
    FPeriods = Periods;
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
  if (!d->FStarted) {
    d->FStarted = true;
    TryRealtimePriority(CallbackPriority);
  }
  const bool underflow = (status & RTAUDIO_OUTPUT_UNDERFLOW) != 0;
  if (underflow) d->FUnderruns.fetch_add(1, std::memory_order_relaxed);
  d->FProc(static_cast<int16_t*>(out), frames, underflow, d->FUser);
  return 0;
}

void TRtAudioDevice::Close() {
  if (!FAudio) return;
  try {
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
  return static_cast<double>(frames > 0 ? frames : long{FFrames} * FPeriods) * 1000.0 / AudioSampleRate;
}

}  // namespace platform
