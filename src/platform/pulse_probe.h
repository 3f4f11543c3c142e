#pragma once
// The PulseAudio server (or PipeWire's, which speaks its protocol), asked
// before RtAudio asks it: a server that is stopped or swamped takes the
// connection and RtAudio then waits half a minute before it tells of a system
// without devices. The question here is bounded and tells a server that is
// not there from one that does not answer in time and from one that refuses.
#include <string>

#include "platform/server_probe.h"

namespace platform {

// Connects to the server the program's sound would go to (PULSE_SERVER, the
// client configuration, else the user's own), without starting one, waiting
// at most Seconds for it to take the program.
TServerProbe ProbePulseServer(double Seconds = ServerAnswerSeconds);

// What the probe found, as the end of a sentence: "no PulseAudio server is
// running", "the PulseAudio server did not answer within 5 s (it is busy or
// stopped)", "the PulseAudio server refused the connection (...)"; empty when
// it runs.
std::string PulseServerProblem(const TServerProbe& Probe);

}  // namespace platform
