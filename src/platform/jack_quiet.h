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
#include <jack/types.h>

#include <string>

#include "platform/server_probe.h"

namespace platform {

// Silences the JACK library's messages for the rest of the process. Cheap;
// call it before anything that may ask JACK.
void QuietJack();

// Asks the server this process's JACK clients would use (JACK_DEFAULT_SERVER,
// else "default") for a client, without starting a server, waiting at most
// Seconds. A question left unanswered goes on on its own thread and lets go
// of its client whenever the server does answer.
TServerProbe ProbeJackServer(double Seconds = ServerAnswerSeconds);

// The same through another JACK library's client calls (PipeWire's, loaded
// by path). Jack2Socket: the library is JACK 2's, whose server's socket may
// then be looked at to tell a server that is not there from one that keeps
// the program out.
using TJackClientOpen = jack_client_t* (*)(const char*, jack_options_t, jack_status_t*, ...);
using TJackClientClose = int (*)(jack_client_t*);
TServerProbe ProbeJackServer(TJackClientOpen Open, TJackClientClose Close, bool Jack2Socket,
                             double Seconds = ServerAnswerSeconds);

// A name for a probe's or a listing's client of this process's own: JACK
// names a client's socket after the client alone, so two programs asking two
// servers at once must not share one.
std::string JackProbeClientName();

// True when a JACK server answers.
inline bool JackServerRunning() { return ProbeJackServer().State == TServerState::Running; }

// What the probe found, as the end of a sentence: "no JACK server is
// running", "the JACK server did not answer within 5 s (it is busy or
// stopped)", "the JACK server refused the connection (...)"; empty when it
// runs.
std::string JackServerProblem(const TServerProbe& Probe);

// The JACK part of a sentence that lists the MIDI systems that are not there:
// "no JACK server running", "the JACK server did not answer within 5 s",
// "the JACK server refused the connection (...)".
std::string JackServerShort(const TServerProbe& Probe);

// The name of a client opened only to ask the server something, ours alone:
// JACK keeps a client's socket under its name whichever server it talks to,
// so two processes that open clients of one name at the same moment, each
// on its own server, break each other's open.
std::string JackAskingName(const char* What);

}  // namespace platform
