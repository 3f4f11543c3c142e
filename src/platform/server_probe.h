#pragma once
// What asking a sound or MIDI server whether it is there found: a server that
// is not there, one that does not answer in time and one that refuses are
// different answers, and what the program says names which.
#include <string>

namespace platform {

enum class TServerState {
  Running,  // it took a client
  Absent,   // nothing to connect to (none started, or one that ended)
  Slow,     // it is there but did not answer in time (stopped, or swamped)
  Refused,  // it is there but would not take the client
};

struct TServerProbe {
  TServerState State = TServerState::Absent;
  std::string Reason;   // for Refused: why, as words a player can read
  double Waited = 0.0;  // for Slow: the seconds it was given
};

// How long a question to a server waits for its answer.
constexpr double ServerAnswerSeconds = 5.0;

}  // namespace platform
