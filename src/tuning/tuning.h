#pragma once
// A tuning: a scale, an optional keyboard mapping, a root and the pitch of
// A4. It answers what a MIDI key plays, which notes the surface marks and
// the note nearest to a pitch. Plain C++, immutable once made, so one copy
// may be read from any thread.
//
// Pitches are semitones from A4 at 440 Hz (0 is 440 Hz, -9 is C4, 12 is A5),
// whatever the tuning's own A4: the surface is a fixed pitch axis and the
// tuning says where on it the notes lie.
//
// What a MIDI key plays:
// - a built-in scale without a .kbm: every key its twelve-tone equal-tempered
//   pitch from A4 (key 69 at A4); the scale only marks the surface's notes;
// - a Scala scale without a .kbm: the root key plays 1/1 at its equal-tempered
//   pitch from A4, and each key up or down steps one degree in file order
//   (degree N is the period, then the degrees again a period higher);
// - with a .kbm: the map's middle key plays its first entry's degree, keys
//   repeat the map every Size keys a formal octave apart (a linear map steps
//   one degree per key), and the whole is placed so the reference key sounds
//   at the reference frequency; the root and A4 are not used (the settings
//   window may grey them). Keys outside the map's first..last range and keys
//   on an 'x' are not played.
// In every case a key more than 100 octaves from A4 is not played.
// The surface's notes are every degree folded into one period, sorted, each
// repeated by periods up and down from 1/1 at the root (with a .kbm, 1/1 at
// the pitch the map gives degree 0 at the middle key).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tuning/scala.h"

namespace tuning {

constexpr double MinA4Hz = 415.0;
constexpr double MaxA4Hz = 466.0;
constexpr double DefaultA4Hz = 440.0;
constexpr int DefaultRoot = 60;  // C4
// At most this many notes from Notes(): narrower lanes than the bank's slots
// tell nothing.
constexpr int MaxListedNotes = 16384;

// 440 x 2^(Pitch / 12), computed in extended precision and stored as single:
// the surface's and the webcam's pitch law, bit for bit as they play today.
float PlayedFrequency(long double Pitch);
// 440 x 2^(Pitch / 12) to double precision, for tables and MIDI.
double PitchHz(double Pitch);
// The pitch of a frequency (Hz > 0).
double HzPitch(double Hz);

// "C4" for key 60, "A#-1" for 10: sharps, octaves from C, key 60 in octave 4.
std::string KeyName(int Key);
// A key from "C4", "F#3", "Bb2", "c#-1" (letters either case, '#' or 'b')
// or from its number "60"; nothing outside 0..127 or for anything else.
std::optional<int> ParseKeyName(std::string_view Text);

// The bank's slot that plays a frequency: waves::NearestSlot, as the engine
// picks it, but -1 outside the bank (more than half a slot's step below the
// lowest slot, or at or above the highest). Needs the bank (InitTables or
// StartInitTables).
int PlayingSlot(double Hz);

struct TScaleNote {
  double Pitch;      // semitones from A4 at 440 Hz
  double Hz;
  int Degree;        // 0 at 1/1, then up through the period's notes in pitch order
  bool IsRoot;       // Degree == 0
  std::string Name;  // the nearest equal-tempered note from the tuning's A4 (440 Hz with a .kbm): "E4"
  double Cents;      // and how far the note is from it, -50..50 (0 for a built-in)
};

class TTuning {
 public:
  // Twelve-tone equal temperament from A4 = 440 Hz, root C4: the surface as
  // it has always played.
  TTuning();
  // Root: the MIDI key of the root note, 0..127 (clamped); its pitch class is
  // what a built-in scale is built on. A4Hz is clamped to 415..466 (a NaN is
  // 440). Scale must have at least one degree with a period of a cent or
  // more, as the readers give it; anything else is taken as the chromatic scale.
  TTuning(TScale Scale, std::optional<TKeyboardMap> Map, int Root = DefaultRoot, double A4Hz = DefaultA4Hz);

  const TScale& Scale() const { return FScale; }
  const std::optional<TKeyboardMap>& KeyboardMap() const { return FMap; }
  int Root() const { return FRoot; }
  double A4Hz() const { return FA4Hz; }

  // The key's pitch, or NaN when the key is not played.
  double KeyPitch(int Key) const;
  // The same as a tuning of this A4 (clamped as the constructor does) would
  // give it, to the last bit: what a key plays while A4 is turned, without
  // making the tuning again (no allocation).
  double KeyPitch(int Key, double A4Hz) const;
  // The key's frequency in Hz, or 0 when the key is not played.
  double KeyFrequency(int Key) const;

  // The scale note nearest the pitch Base + Offset. The decision is taken on
  // Offset, relative to Base, so that a surface position snaps exactly as
  // std::llrint(Offset) does when the scale's notes lie on whole semitones
  // and Base is whole: Base = L - 48 with Offset = r gives today's semitone
  // mode, ties to even included. Ties between two notes go the way llrint
  // takes Offset. NaN for a NaN pitch.
  double NearestPitch(double Base, double Offset) const;
  double NearestPitch(double Pitch) const { return NearestPitch(0.0, Pitch); }

  // The scale's notes from Low to High (inclusive, pitches), low to high; at
  // most MaxListedNotes.
  std::vector<TScaleNote> Notes(double Low, double High) const;

  // The equal-tempered note nearest a pitch, named from the tuning's A4 (440
  // Hz with a .kbm) as the scale's notes are, and the pitch's distance from
  // it in cents (-50..50).
  struct TPitchName {
    std::string Name;
    double Cents;
  };
  TPitchName NameOf(double Pitch) const;

 private:
  double Note(long long Index) const;
  long long IndexBelow(double Pitch) const;
  double DegreePitchOffset(long long Key) const;

  TScale FScale;
  std::optional<TKeyboardMap> FMap;
  int FRoot = DefaultRoot;
  double FA4Hz = DefaultA4Hz;
  double FNameOffset = 0.0;   // the pitch of the tuning's A4
  double FKeyOffset = 0.0;    // pitch of a key = FKeyOffset + cents / 100 (Scala and .kbm)
  double FRootPitch = 0.0;    // 1/1 on the surface
  double FPeriod = 12.0;      // semitones
  std::vector<double> FSteps;  // the period's notes above 1/1, sorted, FSteps[0] == 0
};

// Each MIDI key's pitch as a fractional MIDI note (69 at 440 Hz; NaN: not
// played), the form midi::TMidiInput::SetKeyPitches takes.
std::array<double, 128> MidiKeyPitches(const TTuning& Tuning);
// The same at another A4 (TTuning::KeyPitch); allocates nothing.
std::array<double, 128> MidiKeyPitches(const TTuning& Tuning, double A4Hz);

}  // namespace tuning
