/*
 * Converts between bar position, gain and pixel column; the integer results are rounded to the
 * nearest, except in FillPixel, whose division drops the remainder.
 */
#include "mainwindow/volume_bar.h"

#include <cmath>

namespace volumebar {

int DragPosition(int X, int w) {
  if (X < 0) X = 0;
  // For w = 101, column 100 gives 3762 and column 101 gives 3800.
  if (X > w - 1) X = w;
  return static_cast<int>(std::nearbyint(static_cast<double>(X * FullPosition) / w));
}

float PositionGain(int Tag) { return static_cast<float>(Tag * 68.98315789473685 * 0.000244140625); }

int GainPosition(float Gain) {
  const float scaled = Gain * 4096.0f;
  return static_cast<int>(std::nearbyint(scaled * 0.014496292001098665));
}

int FillPixel(int Tag, int w) { return (w - 1) * Tag / FullPosition; }

int GainPixel(float Gain, int w) {
  const float x = static_cast<float>(w - 1) * Gain * 4096.0f * 3.8148137e-06f;
  return static_cast<int>(std::nearbyint(x));
}

}  // namespace volumebar
