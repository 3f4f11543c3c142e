#include "midi/midi_control.h"

namespace midi {

TMidiControl::TMidiControl(waves::TEngine& Engine, platform::TMidiApi Api)
    : FApi(Api), FNotes(Engine), FParser(FNotes) {}

TMidiControl::~TMidiControl() {
  CloseInput();
  CloseOutput();
}

std::vector<std::string> TMidiControl::InputPorts() const { return platform::MidiInputPorts(FApi); }
std::vector<std::string> TMidiControl::OutputPorts() const { return platform::MidiOutputPorts(FApi); }

void TMidiControl::Bytes(const uint8_t* B, std::size_t N, void* Self) { static_cast<TMidiControl*>(Self)->FParser.Feed(B, N); }

bool TMidiControl::OpenInput(const std::string& Port, std::string& Error) {
  CloseInput();
  return FIn.Open(FApi, Port, &TMidiControl::Bytes, this, Error);
}

void TMidiControl::CloseInput() {
  // Closed first, so no byte arrives while the notes are let go.
  FIn.Close();
  FParser.Reset();
}

bool TMidiControl::OpenOutput(const std::string& Port, std::string& Error) {
  CloseOutput();
  if (!FOut.Open(FApi, Port, Error)) return false;
  FMpe = std::make_unique<TMpeOutput>([this](const uint8_t* B, std::size_t N) { FOut.Send(B, N); });
  return true;
}

void TMidiControl::CloseOutput() {
  FMpe.reset();  // lets go of what it still plays
  FOut.Close();
}

}  // namespace midi
