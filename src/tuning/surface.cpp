/*
 * Maps columns to pitches and rows to volumes, and lays out the key stripes and scale lanes over
 * the same range. RangePosition turns a column into r, which RangeFrequency and SurfacePitch turn
 * into pitch; ScaleLanes runs that mapping backwards to find the columns where notes sit. No state
 * is kept between calls.
 */
#include "tuning/surface.h"

#include <cmath>

namespace surface {

const uint32_t KeyColors[NoteTop + 1] = {
#define OCTAVE clWhite, clBlack, clWhite, clWhite, clBlack, clWhite, clBlack, clWhite, clWhite, clBlack, clWhite, clBlack
    OCTAVE, OCTAVE, OCTAVE, OCTAVE, OCTAVE, OCTAVE, OCTAVE, OCTAVE,
#undef OCTAVE
    clWhite, clBlack, clWhite};  // A8, A#8, B8

float RangeFrequency(double r, int L, bool Standard) {
  if (Standard) {
    const int64_t k = std::llrint(r);  // current rounding mode: nearest, ties to even
    // With L = 39, r = 9.4 rounds to k = 9 and gives m = 0, which plays 440 Hz.
    const int64_t m = k - 48 + L;
    return tuning::PlayedFrequency(static_cast<long double>(m));
  }
  // Subtracting 48 from r first matches SurfacePitch's Raw, so both round alike in the last bit.
  const double n = L + (r - 48.0);
  return tuning::PlayedFrequency(n);
}

TSurfacePitch SurfacePitch(const tuning::TTuning& Tuning, double r, int L) {
  return {L + (r - 48.0), Tuning.NearestPitch(L - 48, r)};
}

double RangePosition(int X, int W, int L, int H) {
  return static_cast<double>((H - L) * X) / static_cast<double>(W - 1);
}

float FrequencyAt(int X, int W, int L, int H, bool Standard) { return RangeFrequency(RangePosition(X, W, L, H), L, Standard); }

// Nothing is clamped: rows outside T..S - 1 give volumes outside 0..1.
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
    // With W = 480 and H - L = 48, s is 10: the first stripe runs from -5 to 5, half of it left of
    // the band.
    const float left = p - 0.5f * s;
    const float right = p + 0.5f * s;
    const uint32_t fill = KeyColors[i];
    stripes.push_back({i, static_cast<int>(std::nearbyint(left)), static_cast<int>(std::nearbyint(right)), fill,
                       fill == clBlack ? clBlack : clSilver});
    p = p + s;
  }
  return stripes;
}

std::vector<TLane> ScaleLanes(const tuning::TTuning& Tuning, int W, int L, int H) {
  std::vector<TLane> lanes;
  if (H <= L || W < 2) return lanes;
  const double base = L - 48;
  const double columns = static_cast<double>(W - 1) / static_cast<double>(H - L);
  // A period beyond either end holds the notes next to the end lanes, which
  // place their outer edges.
  const double period = Tuning.Scale().PeriodCents() / 100.0;
  std::vector<tuning::TScaleNote> notes = Tuning.Notes(base - period, base + (H - L) + period);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const double r = notes[i].Pitch - base;
    if (r < 0.0 || r > H - L) continue;
    const double low = i > 0 ? 0.5 * (notes[i - 1].Pitch + notes[i].Pitch) - base : r - 0.5;
    const double high = i + 1 < notes.size() ? 0.5 * (notes[i].Pitch + notes[i + 1].Pitch) - base : r + 0.5;
    // Both lanes beside an edge compute the same midpoint, so an edge at 12.3 gives 13 as X2 of
    // one and X1 of the next, with no gap.
    lanes.push_back({notes[i], r * columns, static_cast<int>(std::ceil(low * columns)),
                     static_cast<int>(std::ceil(high * columns))});
  }
  return lanes;
}

}  // namespace surface
