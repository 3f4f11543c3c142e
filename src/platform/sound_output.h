#pragma once
// The sound output the program and harmoven-cli open: the player's choice of
// sound system and device, and when that does not open, the next way that
// does. The ways, in turn:
//   1. JACK through the libjack the program was started with (a JACK server,
//      or PipeWire where its libjack is the system's or `pw-jack` runs us);
//   2. PipeWire's JACK door through PipeWire's own libjack: on a PipeWire
//      desktop the lowest latency that plays, one graph period;
//   3. RtAudio's other systems, in RtAudio's order (ALSA, PulseAudio); on
//      PipeWire's PulseAudio door our own client first (pulse_output.h).
// A chosen system goes first; the others follow it in that order. Ways the
// stream found silent (opened, but never asking for sound) are left out.
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_device.h"
#include "platform/rtaudio_device.h"
#include "platform/server_probe.h"

namespace platform {

class TSoundOutput final : public TAudioDevice {
 public:
  // Failed: the SystemName()s of ways not to try again. SessionId: the
  // session manager's client id, which names the JACK client (empty on the
  // program's own: its usual name).
  explicit TSoundOutput(TOutputChoice Choice, std::vector<std::string> Failed = {}, std::string SessionId = {});
  ~TSoundOutput() override;

  TStatus Open(TPullProc Proc, void* User, unsigned Frames, unsigned Periods) override;
  void Close() override;

  uint64_t Underruns() const override { return FDevice ? FDevice->Underruns() : 0; }
  std::string Notice() const override { return FNotice; }
  std::string SystemName() const override { return FDevice ? FDevice->SystemName() : std::string(); }
  double LatencyMs() const override { return FDevice ? FDevice->LatencyMs() : 0; }

  // The period the open way pulls (as it said at open; JACK's may change).
  unsigned StreamFrames() const { return FFrames; }

 private:
  const TOutputChoice FChoice;
  const std::vector<std::string> FFailed;
  const std::string FSessionId;
  std::unique_ptr<TAudioDevice> FDevice;
  std::string FNotice;
  unsigned FFrames = 0;
};

// Whether the JACK entry of the sound systems can play: a JACK server, or
// PipeWire's JACK door, answers. The probe tells what else it found: no
// server, one that does not answer in time, one that refuses.
TServerProbe ProbeJackOutput();
bool JackOutputAvailable();

}  // namespace platform
