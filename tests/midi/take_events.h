#pragma once
// The operations the take tests play, the same in every process: ten ids
// turning on, moving and off, one every 480 frames (10 ms), values built
// from integers so that any build makes the same bits.
#include <bit>
#include <cstdint>

#include "midi/midi_file.h"

namespace taketest {

inline midi::TTakeEvent TakeEvent(int I) {
  midi::TTakeEvent e;
  e.Frame = static_cast<uint64_t>(I) * 480;
  e.Kind = static_cast<midi::TTakeEvent::TKind>(I % 3);  // on, move, off of one id
  e.Id = 1 + (I / 3) % 10;
  // 220..1760 Hz with the low bits busy, so every bit of the float counts.
  e.Frequency = std::bit_cast<float>(0x435C0000u + static_cast<uint32_t>(I) * 0x1357Bu % 0x1800000u);
  e.Volume = static_cast<float>(1 + I % 127) / 127.0f;
  e.Amplitude = e.Volume * 63.998046875f;
  e.Slot = 100 + I % 3000;
  e.AttackBlocks = 1 + I % 7;
  e.ReleaseBlocks = 2 + I % 11;
  return e;
}

}  // namespace taketest
