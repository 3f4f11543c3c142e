#pragma once
// The rounding strength: how a contact on the surface (a mouse button, a
// touch, the webcam's hand) is drawn to the scale's notes. One TGlide per
// contact, fed the finger's raw pitch and the scale note nearest it
// (surface::SurfacePitch gives both) at every sample; it gives the pitch to
// play. Time is passed in, so it is deterministic: the window feeds it on
// every move and, while Settled() is false, on a timer (say every 10 ms)
// with Tick().
//
// Strength 0 plays the raw pitch exactly (the smooth surface), 100 the
// nearest note exactly at every sample, moving or not (the semitone
// surface). In between, the played pitch is the finger's plus a distance
// that moves at the strength's rate (GlideRate) towards
// - while the contact rests: the note nearest the finger when the rest
//   began, so a still finger ends exactly on it. A contact rests once its raw
//   pitch has stayed within RestSemitones of where it stopped for
//   RestSeconds; a new contact rests from its first sample. The rest lasts
//   while the finger stays within RestSemitones of where it was when the rest
//   began. A tremor within that window passes only as far as the rate cannot
//   follow it: at high strengths not at all, at low ones nearly whole;
// - while it moves: nothing, so it follows the finger step for step, and
//   vibrato and slides pass; what the rest had drawn it by shrinks away at
//   the same rate, and nothing jumps when the finger sets off.
// Pitches are in semitones (see tuning.h).
namespace tuning {

// The glide's speed in semitones per second for strengths 1..99: a glide of
// one semitone takes 10 s at 1 %, 10 ms at 99 %, geometrically in between
// (0.1 x 1000^((Strength - 1) / 98) semitones per second; 50 % is about
// 3.16, a quarter tone in 160 ms). 0 below 1, infinite above 99.
double GlideRate(int Strength);

class TGlide {
 public:
  static constexpr double RestSemitones = 0.12;  // a pixel or so of tremor on a wide surface
  static constexpr double RestSeconds = 0.08;    // shorter than half a slow vibrato

  // Strength 0..100 (clamped).
  explicit TGlide(int Strength) { SetStrength(Strength); }
  void SetStrength(int Strength);
  int Strength() const { return FStrength; }

  // A sample at time T in seconds (any origin; a time before the last
  // counts as the last): Raw is the finger's pitch, Target the scale note
  // nearest it. Returns the pitch to play.
  double Update(double T, double Raw, double Target);
  // The finger where it was at the last Update, at time T.
  double Tick(double T) { return Update(T, FRaw, FTarget); }

  double Played() const { return FPlayed; }
  bool Resting() const { return FResting; }
  // True when ticks would change nothing until the finger moves: at 0 and
  // 100 %, or resting on its note.
  bool Settled() const;

 private:
  int FStrength = 0;
  bool FStarted = false;
  bool FResting = true;
  double FTime = 0.0;
  double FRaw = 0.0, FTarget = 0.0;
  double FPlayed = 0.0;
  double FAnchor = 0.0;      // the raw pitch where the finger last stopped
  double FAnchorTime = 0.0;
  double FNote = 0.0;        // the note a resting contact is drawn to
  double FOffset = 0.0;      // the played pitch minus the finger's
};

}  // namespace tuning
