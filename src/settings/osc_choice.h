#pragma once
// The player's OSC choice: whether the program listens for OSC and where,
// and where it sends the notes it plays. The program owns one; the settings
// window shows and sets it on the user-interface thread.
#include <string>

namespace settings {

struct TOscChoice {
  int Port = 0;          // the UDP port listened on, 1..65535; 0: not listening
  bool Network = false;  // on the local network too, not this computer only
  std::string Target;    // "HOST:PORT" the notes go to; empty: nowhere
  bool operator==(const TOscChoice&) const = default;
};

}  // namespace settings
