#pragma once
// JACK's client library prints its own complaints (no server running, the
// socket it could not reach) on the terminal whenever anyone asks it for a
// client, and RtAudio and RtMidi ask while they look for sound and MIDI
// systems. A missing server is an answer, not a fault: the program asks
// quietly and says what it found where a player looks.
//
// Asking is bounded: a JACK server that is stopped or swamped takes a
// client's connection and then never answers, and the library would wait
// for it for ever. What the question found tells a server that is not there
// from one that does not answer in time and from one that refuses.
#include <string>

namespace platform {

// Silences the JACK library's messages for the rest of the process. Cheap;
// call it before anything that may ask JACK.
void QuietJack();

// What asking for the JACK server found.
enum class TJackServer {
  Running,  // it took a client
  Absent,   // no server to connect to (none started, or one that ended)
  Slow,     // it is there but did not answer in time (stopped, or swamped)
  Refused,  // it is there but would not take the client
};

struct TJackProbe {
  TJackServer Server = TJackServer::Absent;
  std::string Reason;   // for Refused: why, as words a player can read
  double Waited = 0.0;  // for Slow: the seconds it was given
};

// How long a question to the JACK server waits for its answer.
constexpr double JackAnswerSeconds = 5.0;

// Asks the server this process's JACK clients would use (JACK_DEFAULT_SERVER,
// else "default") for a client, without starting a server, waiting at most
// Seconds. A question left unanswered goes on on its own thread and lets go
// of its client whenever the server does answer.
TJackProbe ProbeJackServer(double Seconds = JackAnswerSeconds);

// True when a JACK server answers.
inline bool JackServerRunning() { return ProbeJackServer().Server == TJackServer::Running; }

// What the probe found, as the end of a sentence: "no JACK server is
// running", "the JACK server did not answer within 5 s (it is busy or
// stopped)", "the JACK server refused the connection (...)"; empty when it
// runs.
std::string JackServerProblem(const TJackProbe& Probe);

// The JACK part of a sentence that lists the MIDI systems that are not there:
// "no JACK server running", "the JACK server did not answer within 5 s",
// "the JACK server refused the connection (...)".
std::string JackServerShort(const TJackProbe& Probe);

}  // namespace platform
