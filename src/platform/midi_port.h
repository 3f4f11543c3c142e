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

// The client name other programs see (JACK: the ports' prefix).
constexpr const char* MidiClientName = "harmoven-synth";

// The ports there are to connect to; empty with Error set when the system's
// MIDI is not there. Asking never prints on the terminal (a missing JACK
// server is an answer, not a fault).
std::vector<std::string> MidiInputPorts(TMidiApi Api, std::string* Error = nullptr);
std::vector<std::string> MidiOutputPorts(TMidiApi Api, std::string* Error = nullptr);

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
  // returns until Close.
  TStatus Open(TMidiApi Api, const std::string& Port, TMidiBytes Callback, void* User);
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
  TStatus Open(TMidiApi Api, const std::string& Port);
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
