#pragma once
// The playing surface's arithmetic: a column to a frequency, a row to a
// volume, the key stripes of the standard tone range and the lanes of a
// tuning's notes. Pure functions of the geometry and the playing range, so
// the mouse, touch and webcam inputs and the paint all share one definition.
//
// A column X plays the position r = (H - L) X / (W - 1) semitones above note
// index L, the pitch L - 48 + r semitones from A4 (tuning.h). With a tuning
// and a rounding strength, a contact (its own tuning::TGlide) plays at time t
//   const TSurfacePitch p = SurfacePitch(Tuning, r, L);
//   tuning::PlayedFrequency(Glide.Update(t, p.Raw, p.Target))
// With the chromatic scale and A4 at 440 Hz that is RangeFrequency(r, L,
// false) to the bit at strength 0, and RangeFrequency(r, L, true) at 100 %.
#include <cstdint>
#include <vector>

#include "tuning/tuning.h"

namespace surface {

constexpr int NoteTop = 98;  // B8, the highest note index

// Colours in 0x00BBGGRR form: white for the natural notes, black for the sharps.
extern const uint32_t KeyColors[NoteTop + 1];
constexpr uint32_t clBlack = 0x000000;
constexpr uint32_t clSilver = 0xC0C0C0;
constexpr uint32_t clWhite = 0xFFFFFF;

// r runs from 0 (note L) to H - L (note H). Smooth range: the fractional note
// L + r; standard tone range: the nearest whole note (ties to even).
float RangeFrequency(double r, int L, bool Standard);

// The finger's own pitch at position r, L + (r - 48) as the smooth surface
// computes it, and the tuning's note nearest it, decided on r: what a
// contact's TGlide::Update takes as Raw and Target.
struct TSurfacePitch {
  double Raw;
  double Target;
};
TSurfacePitch SurfacePitch(const tuning::TTuning& Tuning, double r, int L);

// Column X of a band W pixels wide, playing range L..H.
float FrequencyAt(int X, int W, int L, int H, bool Standard);
// The position r of column X, as FrequencyAt takes it.
double RangePosition(int X, int W, int L, int H);

// Row Y of the band between the toolbar's height T and the status bar's top S:
// 1 at Y = T, 0 at Y = S - 1.
float VolumeAt(int Y, int T, int S);

struct TKeyStripe {
  int Note;
  int X1;  // covers the columns X1 .. X2 - 1
  int X2;
  uint32_t Fill;     // 0x00BBGGRR
  uint32_t Outline;  // black around a black key, silver around a white one
};

// One stripe per note L..H, centred on (i - L) * W / (H - L).
std::vector<TKeyStripe> KeyStripes(int W, int L, int H);

// One lane per note of the tuning within the playing range L..H, low to
// high, centred on the column that plays the note exactly (X = r (W - 1) /
// (H - L)); a lane reaches half way to its neighbours, so it covers the
// columns that round to its note. Columns may fall outside 0..W-1 at the ends.
struct TLane {
  tuning::TScaleNote Note;
  double X;
  int X1;  // covers the columns X1 .. X2 - 1
  int X2;
};
std::vector<TLane> ScaleLanes(const tuning::TTuning& Tuning, int W, int L, int H);

}  // namespace surface
