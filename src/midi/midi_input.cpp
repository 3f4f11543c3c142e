#include "midi/midi_input.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace midi {

float KeyFrequency(double Key) { return static_cast<float>(440.0 * std::exp2((Key - 69.0) / 12.0)); }

float VelocityVolume(int Velocity) {
  const float v = static_cast<float>(std::clamp(Velocity, 0, 127)) / 127.0f;
  return v * v;
}

TMidiInput::TMidiInput(TNoteSink& Sink) : FSink(Sink) {
  for (int key = 0; key < 128; ++key) FKeyPitches[key].store(key, std::memory_order_relaxed);
}

void TMidiInput::SetKeyPitches(const TKeyPitches& Pitches) {
  for (int key = 0; key < 128; ++key) FKeyPitches[key].store(Pitches[key], std::memory_order_relaxed);
}

void TMidiInput::Feed(const uint8_t* Bytes, std::size_t Count) {
  for (std::size_t i = 0; i < Count; ++i) Feed(Bytes[i]);
}

// Data bytes each channel message takes, by its high nibble 0x8..0xE.
static int DataLength(uint8_t Status) {
  switch (Status & 0xF0) {
    case 0xC0:
    case 0xD0: return 1;
    default: return 2;
  }
}

void TMidiInput::Feed(uint8_t Byte) {
  if (Byte >= 0xF8) {
    // Real-time: may come between any two bytes and changes no state,
    // except a system reset.
    if (Byte == 0xFF) {
      Reset();
      FStatus = 0;
      FHave = 0;
      FInSysEx = false;
    }
    return;
  }
  if (Byte & 0x80) {
    FInSysEx = false;
    FHave = 0;
    if (Byte < 0xF0) {
      FStatus = Byte;
    } else {
      // System common ends running status; their data are not ours.
      FStatus = 0;
      FInSysEx = Byte == 0xF0;
    }
    return;
  }
  // A data byte: inside a SysEx, or after a system common, or without any
  // status since the stream began, it has nothing to belong to.
  if (FInSysEx || FStatus == 0) return;
  FData[FHave++] = Byte;
  if (FHave == DataLength(FStatus)) {
    Message();
    FHave = 0;  // running status: the next data byte starts the same kind again
  }
}

void TMidiInput::Message() {
  const int ch = FStatus & 0x0F;
  const int a = FData[0], b = FData[1];
  TChannel& c = FChannels[ch];
  // A held data entry waits only for the selection that follows it at once.
  if ((FStatus & 0xF0) != 0xB0 || (a != 100 && a != 101 && a != 6)) c.PendingData = -1;
  switch (FStatus & 0xF0) {
    case 0x80: NoteOff(ch, a); break;
    case 0x90:
      if (b == 0) NoteOff(ch, a);
      else NoteOn(ch, a, b);
      break;
    case 0xA0: {
      TNote& n = c.Notes[a];
      if (!n.Sounding) break;
      n.Pressure = static_cast<int16_t>(b);
      MoveNote(ch, a);
      break;
    }
    case 0xB0: Control(ch, a, b); break;
    case 0xC0: FProgram.store(a, std::memory_order_release); break;
    case 0xD0:
      c.Pressure = static_cast<int16_t>(a);
      MoveChannel(ch);
      break;
    case 0xE0:
      c.Bend = a | (b << 7);
      if (FMpeMembers > 0 && ch == 0) {
        // The manager's bend moves the whole zone.
        for (int m = 0; m <= FMpeMembers; ++m) MoveChannel(m);
      } else {
        MoveChannel(ch);
      }
      break;
  }
}

