#pragma once
// The program's MIDI: one input port played through the engine, and one
// optional output port that repeats the surface's and the webcam's notes as
// MPE. Opened and closed on the user-interface thread; the input's bytes are
// handled on the MIDI system's thread, which only queues note operations.
#include <memory>
#include <string>
#include <vector>

#include "midi/midi_input.h"
#include "midi/mpe_output.h"
#include "midi/note_sink.h"
#include "platform/midi_port.h"

namespace midi {

class TMidiControl {
 public:
  explicit TMidiControl(waves::TEngine& Engine, platform::TMidiApi Api = platform::TMidiApi::Default);
  ~TMidiControl();

  std::vector<std::string> InputPorts() const;
  std::vector<std::string> OutputPorts() const;

  // Plays from Port (a name InputPorts gave); the previous input's notes
  // are let go first. False with Error set when it cannot be opened, and
  // then no input is open.
  bool OpenInput(const std::string& Port, std::string& Error);
  void CloseInput();
  bool InputOpen() const { return FIn.IsOpen(); }

  // What the input's keys play (TMidiInput::SetKeyPitches); any thread.
  void SetKeyPitches(const TMidiInput::TKeyPitches& Pitches) { FParser.SetKeyPitches(Pitches); }

  // Sends the surface's notes to Port; as OpenInput.
  bool OpenOutput(const std::string& Port, std::string& Error);
  void CloseOutput();
  // Where the surface's and the webcam's notes are repeated; null while no
  // output is open.
  TNoteSink* Echo() { return FMpe.get(); }

 private:
  static void Bytes(const uint8_t* B, std::size_t N, void* Self);
  platform::TMidiApi FApi;
  TEngineNotes FNotes;
  TMidiInput FParser;
  platform::TMidiIn FIn;
  platform::TMidiOut FOut;
  std::unique_ptr<TMpeOutput> FMpe;
};

}  // namespace midi
