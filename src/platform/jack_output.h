#pragma once
// The sound output through JACK's client library: a real JACK server, or
// PipeWire's JACK door. Our own client, not RtAudio's: RtAudio's refuses
// every cycle whose size differs from the size it saw at open, and PipeWire
// changes the graph's size whenever another client asks for less (a
// recorder, a browser), so that client went silent as soon as anyone else
// played. Here any cycle size is served, and on PipeWire the node asks for
// the period it is opened with.
//
// Two libraries can serve: the libjack the program was started with (JACK's,
// or PipeWire's where the system or `pw-jack` puts it first), and PipeWire's
// own, loaded by path, for a desktop that runs PipeWire while its libjack is
// JACK's.
#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio_device.h"
#include "platform/server_probe.h"

namespace platform {

// The calls we make, from one library. Filled once, then only read.
struct TJackLibrary {
  jack_client_t* (*ClientOpen)(const char*, jack_options_t, jack_status_t*, ...) = nullptr;
  int (*ClientClose)(jack_client_t*) = nullptr;
  jack_port_t* (*PortRegister)(jack_client_t*, const char*, const char*, unsigned long, unsigned long) = nullptr;
  int (*SetProcessCallback)(jack_client_t*, JackProcessCallback, void*) = nullptr;
  int (*SetXrunCallback)(jack_client_t*, JackXRunCallback, void*) = nullptr;
  int (*Activate)(jack_client_t*) = nullptr;
  int (*Deactivate)(jack_client_t*) = nullptr;
  void* (*PortGetBuffer)(jack_port_t*, jack_nframes_t) = nullptr;
  const char** (*GetPorts)(jack_client_t*, const char*, const char*, unsigned long) = nullptr;
  void (*Free)(void*) = nullptr;
  int (*Connect)(jack_client_t*, const char*, const char*) = nullptr;
  const char* (*PortName)(const jack_port_t*) = nullptr;
  jack_nframes_t (*GetSampleRate)(jack_client_t*) = nullptr;
  jack_nframes_t (*GetBufferSize)(jack_client_t*) = nullptr;
  int (*SetBufferSize)(jack_client_t*, jack_nframes_t) = nullptr;
  void (*PortGetLatencyRange)(jack_port_t*, jack_latency_callback_mode_t, jack_latency_range_t*) = nullptr;
  void (*SetErrorFunction)(void (*)(const char*)) = nullptr;
  void (*SetInfoFunction)(void (*)(const char*)) = nullptr;
  // The library is PipeWire's (its version says so).
  bool PipeWire = false;
};

// The libjack the program was linked with, as the loader found it.
const TJackLibrary& LinkedJack();
// PipeWire's libjack when it is installed and is not the linked one already;
// null otherwise. Loaded at the first call.
const TJackLibrary* PipeWireJack();

// What a server found through Library is (asked quietly, without starting
// one, and boundedly: ProbeJackServer).
TServerProbe ProbeJackLibrary(const TJackLibrary& Library);
// True when a server answers through Library.
bool JackAnswers(const TJackLibrary& Library);
// The JACK clients with audio inputs that the program could play into, as
// RtAudio names them (the part of the port names before ':').
std::vector<std::string> JackOutputDevices(const TJackLibrary& Library);

// The sound output's JACK client name when the program runs on its own;
// players' connections know it.
constexpr const char* JackClientName = "Harmoven Synth";

// The client name for SessionId: under a session manager the client id it
// gave, so that two of the program in one session are told apart and the
// connections it restores by name land on the right one; empty: ours.
std::string JackClientFor(const std::string& SessionId);

class TJackDevice final : public TAudioDevice {
 public:
  // Device: a client's name to connect to; empty for the first physical output.
  // SessionId: as JackClientFor.
  TJackDevice(const TJackLibrary& Library, std::string Device, const std::string& SessionId = {});
  ~TJackDevice() override;

  TStatus Open(TPullProc Proc, void* User, unsigned Frames, unsigned Periods) override;
  void Close() override;

  uint64_t Underruns() const override { return FXruns.load(std::memory_order_relaxed); }
  std::string Notice() const override { return FNotice; }
  std::string SystemName() const override;
  double LatencyMs() const override;
  // What the node asked the graph for (0: the server's own period).
  unsigned AskedFrames() const { return FAsked; }

 private:
  static int Process(jack_nframes_t Frames, void* Self) noexcept;
  static int Xrun(void* Self) noexcept;
  bool ConnectOutput();

  const TJackLibrary& FLib;
  const std::string FDevice;
  const std::string FName;
  jack_client_t* FClient = nullptr;
  jack_port_t* FPort = nullptr;
  TPullProc FProc = nullptr;
  void* FUser = nullptr;
  std::string FNotice;
  unsigned FAsked = 0;
  std::atomic<uint64_t> FXruns{0};
  std::atomic<bool> FXrunSeen{false};
  // Our samples for a cycle, converted into the port's floats; a longer
  // cycle is served in pieces.
  static constexpr unsigned ScratchFrames = 2048;
  int16_t FScratch[ScratchFrames] = {};
};

}  // namespace platform