void TMidiInput::Control(int Ch, int Number, int Value) {
  TChannel& c = FChannels[Ch];
  const bool zoneWide = FMpeMembers > 0 && Ch == 0;
  auto forZone = [&](auto&& Do) {
    if (zoneWide) {
      for (int m = 0; m <= FMpeMembers; ++m) Do(m);
    } else {
      Do(Ch);
    }
  };
  switch (Number) {
    case 64: {
      const bool down = Value >= 64;
      if (c.Sustain == down) break;
      c.Sustain = down;
      if (!down) {
        // The pedal lifts: let go of what it held, unless the zone's other
        // pedal still holds it.
        forZone([&](int m) {
          for (int key = 0; key < 128; ++key) {
            TNote& n = FChannels[m].Notes[key];
            if (n.Sounding && n.Sustained && !SustainHeld(m)) Release(m, key);
          }
        });
      }
      break;
    }
    case 101:
    case 100: {
      (Number == 101 ? c.RpnMsb : c.RpnLsb) = Value;
      c.Nrpn = false;
      // The selection a collapsed set sends after its data entry.
      if (c.PendingData >= 0 && c.RpnMsb != 127 && c.RpnLsb != 127) {
        const int held = c.PendingData;
        c.PendingData = -1;
        DataEntry(Ch, held);
      }
      break;
    }
    case 99:
    case 98:
      // An NRPN deselects the RPN, so its data entry is not taken for one.
      c.RpnMsb = c.RpnLsb = 127;
      c.Nrpn = true;
      c.PendingData = -1;
      break;
    case 6:
      if (c.RpnMsb != 127 && c.RpnLsb != 127) {
        DataEntry(Ch, Value);
      } else if (!c.Nrpn) {
        c.PendingData = static_cast<int16_t>(Value);
      }
      break;
    case 121:
      // Reset all controllers: bend, pressure and pedal back to rest.
      forZone([&](int m) {
        TChannel& r = FChannels[m];
        r.Bend = 8192;
        r.Pressure = -1;
        for (TNote& n : r.Notes) n.Pressure = -1;
        r.RpnMsb = r.RpnLsb = 127;
        r.Nrpn = false;
        r.PendingData = -1;
        if (r.Sustain) {
          r.Sustain = false;
          for (int key = 0; key < 128; ++key)
            if (r.Notes[key].Sounding && r.Notes[key].Sustained && !SustainHeld(m)) Release(m, key);
        }
        MoveChannel(m);
      });
      break;
    case 120:
    case 123:
    case 124:
    case 125:
    case 126:
    case 127:
      // All sound off, all notes off and the mode changes: nothing of the
      // channel keeps sounding, held by the pedal or not.
      forZone([&](int m) { ReleaseChannel(m); });
      break;
    default:
      break;  // CC 74 (timbre) and the rest: no use yet
  }
}

void TMidiInput::DataEntry(int Ch, int Value) {
  TChannel& c = FChannels[Ch];
  if (c.RpnMsb == 0 && c.RpnLsb == 0) {
    c.BendRange = static_cast<float>(Value);
    MoveChannel(Ch);
  } else if (c.RpnMsb == 0 && c.RpnLsb == 6 && Ch == 0) {
    SetMpeMembers(Value);
  }
}

void TMidiInput::SetMpeMembers(int Members) {
  Members = std::clamp(Members, 0, 15);
  if (Members == FMpeMembers) return;
  // A new layout changes what every channel means: nothing of the old one
  // keeps sounding, and the bend ranges start at the layout's defaults.
  for (int ch = 0; ch < 16; ++ch) ReleaseChannel(ch);
  FMpeMembers = Members;
  for (int ch = 0; ch < 16; ++ch) {
    FChannels[ch].BendRange = IsMember(ch) ? 48.0f : FBendRange;
    FChannels[ch].Bend = 8192;
    FChannels[ch].Pressure = -1;
  }
}

void TMidiInput::SetBendRange(float Semitones) {
  FBendRange = Semitones;
  for (int ch = 0; ch < 16; ++ch) {
    if (IsMember(ch)) continue;
    FChannels[ch].BendRange = Semitones;
    MoveChannel(ch);
  }
}

bool TMidiInput::SustainHeld(int Ch) const {
  if (FChannels[Ch].Sustain) return true;
  return IsMember(Ch) && FChannels[0].Sustain;
}

void TMidiInput::NoteOn(int Ch, int Key, int Velocity) {
  const double pitch = FKeyPitches[Key].load(std::memory_order_relaxed);
  if (std::isnan(pitch)) return;  // a key the tuning leaves silent
  TNote& n = FChannels[Ch].Notes[Key];
  // The same key again before its off (or held by the pedal): the old
  // sound ends so that the id names one voice only.
  if (n.Sounding) Release(Ch, Key);
  n.Sounding = true;
  n.Sustained = false;
  n.Velocity = static_cast<uint8_t>(Velocity);
  n.Pressure = -1;
  n.Pitch = pitch;
  n.SentFrequency = Frequency(Ch, Key);
  n.SentVolume = Volume(Ch, Key);
  FSink.NoteOn(MidiNoteId(Ch, Key), n.SentFrequency, n.SentVolume);
  FStruckHz.store(n.SentFrequency, std::memory_order_relaxed);
  FStruckVolume.store(n.SentVolume, std::memory_order_relaxed);
  FStruckCount.fetch_add(1, std::memory_order_release);
}

