#include "platform/jack_output.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/jack_quiet.h"

namespace platform {

namespace {

void Silent(const char*) {}

bool NamesPipeWire(const char* Version) { return Version && std::strstr(Version, "PipeWire") != nullptr; }

TJackLibrary Linked() {
  TJackLibrary l;
  l.ClientOpen = &jack_client_open;
  l.ClientClose = &jack_client_close;
  l.PortRegister = &jack_port_register;
  l.SetProcessCallback = &jack_set_process_callback;
  l.SetXrunCallback = &jack_set_xrun_callback;
  l.Activate = &jack_activate;
  l.Deactivate = &jack_deactivate;
  l.PortGetBuffer = &jack_port_get_buffer;
  l.GetPorts = &jack_get_ports;
  l.Free = &jack_free;
  l.Connect = &jack_connect;
  l.PortName = &jack_port_name;
  l.GetSampleRate = &jack_get_sample_rate;
  l.GetBufferSize = &jack_get_buffer_size;
  l.SetBufferSize = &jack_set_buffer_size;
  l.PortGetLatencyRange = &jack_port_get_latency_range;
  l.SetErrorFunction = &jack_set_error_function;
  l.SetInfoFunction = &jack_set_info_function;
  l.PipeWire = NamesPipeWire(jack_get_version_string());
  return l;
}

template <typename F>
bool Find(void* Handle, const char* Name, F& Into) {
  Into = reinterpret_cast<F>(dlsym(Handle, Name));
  return Into != nullptr;
}

// PipeWire's libjack where the distribution installs it ($LIB is the
// loader's own library folder: lib/x86_64-linux-gnu on Debian, lib64 on Fedora).
// Deep binding: its calls to its own functions must not reach JACK's
// library, which the program already has loaded under the same names.
[[maybe_unused]] bool LoadPipeWire(TJackLibrary& l) {
  void* h = nullptr;
  for (const char* path : {"/usr/$LIB/pipewire-0.3/jack/libjack.so.0", "/usr/lib/pipewire-0.3/jack/libjack.so.0",
                           "/usr/local/$LIB/pipewire-0.3/jack/libjack.so.0"}) {
    h = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (h) break;
  }
  if (!h) return false;
  const char* (*version)() = nullptr;
  const bool all = Find(h, "jack_client_open", l.ClientOpen) && Find(h, "jack_client_close", l.ClientClose) &&
                   Find(h, "jack_port_register", l.PortRegister) &&
                   Find(h, "jack_set_process_callback", l.SetProcessCallback) &&
                   Find(h, "jack_set_xrun_callback", l.SetXrunCallback) && Find(h, "jack_activate", l.Activate) && Find(h, "jack_deactivate", l.Deactivate) &&
                   Find(h, "jack_port_get_buffer", l.PortGetBuffer) && Find(h, "jack_get_ports", l.GetPorts) &&
                   Find(h, "jack_free", l.Free) && Find(h, "jack_connect", l.Connect) &&
                   Find(h, "jack_port_name", l.PortName) && Find(h, "jack_get_sample_rate", l.GetSampleRate) &&
                   Find(h, "jack_get_buffer_size", l.GetBufferSize) &&
                   Find(h, "jack_set_buffer_size", l.SetBufferSize) &&
                   Find(h, "jack_port_get_latency_range", l.PortGetLatencyRange) &&
                   Find(h, "jack_set_error_function", l.SetErrorFunction) &&
                   Find(h, "jack_set_info_function", l.SetInfoFunction) && Find(h, "jack_get_version_string", version);
  // Kept loaded for the rest of the process: its threads may still run
  // after a client closes.
  if (!all || !NamesPipeWire(version())) return false;
  l.PipeWire = true;
  return true;
}

void Quiet(const TJackLibrary& l) {
  l.SetErrorFunction(Silent);
  l.SetInfoFunction(Silent);
}

// The most a node asks the graph for: what "standard" asks, whose blocks are
// rendered ahead anyway.
constexpr unsigned MaxAskedFrames = 1024;

}  // namespace

const TJackLibrary& LinkedJack() {
  static const TJackLibrary linked = Linked();
  return linked;
}

// The sanitizers' runtimes refuse a library loaded with deep binding.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HARMOVEN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HARMOVEN_SANITIZED 1
#endif
#endif

const TJackLibrary* PipeWireJack() {
  static const TJackLibrary* const loaded = []() -> const TJackLibrary* {
#ifdef HARMOVEN_SANITIZED
    return nullptr;
#else
    if (LinkedJack().PipeWire) return nullptr;
    static TJackLibrary l;
    return LoadPipeWire(l) ? &l : nullptr;
#endif
  }();
  return loaded;
}

TServerProbe ProbeJackLibrary(const TJackLibrary& Library) {
  QuietJack();
  Quiet(Library);
  return ProbeJackServer(Library.ClientOpen, Library.ClientClose, !Library.PipeWire);
}

bool JackAnswers(const TJackLibrary& Library) { return ProbeJackLibrary(Library).State == TServerState::Running; }

std::vector<std::string> JackOutputDevices(const TJackLibrary& Library) {
  std::vector<std::string> out;
  // Asked boundedly first: the library would wait for ever on a server that
  // takes the connection and does not answer.
  if (!JackAnswers(Library)) return out;
  jack_status_t status{};
  jack_client_t* client = Library.ClientOpen(JackProbeClientName().c_str(), JackNoStartServer, &status);
  if (!client) return out;
  if (const char** ports = Library.GetPorts(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput)) {
    for (int i = 0; ports[i]; ++i) {
      const std::string name = ports[i];
      const std::string owner = name.substr(0, name.find(':'));
      if (std::find(out.begin(), out.end(), owner) == out.end()) out.push_back(owner);
    }
    Library.Free(ports);
  }
  Library.ClientClose(client);
  return out;
}

std::string JackClientFor(const std::string& SessionId) { return SessionId.empty() ? JackClientName : SessionId; }

TJackDevice::TJackDevice(const TJackLibrary& Library, std::string Device, const std::string& SessionId)
    : FLib(Library), FDevice(std::move(Device)), FName(JackClientFor(SessionId)) {}

TJackDevice::~TJackDevice() { Close(); }

std::string TJackDevice::SystemName() const { return FLib.PipeWire ? "PipeWire (JACK)" : "JACK"; }

TStatus TJackDevice::Open(TPullProc Proc, void* User, unsigned Frames, unsigned Periods) {
  if (FClient) return TStatus::Failure("the sound output is open already");
  if (!Proc) return TStatus::Failure("no one to fill the sound output");
  QuietJack();
  Quiet(FLib);
  FNotice.clear();
  FProc = Proc;
  FUser = User;
  FXrunSeen.store(false);
  // The server asked boundedly first: a stopped or swamped one takes the
  // connection and the library then waits for ever. What it found is said
  // as it is: not there, not answering in time, or refusing.
  const TServerProbe server = ProbeJackLibrary(FLib);
  if (server.State != TServerState::Running)
    return TStatus::Failure(FLib.PipeWire && server.State == TServerState::Absent
                                ? "PipeWire does not answer through its JACK library"
                                : JackServerProblem(server));
  jack_status_t status{};
  FClient = FLib.ClientOpen(FName.c_str(), JackNoStartServer, &status);
  if (!FClient) {
    // It answered a moment ago: what it is now, or that it would not take
    // this client.
    const std::string now = JackServerProblem(ProbeJackLibrary(FLib));
    return TStatus::Failure(FLib.PipeWire ? "PipeWire does not answer through its JACK library"
                            : now.empty() ? "the JACK server refused the program's client"
                                          : now);
  }
  const jack_nframes_t rate = FLib.GetSampleRate(FClient);
  if (rate != static_cast<jack_nframes_t>(AudioSampleRate)) {
    Close();
    return TStatus::Failure("the JACK server runs at " + std::to_string(rate) + " Hz; the program plays at " +
                            std::to_string(AudioSampleRate) + " Hz");
  }
  FPort = FLib.PortRegister(FClient, "outport 0", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  if (!FPort) {
    Close();
    return TStatus::Failure("JACK refused the program's output port");
  }
  FLib.SetProcessCallback(FClient, &TJackDevice::Process, this);
  FLib.SetXrunCallback(FClient, &TJackDevice::Xrun, this);
  // PipeWire takes this as the node's wish for the graph's period: without
  // it a JACK node asks for 1024 frames. A JACK server's period belongs to
  // all its clients and stays as its owner set it.
  FAsked = 0;
  if (FLib.PipeWire) {
    FAsked = Periods > 3 ? MaxAskedFrames : std::min(Frames, MaxAskedFrames);
    FLib.SetBufferSize(FClient, FAsked);
  }
  if (FLib.Activate(FClient) != 0) {
    Close();
    return TStatus::Failure("JACK did not start the program's client");
  }
  if (!ConnectOutput()) {
    Close();
    return TStatus::Failure("JACK has no output to play into");
  }
  return {};
}

// Our mono port into the chosen client's first input, or the first physical one.
bool TJackDevice::ConnectOutput() {
  const char** ports = nullptr;
  if (!FDevice.empty()) {
    if (const char** all = FLib.GetPorts(FClient, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput)) {
      for (int i = 0; all[i]; ++i) {
        const std::string name = all[i];
        if (name.substr(0, name.find(':')) == FDevice) {
          const bool ok = FLib.Connect(FClient, FLib.PortName(FPort), all[i]) == 0;
          FLib.Free(all);
          return ok;
        }
      }
      FLib.Free(all);
    }
    FNotice = "The sound device \"" + FDevice + "\" is gone; the default output plays instead.";
  }
  ports = FLib.GetPorts(FClient, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
  if (!ports) return false;
  const bool ok = ports[0] && FLib.Connect(FClient, FLib.PortName(FPort), ports[0]) == 0;
  FLib.Free(ports);
  return ok;
}

int TJackDevice::Process(jack_nframes_t Frames, void* Self) noexcept {
  auto* d = static_cast<TJackDevice*>(Self);
  auto* out = static_cast<float*>(d->FLib.PortGetBuffer(d->FPort, Frames));
  bool underflow = d->FXrunSeen.exchange(false, std::memory_order_relaxed);
  unsigned done = 0;
  while (done < Frames) {
    const unsigned n = std::min<unsigned>(Frames - done, ScratchFrames);
    d->FProc(d->FScratch, n, underflow, d->FUser);
    underflow = false;
    for (unsigned i = 0; i < n; ++i) out[done + i] = static_cast<float>(d->FScratch[i]) * (1.0f / 32768.0f);
    done += n;
  }
  return 0;
}

int TJackDevice::Xrun(void* Self) noexcept {
  auto* d = static_cast<TJackDevice*>(Self);
  d->FXruns.fetch_add(1, std::memory_order_relaxed);
  d->FXrunSeen.store(true, std::memory_order_relaxed);
  return 0;
}

void TJackDevice::Close() {
  if (!FClient) return;
  FLib.Deactivate(FClient);
  FLib.ClientClose(FClient);
  FClient = nullptr;
  FPort = nullptr;
}

double TJackDevice::LatencyMs() const {
  if (!FClient || !FPort) return 0;
  jack_latency_range_t range{};
  FLib.PortGetLatencyRange(FPort, JackPlaybackLatency, &range);
  const double frames = static_cast<double>(FLib.GetBufferSize(FClient)) + range.max;
  return frames * 1000.0 / AudioSampleRate;
}

}  // namespace platform
