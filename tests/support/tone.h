#pragma once
// The pitch of a steady tone in samples of any kind, from its first and last
// upward zero crossings, each placed between its two samples by a straight
// line: the cycles between them over the time between them. And the level
// of one partial of a sound.
#include <cmath>
#include <cstddef>

namespace testtone {

// 0 when fewer than two crossings lie in X[From, To).
template <class T>
double Frequency(const T* X, std::size_t From, std::size_t To, double Rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = From + 1; i < To; ++i)
    if (X[i - 1] < 0 && X[i] >= 0) {
      const double at = static_cast<double>(i - 1) + X[i - 1] / static_cast<double>(X[i - 1] - X[i]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  return crossings < 2 ? 0.0 : (crossings - 1) * Rate / (last - first);
}

// The amplitude of the partial at Frequency in X[From, To): one bin of a
// Hann-windowed Fourier sum, scaled so that a steady sine of amplitude A
// reads A. Partials further than a few bins away (Rate / (To - From) Hz
// each) do not count.
template <class T>
double Amplitude(const T* X, std::size_t From, std::size_t To, double Rate, double Frequency) {
  const double n = static_cast<double>(To - From);
  const double pi = 3.14159265358979323846;
  double re = 0, im = 0;
  for (std::size_t i = From; i < To; ++i) {
    const double t = static_cast<double>(i - From);
    const double w = 0.5 - 0.5 * std::cos(2 * pi * t / n);
    const double phase = 2 * pi * Frequency * t / Rate;
    re += w * static_cast<double>(X[i]) * std::cos(phase);
    im -= w * static_cast<double>(X[i]) * std::sin(phase);
  }
  return 4.0 * std::sqrt(re * re + im * im) / n;
}

}  // namespace testtone
