#pragma once
// The pitch of a steady tone in samples of any kind, from its first and last
// upward zero crossings, each placed between its two samples by a straight
// line: the cycles between them over the time between them.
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

}  // namespace testtone
