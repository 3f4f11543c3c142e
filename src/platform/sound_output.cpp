#include "platform/sound_output.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "platform/jack_output.h"
#include "platform/pulse_output.h"

namespace platform {

namespace {

// One way to play: its name for the player, and how to make its device.
struct TWay {
  std::string Name;
  std::string Api;  // the settings' short name it belongs to
  std::function<std::unique_ptr<TAudioDevice>(const std::string& Device)> Make;
};

std::string RtAudioSystemName(const std::string& Api) {
  if (Api == "pulse") return "PulseAudio";
  if (Api == "alsa") return "ALSA";
  if (Api == "jack") return "JACK";
  return Api;
}

std::vector<TWay> AllWays(const std::string& SessionId) {
  std::vector<TWay> ways;
  const TJackLibrary& linked = LinkedJack();
  ways.push_back({linked.PipeWire ? "PipeWire (JACK)" : "JACK", "jack", [&linked, SessionId](const std::string& d) {
                    return std::make_unique<TJackDevice>(linked, d, SessionId);
                  }});
  if (const TJackLibrary* pipewire = PipeWireJack())
    ways.push_back({"PipeWire (JACK)", "jack", [pipewire, SessionId](const std::string& d) {
                      return std::make_unique<TJackDevice>(*pipewire, d, SessionId);
                    }});
  for (const auto& [api, display] : OutputApis()) {
    if (api == "jack") continue;
    // PipeWire's PulseAudio door through our own client; a server of
    // PulseAudio's own declines it and RtAudio's client plays.
    if (api == "pulse")
      ways.push_back({"PipeWire (PulseAudio)", "pulse", [](const std::string&) -> std::unique_ptr<TAudioDevice> {
                        return std::make_unique<TPipeWirePulseDevice>();
                      }});
    ways.push_back({RtAudioSystemName(api), api, [api = api](const std::string& d) {
                      return std::make_unique<TRtAudioDevice>(TOutputChoice{api, d});
                    }});
  }
  return ways;
}

}  // namespace

std::string TRtAudioDevice::SystemName() const { return FAudio ? RtAudioSystemName(ApiName()) : std::string(); }

TSoundOutput::TSoundOutput(TOutputChoice Choice, std::vector<std::string> Failed, std::string SessionId)
    : FChoice(std::move(Choice)), FFailed(std::move(Failed)), FSessionId(std::move(SessionId)) {}

TSoundOutput::~TSoundOutput() { Close(); }

TStatus TSoundOutput::Open(TPullProc Proc, void* User, unsigned Frames, unsigned Periods) {
  if (FDevice) return TStatus::Failure("the sound output is open already");
  FNotice.clear();
  std::vector<TWay> ways = AllWays(FSessionId);
  const bool known = std::any_of(ways.begin(), ways.end(), [&](const TWay& w) { return w.Api == FChoice.Api; });
  // The chosen system's ways first, in their order; the rest keep theirs.
  std::stable_partition(ways.begin(), ways.end(), [&](const TWay& w) { return w.Api == FChoice.Api; });
  if (!FChoice.Api.empty() && !known)
    FNotice = "The sound system \"" + FChoice.Api + "\" is not available; the default output plays instead.";

  TStatus first;
  std::string firstName;
  std::string reasons;  // every way's, for when none opens
  for (const TWay& way : ways) {
    if (std::find(FFailed.begin(), FFailed.end(), way.Name) != FFailed.end()) continue;
    // A device chosen under the default system belongs to whichever system
    // listed it; under a named system, to that system's ways alone.
    const bool chosen = FChoice.Api.empty() || way.Api == FChoice.Api;
    std::unique_ptr<TAudioDevice> device = way.Make(chosen ? FChoice.Device : std::string());
    const TStatus opened = device->Open(Proc, User, Frames, Periods);
    if (opened) {
      if (FNotice.empty()) FNotice = device->Notice();
      // A chosen system that did not open is worth a word; the default's
      // trying is not (JACK is tried first and is seldom running).
      if (!FChoice.Api.empty() && known && way.Api != FChoice.Api)
        FNotice = "The sound system \"" + firstName + "\" did not open (" + first.Reason() + "); " + way.Name +
                  " plays instead.";
      FDevice = std::move(device);
      FFrames = Frames;
      if (auto* rt = dynamic_cast<TRtAudioDevice*>(FDevice.get())) FFrames = rt->StreamFrames();
      return {};
    }
    if (firstName.empty()) {
      first = opened;
      firstName = way.Name;
    }
    reasons += (reasons.empty() ? "" : "; ") + way.Name + ": " + opened.Reason();
  }
  if (firstName.empty()) return TStatus::Failure("no sound system is left to try");
  return TStatus::Failure(reasons, first.Code());
}

void TSoundOutput::Close() {
  if (!FDevice) return;
  FDevice->Close();
  FDevice.reset();
}

TServerProbe ProbeJackOutput() {
  const TServerProbe linked = ProbeJackLibrary(LinkedJack());
  if (linked.State == TServerState::Running) return linked;
  const TJackLibrary* pipewire = PipeWireJack();
  if (!pipewire) return linked;
  const TServerProbe other = ProbeJackLibrary(*pipewire);
  // A server there that does not answer or refuses tells more than one that
  // is not there.
  if (other.State == TServerState::Running || linked.State == TServerState::Absent) return other;
  return linked;
}

bool JackOutputAvailable() { return ProbeJackOutput().State == TServerState::Running; }

}  // namespace platform
