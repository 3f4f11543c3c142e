#pragma once
// JACK's client library prints its own complaints (no server running, the
// socket it could not reach) on the terminal whenever anyone asks it for a
// client, and RtAudio and RtMidi ask while they look for sound and MIDI
// systems. A missing server is an answer, not a fault: the program asks
// quietly and says what it found where a player looks.
#include <string>

namespace platform {

// Silences the JACK library's messages for the rest of the process. Cheap;
// call it before anything that may ask JACK.
void QuietJack();

// True when a JACK server answers (asked without starting one).
bool JackServerRunning();

// The name of a client opened only to ask the server something, ours alone:
// JACK keeps a client's socket under its name whichever server it talks to,
// so two processes that open clients of one name at the same moment, each
// on its own server, break each other's open.
std::string JackAskingName(const char* What);

}  // namespace platform
