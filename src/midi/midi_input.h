#pragma once
// A MIDI byte stream turned into note operations. Plain C++, no I/O: the
// platform's MIDI port feeds bytes in, a TNoteSink gets the notes.
//
// What it understands:
// - note on/off (velocity 0 is an off), the note's pitch in 12-tone equal
//   temperament from A4 = 440 Hz or from a tuning's table (SetKeyPitches),
//   its loudness from the velocity curve;
// - pitch bend, ±2 semitones by default, set per channel by RPN 0; on MPE
//   member channels ±48, and the manager channel's bend moves the whole zone;
// - channel pressure and polyphonic aftertouch (see PressureScale);
// - sustain (CC 64), all-sound-off (120), reset-all-controllers (121),
//   all-notes-off (123) and the mode messages (124-127), which release;
// - the MPE configuration message (RPN 6 on channel 1: the lower zone with
//   that many member channels; 0 ends MPE). RPN 6 on channel 16 (an upper
//   zone) is not played and is ignored. The zone it already has changes
//   nothing, so a host that sends it again (at each locate, each loop) cuts
//   no note;
// - a data entry that comes before its RPN's selection, as hosts send a
//   channel's controllers when they collapse them to their last values in
//   number order (6, then 100 and 101): held, and taken by the RPN that the
//   next messages on its channel select;
// - running status, real-time bytes anywhere (even inside a message or a
//   SysEx), SysEx of any length, a status byte cutting a message short,
//   system reset (0xFF) releasing everything;
// - CC 74 and every other controller are accepted and ignored;
// - program change is kept for its owner to take (TakeProgramChange): what
//   a program chooses is the owner's business, and it is not done here, on
//   the MIDI system's thread.
// Messages for notes that are not sounding change nothing.
//
// One thread at a time feeds it (the MIDI port's callback thread); the sink
// decides how its operations cross threads.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/note_sink.h"

namespace midi {

using waves::TNoteSink;

// MIDI notes take ids from here up, one per channel and key, far above the
// mouse, touch and webcam ids (small counters and contact numbers).
constexpr int32_t MidiNoteIdBase = 0x40000000;
constexpr int32_t MidiNoteId(int Channel, int Key) { return MidiNoteIdBase + Channel * 128 + Key; }

// 440 x 2^((Key - 69 + Semitones) / 12).
float KeyFrequency(double Key);
// Velocity 1..127 to loudness 0..1: (v / 127)^2, so that equal steps of
// velocity sound like roughly equal steps of loudness; 127 is the top of the
// surface, 64 a quarter of its amplitude (-12 dB).
float VelocityVolume(int Velocity);

class TMidiInput {
 public:
  explicit TMidiInput(TNoteSink& Sink);

  // Feeds bytes as they arrived; messages may be split across calls.
  void Feed(const uint8_t* Bytes, std::size_t Count);
  void Feed(uint8_t Byte);

  // Releases every sounding note and forgets sustain, bend and pressure;
  // keeps the MPE zone.
  void Reset();

  // What each key plays, as a fractional MIDI note (69 is 440 Hz; NaN: the
  // key plays nothing); by default key k plays k. Any thread: notes struck
  // afterwards take it, sounding ones keep their pitch.
  using TKeyPitches = std::array<double, 128>;
  void SetKeyPitches(const TKeyPitches& Pitches);

  // The bend range, in semitones, of every channel outside an MPE zone's
  // members (2 unless set; a plugin host's setting): set on each such
  // channel now, its sounding notes following, and kept as the range a new
  // layout starts from. An RPN 0 still sets its own channel's.
  void SetBendRange(float Semitones);

  // The MPE lower zone's member channel count (0: no MPE). The
  // configuration message sets it; a caller may start with a zone.
  int MpeMembers() const { return FMpeMembers; }
  void SetMpeMembers(int Members);

  // The last program change received on any channel, 0..127, taken once;
  // -1 when none came since the last take. Any thread.
  int TakeProgramChange() { return FProgram.exchange(-1, std::memory_order_acq_rel); }

  // The last note struck, for a window to name: its frequency and loudness
  // as played, and a count that moves on with every note. Any thread; a
  // note struck while reading may give the frequency of one and the
  // loudness of the other.
  struct TStruck {
    float Frequency = 0.0f;
    float Volume = 0.0f;
    uint32_t Count = 0;
  };
  TStruck LastStruck() const;

  // Inspection for tests: the notes this input holds sounding.
  int SoundingNotes() const;
  float BendSemitones(int Channel) const;

 private:
  struct TNote {
    bool Sounding = false;
    bool Sustained = false;  // let go while the pedal was down
    uint8_t Velocity = 0;
    int16_t Pressure = -1;   // polyphonic aftertouch, -1 none since the note began
    double Pitch = 0.0;      // the key's pitch when it was struck, unbent
    // What the sink was last told, so that a message that changes nothing
    // (a host repeating a value) moves nothing.
    float SentFrequency = 0.0f, SentVolume = 0.0f;
  };
  struct TChannel {
    int Bend = 8192;
    float BendRange = 2.0f;
    int16_t Pressure = -1;   // -1 none since the channel's last note ended
    bool Sustain = false;
    int RpnMsb = 127, RpnLsb = 127;
    bool Nrpn = false;        // an NRPN is selected: data entry is its
    int16_t PendingData = -1;  // a data entry that came before its RPN's selection
    TNote Notes[128];
  };

  void Message();
  void Control(int Ch, int Number, int Value);
  void DataEntry(int Ch, int Value);
  void NoteOn(int Ch, int Key, int Velocity);
  void NoteOff(int Ch, int Key);
  void Release(int Ch, int Key);
  void ReleaseChannel(int Ch);
  void MoveChannel(int Ch);
  void MoveNote(int Ch, int Key);
  float Frequency(int Ch, int Key) const;
  float Volume(int Ch, int Key) const;
  bool IsMember(int Ch) const { return FMpeMembers > 0 && Ch >= 1 && Ch <= FMpeMembers; }
  bool SustainHeld(int Ch) const;

  TNoteSink& FSink;
  std::atomic<double> FKeyPitches[128];
  std::atomic<int> FProgram{-1};
  std::atomic<float> FStruckHz{0.0f};
  std::atomic<float> FStruckVolume{0.0f};
  std::atomic<uint32_t> FStruckCount{0};
  TChannel FChannels[16];
  int FMpeMembers = 0;
  float FBendRange = 2.0f;  // of the channels outside the zone's members
  // The parser.
  uint8_t FStatus = 0;      // running status, 0 when none
  uint8_t FData[2] = {0, 0};
  int FHave = 0;            // data bytes collected
  bool FInSysEx = false;
};

}  // namespace midi