TMidiInput::TStruck TMidiInput::LastStruck() const {
  TStruck s;
  s.Count = FStruckCount.load(std::memory_order_acquire);
  s.Frequency = FStruckHz.load(std::memory_order_relaxed);
  s.Volume = FStruckVolume.load(std::memory_order_relaxed);
  return s;
}

void TMidiInput::NoteOff(int Ch, int Key) {
  TNote& n = FChannels[Ch].Notes[Key];
  if (!n.Sounding) return;  // never started, or already let go
  if (SustainHeld(Ch)) {
    n.Sustained = true;
    return;
  }
  Release(Ch, Key);
}

void TMidiInput::Release(int Ch, int Key) {
  TNote& n = FChannels[Ch].Notes[Key];
  n.Sounding = false;
  n.Sustained = false;
  FSink.NoteOff(MidiNoteId(Ch, Key));
  // An MPE finger's pressure belongs to its note; the next note on this
  // channel starts from its velocity unless new pressure comes first.
  if (IsMember(Ch)) {
    TChannel& c = FChannels[Ch];
    if (std::none_of(std::begin(c.Notes), std::end(c.Notes), [](const TNote& t) { return t.Sounding; }))
      c.Pressure = -1;
  }
}

void TMidiInput::ReleaseChannel(int Ch) {
  TChannel& c = FChannels[Ch];
  for (int key = 0; key < 128; ++key)
    if (c.Notes[key].Sounding) Release(Ch, key);
}

void TMidiInput::Reset() {
  for (int ch = 0; ch < 16; ++ch) {
    ReleaseChannel(ch);
    TChannel& c = FChannels[ch];
    c.Bend = 8192;
    c.Pressure = -1;
    c.Sustain = false;
    c.RpnMsb = c.RpnLsb = 127;
    c.Nrpn = false;
    c.PendingData = -1;
  }
}

void TMidiInput::MoveChannel(int Ch) {
  for (int key = 0; key < 128; ++key)
    if (FChannels[Ch].Notes[key].Sounding) MoveNote(Ch, key);
}

void TMidiInput::MoveNote(int Ch, int Key) {
  TNote& n = FChannels[Ch].Notes[Key];
  const float f = Frequency(Ch, Key), v = Volume(Ch, Key);
  if (f == n.SentFrequency && v == n.SentVolume) return;
  n.SentFrequency = f;
  n.SentVolume = v;
  FSink.NoteMove(MidiNoteId(Ch, Key), f, v);
}

float TMidiInput::BendSemitones(int Ch) const {
  const TChannel& c = FChannels[Ch];
  const double offset = c.Bend - 8192;
  double semis = offset / (offset < 0 ? 8192.0 : 8191.0) * c.BendRange;
  if (IsMember(Ch)) {
    const TChannel& m = FChannels[0];
    const double mo = m.Bend - 8192;
    semis += mo / (mo < 0 ? 8192.0 : 8191.0) * m.BendRange;
  }
  return static_cast<float>(semis);
}

float TMidiInput::Frequency(int Ch, int Key) const {
  return KeyFrequency(FChannels[Ch].Notes[Key].Pitch + static_cast<double>(BendSemitones(Ch)));
}

// Pressure: on an MPE member channel the finger's pressure is its loudness
// (through the velocity curve) once the controller sends any; elsewhere a
// keyboard's aftertouch swells the note from its velocity up to twice as
// loud (at most the top of the surface), and back when the key eases.
float TMidiInput::Volume(int Ch, int Key) const {
  const TChannel& c = FChannels[Ch];
  const TNote& n = c.Notes[Key];
  const float v = VelocityVolume(n.Velocity);
  const int p = n.Pressure >= 0 ? n.Pressure : c.Pressure;
  if (p < 0) return v;
  if (IsMember(Ch)) return VelocityVolume(p);
  return std::min(1.0f, v * (1.0f + static_cast<float>(p) / 127.0f));
}

int TMidiInput::SoundingNotes() const {
  int count = 0;
  for (const TChannel& c : FChannels)
    for (const TNote& n : c.Notes) count += n.Sounding;
  return count;
}

}  // namespace midi
