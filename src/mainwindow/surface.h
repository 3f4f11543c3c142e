#pragma once
// The playing surface's arithmetic: a column to a frequency, a row to a
// volume, and the key stripes of the standard tone range. Pure functions of
// the geometry and the playing range, so the mouse, touch and webcam inputs
// and the paint all share one definition.
#include <cstdint>
#include <vector>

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

// Column X of a band W pixels wide, playing range L..H.
float FrequencyAt(int X, int W, int L, int H, bool Standard);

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

}  // namespace surface
