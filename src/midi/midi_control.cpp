/*
 * Carries the input port's bytes through a static callback to the parser, which plays the note
 * sink, and the echoed notes through an MPE output to the output port.
 */
#include "midi/midi_control.h"

#include <utility>

namespace midi {

TMidiControl::TMidiControl(TNoteSink& Notes, platform::TMidiApi Api, std::string SessionId)
    : FApi(Api), FSessionId(std::move(SessionId)), FParser(Notes) {}

TMidiControl::~TMidiControl() {
  CloseInput();
  CloseOutput();
}

std::vector<std::string> TMidiControl::InputPorts(std::string* Error) const {
  return platform::MidiInputPorts(FApi, Error, FSessionId);
}
std::vector<std::string> TMidiControl::OutputPorts(std::string* Error) const {
  return platform::MidiOutputPorts(FApi, Error, FSessionId);
}

// Self is the object OpenInput registered, so it must stay at one address while the input is open.
void TMidiControl::Bytes(const uint8_t* B, std::size_t N, void* Self) { static_cast<TMidiControl*>(Self)->FParser.Feed(B, N); }

platform::TStatus TMidiControl::OpenInput(const std::string& Port) {
  CloseInput();
  return FIn.Open(FApi, Port, &TMidiControl::Bytes, this, FSessionId);
}

void TMidiControl::CloseInput() {
  // Closed first, so no byte arrives while the notes are let go.
  FIn.Close();
  FParser.Reset();
}

platform::TStatus TMidiControl::OpenOutput(const std::string& Port) {
  CloseOutput();
  if (platform::TStatus opened = FOut.Open(FApi, Port, FSessionId); !opened) return opened;
  // Made only once the port is open, as making it already sends the MPE configuration; after a
  // failed open Echo stays null.
  FMpe = std::make_unique<TMpeOutput>([this](const uint8_t* B, std::size_t N) { FOut.Send(B, N); });
  return {};
}

// The releases leave through FOut, so the port must close last.
void TMidiControl::CloseOutput() {
  FMpe.reset();  // lets go of what it still plays
  FOut.Close();
}

}  // namespace midi
