#include "platform/midi_port.h"

#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "platform/jack_quiet.h"

namespace platform {
namespace {

// The ALSA sequencer's device: not there, there but closed to this user,
// or open to it. Its device rather than a trial client: RtMidi prints its
// failure before anyone can ask it not to.
enum class TSequencer { Absent, Refused, There };
constexpr const char* SequencerDevice = "/dev/snd/seq";

TSequencer Sequencer(std::string* Why = nullptr) {
  if (::access(SequencerDevice, R_OK | W_OK) == 0) return TSequencer::There;
  const int error = errno;
  if (error == ENOENT || error == ENODEV || error == ENXIO || error == ENOTDIR) return TSequencer::Absent;
  if (Why) *Why = std::string(SequencerDevice) + ": " + std::strerror(error);
  return TSequencer::Refused;
}

RtMidi::Api ToRtApi(TMidiApi Api) {
  switch (Api) {
    case TMidiApi::Jack: return RtMidi::UNIX_JACK;
    case TMidiApi::Alsa: return RtMidi::LINUX_ALSA;
    default: break;
  }
  // RtMidi's own choice gives up at the first system that fails to open;
  // we want the ALSA sequencer where it opens, else JACK (a machine
  // without sound hardware, or a JACK-only set-up).
  std::vector<RtMidi::Api> compiled;
  RtMidi::getCompiledApi(compiled);
  auto has = [&](RtMidi::Api A) { return std::find(compiled.begin(), compiled.end(), A) != compiled.end(); };
  if (has(RtMidi::LINUX_ALSA)) {
    if (Sequencer() == TSequencer::There) return RtMidi::LINUX_ALSA;
    if (has(RtMidi::UNIX_JACK)) return RtMidi::UNIX_JACK;
  }
  return RtMidi::UNSPECIFIED;
}

// The client for one of our ports (Own: its name) or for asking the list.
std::string ClientName(RtMidi::Api Api, const std::string& SessionId, const char* Own) {
  if (SessionId.empty()) return MidiClientName;
  if (Api == RtMidi::LINUX_ALSA) return SessionId;
  return SessionId + "/" + Own;
}

// RtMidi says a missing JACK server on the terminal as it makes the port,
// before an error callback can be set, and waits for ever on a server that
// does not answer: the server is asked quietly, and boundedly, first. Why
// says what is not there, what did not answer and what refused.
bool Reachable(TMidiApi Wanted, RtMidi::Api Api, std::string* Why) {
  std::string why;
  if (Api == RtMidi::LINUX_ALSA) {
    switch (Sequencer(&why)) {
      case TSequencer::There: return true;
      case TSequencer::Absent: why = "there is no ALSA sequencer here (" + std::string(SequencerDevice) + " is missing)"; break;
      case TSequencer::Refused: why = "the ALSA sequencer refused this program (" + why + ")"; break;
    }
  } else if (Api == RtMidi::UNIX_JACK) {
    const TServerProbe jack = ProbeJackServer();
    if (jack.State == TServerState::Running) return true;
    if (Wanted == TMidiApi::Jack) {
      why = JackServerProblem(jack);
    } else {
      std::string sequencer;
      const bool noSequencer = Sequencer(&sequencer) == TSequencer::Absent;
      sequencer = noSequencer ? "no ALSA sequencer" : "the ALSA sequencer refused this program (" + sequencer + ")";
      why = (noSequencer && jack.State == TServerState::Absent ? "no MIDI system here ("
                                                                 : "no MIDI system could be used (") +
            sequencer + ", " + JackServerShort(jack) + ")";
    }
  } else {
    return true;
  }
  if (Why) *Why = why;
  return false;
}

// RtMidi reports through exceptions or, once an error callback is set,
// only through the callback: failures land in Failed (warnings are
// dropped), and we say them once, our way.
void Quiet(RtMidi& Port, std::string* Failed = nullptr) {
  Port.setErrorCallback(
      [](RtMidiError::Type Type, const std::string& Text, void* Sink) {
        if (!Sink || Type == RtMidiError::WARNING || Type == RtMidiError::DEBUG_WARNING) return;
        auto* failed = static_cast<std::string*>(Sink);
        if (failed->empty()) *failed = Text;
      },
      Failed);
}

template <class TPort>
std::vector<std::string> Ports(TMidiApi Api, std::string* Error, const std::string& SessionId) {
  QuietJack();
  std::vector<std::string> names;
  if (std::string why; !Reachable(Api, ToRtApi(Api), &why)) {
    if (Error) *Error = why;
    return names;
  }
  try {
    const RtMidi::Api api = ToRtApi(Api);
    TPort port(api, SessionId.empty() ? JackAskingName("list") : ClientName(api, SessionId, "list"));
    Quiet(port);
    const unsigned count = port.getPortCount();
    for (unsigned i = 0; i < count; ++i) names.push_back(port.getPortName(i));
  } catch (const std::exception& e) {
    if (Error) *Error = std::string("The MIDI system is not available: ") + e.what();
  }
  return names;
}

// The index of Port among Names: the exact name, its number, or the one
// name that contains it. -1 when none or several fit.
int FindPort(const std::vector<std::string>& Names, const std::string& Port) {
  for (std::size_t i = 0; i < Names.size(); ++i)
    if (Names[i] == Port) return static_cast<int>(i);
  char* end = nullptr;
  const long n = std::strtol(Port.c_str(), &end, 10);
  if (!Port.empty() && *end == '\0' && n >= 0 && n < static_cast<long>(Names.size())) return static_cast<int>(n);
  int found = -1;
  for (std::size_t i = 0; i < Names.size(); ++i)
    if (Names[i].find(Port) != std::string::npos) {
      if (found >= 0) return -1;
      found = static_cast<int>(i);
    }
  return found;
}

template <class TPort>
bool OpenPort(TPort& P, const std::string& Client, const std::string& Port, const char* Own, std::string& Name,
              std::string& Error) {
  if (Port.empty()) {
    P.openVirtualPort(Own);
    Name = Client + ":" + Own;
    return true;
  }
  std::vector<std::string> names;
  for (unsigned i = 0, n = P.getPortCount(); i < n; ++i) names.push_back(P.getPortName(i));
  const int index = FindPort(names, Port);
  if (index < 0) {
    Error = "There is no MIDI port \"" + Port + "\" (or more than one fits).";
    return false;
  }
  P.openPort(static_cast<unsigned>(index), Own);
  Name = names[static_cast<std::size_t>(index)];
  return true;
}

}  // namespace

std::vector<std::string> MidiInputPorts(TMidiApi Api, std::string* Error, const std::string& SessionId) {
  return Ports<RtMidiIn>(Api, Error, SessionId);
}
std::vector<std::string> MidiOutputPorts(TMidiApi Api, std::string* Error, const std::string& SessionId) {
  return Ports<RtMidiOut>(Api, Error, SessionId);
}

bool OwnMidiPort(const std::string& Port, const std::string& SessionId) {
  const std::string client = Port.substr(0, Port.find(':'));
  if (client.size() == Port.size()) return false;
  if (!SessionId.empty()) return client == SessionId || client.rfind(SessionId + "/", 0) == 0;
  if (client == MidiClientName) return true;
  // JACK numbers a second client of a name ("harmoven-synth-01"): our
  // output beside our input.
  const std::string numbered = std::string(MidiClientName) + "-";
  return client.size() > numbered.size() && client.rfind(numbered, 0) == 0 &&
         client.find_first_not_of("0123456789", numbered.size()) == std::string::npos;
}

struct TMidiIn::TImpl {
  std::string Failed;  // before Port: the error callback writes it
  std::unique_ptr<RtMidiIn> Port;
  TMidiBytes Callback = nullptr;
  void* User = nullptr;
  static void Received(double, std::vector<unsigned char>* Message, void* Self) {
    auto* impl = static_cast<TImpl*>(Self);
    if (Message && !Message->empty()) impl->Callback(Message->data(), Message->size(), impl->User);
  }
};

TMidiIn::TMidiIn() = default;
TMidiIn::~TMidiIn() { Close(); }

TStatus TMidiIn::Open(TMidiApi Api, const std::string& Port, TMidiBytes Callback, void* User,
                      const std::string& SessionId) {
  Close();
  if (!Callback) return TStatus::Failure("The MIDI input has no one to play.");
  QuietJack();
  std::string Error;
  if (std::string why; !Reachable(Api, ToRtApi(Api), &why))
    return TStatus::Failure("The MIDI input could not be opened: " + why);
  auto impl = std::make_unique<TImpl>();
  impl->Callback = Callback;
  impl->User = User;
  try {
    const RtMidi::Api api = ToRtApi(Api);
    const std::string client = ClientName(api, SessionId, "midi_in");
    impl->Port = std::make_unique<RtMidiIn>(api, client);
    Quiet(*impl->Port, &impl->Failed);
    // SysEx, clock and active sensing too: the parser knows what to skip,
    // and a SysEx must end whatever message it interrupts.
    impl->Port->ignoreTypes(false, false, false);
    impl->Port->setCallback(&TImpl::Received, impl.get());
    if (!OpenPort(*impl->Port, client, Port, "midi_in", FPortName, Error)) return TStatus::Failure(Error);
    if (!impl->Failed.empty()) throw std::runtime_error(impl->Failed);
  } catch (const std::exception& e) {
    FPortName.clear();
    return TStatus::Failure(std::string("The MIDI input could not be opened: ") + e.what());
  }
  FImpl = std::move(impl);
  return {};
}

void TMidiIn::Close() {
  if (!FImpl) return;
  try {
    FImpl->Port->cancelCallback();
    FImpl->Port->closePort();
  } catch (const std::exception&) {
  }
  FImpl.reset();
  FPortName.clear();
}

bool TMidiIn::IsOpen() const { return FImpl != nullptr; }

struct TMidiOut::TImpl {
  std::string Failed;
  std::unique_ptr<RtMidiOut> Port;
};

TMidiOut::TMidiOut() = default;
TMidiOut::~TMidiOut() { Close(); }

TStatus TMidiOut::Open(TMidiApi Api, const std::string& Port, const std::string& SessionId) {
  Close();
  QuietJack();
  std::string Error;
  if (std::string why; !Reachable(Api, ToRtApi(Api), &why))
    return TStatus::Failure("The MIDI output could not be opened: " + why);
  auto impl = std::make_unique<TImpl>();
  try {
    const RtMidi::Api api = ToRtApi(Api);
    const std::string client = ClientName(api, SessionId, "midi_out");
    impl->Port = std::make_unique<RtMidiOut>(api, client);
    Quiet(*impl->Port, &impl->Failed);
    if (!OpenPort(*impl->Port, client, Port, "midi_out", FPortName, Error)) return TStatus::Failure(Error);
    if (!impl->Failed.empty()) throw std::runtime_error(impl->Failed);
  } catch (const std::exception& e) {
    FPortName.clear();
    return TStatus::Failure(std::string("The MIDI output could not be opened: ") + e.what());
  }
  FImpl = std::move(impl);
  return {};
}

void TMidiOut::Close() {
  if (!FImpl) return;
  try {
    FImpl->Port->closePort();
  } catch (const std::exception&) {
  }
  FImpl.reset();
  FPortName.clear();
}

bool TMidiOut::IsOpen() const { return FImpl != nullptr; }

void TMidiOut::Send(const uint8_t* Bytes, std::size_t Count) {
  if (!FImpl || Count == 0) return;
  try {
    FImpl->Port->sendMessage(Bytes, Count);
  } catch (const std::exception&) {
  }
}

}  // namespace platform
