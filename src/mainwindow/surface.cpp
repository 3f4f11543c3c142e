/*
 * Turns columns into pitches and rows into volumes by linear interpolation, and lays out one
 * stripe per note. A column becomes a distance r from note L, which is rounded or kept fractional
 * before the shared formula gives hertz. Nothing is clamped.
 */
#include "mainwindow/surface.h"

#include <cmath>

namespace surface {

const uint32_t KeyColors[NoteTop + 1] = {
#define OCTAVE clWhite, clBlack, clWhite, clWhite, clBlack, clWhite, clBlack, clWhite, clWhite, clBlack, clWhite, clBlack
    OCTAVE, OCTAVE, OCTAVE, OCTAVE, OCTAVE, OCTAVE, OCTAVE, OCTAVE,
#undef OCTAVE
    clWhite, clBlack, clWhite};  // A8, A#8, B8

namespace {

// 440 * 2^((n - 48) / 12) in extended precision, stored as single.
float NoteIndexFrequency(long double n) {
  // n arrives with 48 already subtracted: 0 gives 440 Hz, -12 gives 220 Hz.
  const long double ln2 = 0.6931471805599453L;
  const long double twelfth = 0.08333333333333333L;
  return static_cast<float>(std::exp(n * ln2 * twelfth) * 440.0L);
}

}  // namespace

float RangeFrequency(double r, int L, bool Standard) {
  if (Standard) {
    // With L = 40, r = 2.5 rounds to 2 and m is -6.
    const int64_t k = std::llrint(r);  // current rounding mode: nearest, ties to even
    const int64_t m = k - 48 + L;
    return NoteIndexFrequency(static_cast<long double>(m));
  }
  const double n = L + (r - 48.0);
  return NoteIndexFrequency(n);
}

float FrequencyAt(int X, int W, int L, int H, bool Standard) {
  // Dividing by W - 1 puts note H on the last column; W must exceed 1.
  const double r = static_cast<double>((H - L) * X) / static_cast<double>(W - 1);
  return RangeFrequency(r, L, Standard);
}

float VolumeAt(int Y, int T, int S) {
  return static_cast<float>(static_cast<double>(S - 1 - Y) / static_cast<double>(S - T - 1));
}

std::vector<TKeyStripe> KeyStripes(int W, int L, int H) {
  std::vector<TKeyStripe> stripes;
  if (H < L) return stripes;
  stripes.reserve(H - L + 1);
  const float s = static_cast<float>(static_cast<double>(W) / static_cast<double>(H - L));
  float p = 0.0f;
  for (int i = L; i <= H; ++i) {
    // The end stripes overhang the band: W = 1200 over 12 semitones gives -50..50 first and
    // 1150..1250 last.
    const float left = p - 0.5f * s;
    const float right = p + 0.5f * s;
    const uint32_t fill = KeyColors[i];
    stripes.push_back({i, static_cast<int>(std::nearbyint(left)), static_cast<int>(std::nearbyint(right)), fill,
                       fill == clBlack ? clBlack : clSilver});
    p = p + s;
  }
  return stripes;
}

}  // namespace surface
