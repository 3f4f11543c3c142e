#pragma once
// MIDI ports through RtMidi: the only code that calls it. An input hands
// the bytes it receives to a callback on RtMidi's own thread; an output sends
// whole messages. Errors come back as a sentence for the player.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"

namespace platform {

// Default: the ALSA sequencer where it opens, else JACK (elsewhere the
// system's own MIDI).
enum class TMidiApi { Default, Jack, Alsa };

// The client name other programs see (JACK: the ports' prefix) when the
// program runs on its own; players' connections know it.
constexpr const char* MidiClientName = "harmoven-synth";

// Under a session manager (SessionId: the client id it gave; empty on the
// program's own) the MIDI clients are named by the id, so that two of the
// program in one session are told apart and the connections the manager
// restores by name land on the right one. The ALSA sequencer's clients take
// the id itself; JACK's, one client a port, each a name of its own, take the
// id, "/" and the port's name ("ID/midi_in"), as the session protocol asks
// of a program with several JACK clients.

// The ports there are to connect to; empty with Error set when the system's
// MIDI is not there. Asking never prints on the terminal (a missing JACK
// server is an answer, not a fault).
std::vector<std::string> MidiInputPorts(TMidiApi Api, std::string* Error = nullptr, const std::string& SessionId = {});
std::vector<std::string> MidiOutputPorts(TMidiApi Api, std::string* Error = nullptr, const std::string& SessionId = {});

// Whether a listed port (as MidiInputPorts names it) is one of the
// program's own under SessionId, which no one chooses to play from or to.
bool OwnMidiPort(const std::string& Port, const std::string& SessionId = {});

// Called on RtMidi's thread with each message (or part) as it arrived.
using TMidiBytes = void (*)(const uint8_t* Bytes, std::size_t Count, void* User);

class TMidiIn {
 public:
  TMidiIn();
  ~TMidiIn();
  TMidiIn(const TMidiIn&) = delete;
  TMidiIn& operator=(const TMidiIn&) = delete;
  // Port: a name from MidiInputPorts (exactly, or a part of one, or its
  // number); empty makes a port of our own, "midi_in", for others to connect
  // to. On failure the reason. Bytes go to Callback from the moment it
  // returns until Close. SessionId names the client (above).
  TStatus Open(TMidiApi Api, const std::string& Port, TMidiBytes Callback, void* User,
               const std::string& SessionId = {});
  void Close();
  bool IsOpen() const;
  const std::string& PortName() const { return FPortName; }

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  std::string FPortName;
};

class TMidiOut {
 public:
  TMidiOut();
  ~TMidiOut();
  TMidiOut(const TMidiOut&) = delete;
  TMidiOut& operator=(const TMidiOut&) = delete;
  // As TMidiIn::Open; empty makes our own "midi_out".
  TStatus Open(TMidiApi Api, const std::string& Port, const std::string& SessionId = {});
  void Close();
  bool IsOpen() const;
  // One whole message; dropped when the port is closed or refuses it.
  void Send(const uint8_t* Bytes, std::size_t Count);
  const std::string& PortName() const { return FPortName; }

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  std::string FPortName;
};

}  // namespace platform
