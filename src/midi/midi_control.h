#pragma once
// The program's MIDI: one input port that plays a note sink (the engine), and
// one optional output port that repeats the surface's and the webcam's notes
// as MPE. Opened and closed on the user-interface thread; the input's bytes
// are handled on the MIDI system's thread, which only queues note operations.
#include <memory>
#include <string>
#include <vector>

#include "midi/midi_input.h"
#include "midi/mpe_output.h"
#include "engine/note_sink.h"
#include "platform/midi_port.h"
#include "platform/status.h"

namespace midi {

class TMidiControl {
 public:
  // SessionId: the session manager's client id, which names the ports'
  // clients (platform/midi_port.h); empty on the program's own.
  explicit TMidiControl(TNoteSink& Notes, platform::TMidiApi Api = platform::TMidiApi::Default,
                        std::string SessionId = {});
  ~TMidiControl();

  // The ports there are; empty with Error set when no MIDI system answers.
  std::vector<std::string> InputPorts(std::string* Error = nullptr) const;
  std::vector<std::string> OutputPorts(std::string* Error = nullptr) const;
  // Whether a listed port is one of ours (not offered to play from or to).
  bool OwnPort(const std::string& Port) const { return platform::OwnMidiPort(Port, FSessionId); }

  // Plays from Port (a name InputPorts gave); the previous input's notes
  // are let go first. On failure the reason, and then no input is open.
  platform::TStatus OpenInput(const std::string& Port);
  void CloseInput();
  bool InputOpen() const { return FIn.IsOpen(); }

  // The input's parser, for what the window shows and does of it (program
  // changes, the last note).
  TMidiInput& Parser() { return FParser; }

  // What the input's keys play (TMidiInput::SetKeyPitches); any thread.
  void SetKeyPitches(const TMidiInput::TKeyPitches& Pitches) { FParser.SetKeyPitches(Pitches); }

  // Sends the surface's notes to Port; as OpenInput.
  platform::TStatus OpenOutput(const std::string& Port);
  void CloseOutput();
  // Where the surface's and the webcam's notes are repeated; null while no
  // output is open.
  TNoteSink* Echo() { return FMpe.get(); }

 private:
  static void Bytes(const uint8_t* B, std::size_t N, void* Self);
  platform::TMidiApi FApi;
  const std::string FSessionId;
  TMidiInput FParser;
  platform::TMidiIn FIn;
  platform::TMidiOut FOut;
  std::unique_ptr<TMpeOutput> FMpe;
};

}  // namespace midi
