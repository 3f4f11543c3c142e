#pragma once
// Fingers on the surface in the program's own terms: each contact has an id
// that stays the same from touch-down to lift-off, a position in the main
// window's pixels and what it just did.
#include <cstdint>

namespace mainwindow {

// At most this many fingers play at once; more in one event are not read.
constexpr int MaxContacts = 10;

// Fingers from the network (the OSC input) play under ids from here up, apart
// from the touch screen's, the mouse's and MIDI's.
constexpr int32_t RemoteTouchIdBase = 0x50000000;

struct TContact {
  enum TPhase : uint8_t {
    Still,  // in the event, but not moved
    Down,   // touched the surface
    Moved,
    Up,  // lifted (or cancelled by the system)
  };
  int32_t Id = 0;
  int X = 0;
  int Y = 0;
  TPhase Phase = Still;
};

}  // namespace mainwindow
