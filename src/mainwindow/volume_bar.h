#pragma once
// The volume bar's conversions between a bar position (0..3800, the full
// gain at 3800), the engine's master gain and the bar's pixels.

namespace volumebar {

constexpr int FullPosition = 3800;

// A drag at column X of a bar w pixels wide. Past the right end counts as w,
// so the right end reaches the full position.
int DragPosition(int X, int w);

// Position to gain: position 3800 gives the full-scale gain 63.998046875.
float PositionGain(int Tag);

// Gain to the nearest position.
int GainPosition(float Gain);

// Column of the end of the green fill: (w - 1) * Tag div 3800.
int FillPixel(int Tag, int w);

// Column at which a gain lies on the bar; the full gain lands on w - 1.
int GainPixel(float Gain, int w);

}  // namespace volumebar
