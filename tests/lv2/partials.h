#pragma once
// What an instrument's file says one of its partials sounds like, for the
// tests that measure the plugin's sound against the file.
#include <cmath>
#include <cstddef>
#include <vector>

#include "engine/tables.h"
#include "instrument/instrument_file.h"
#include "support/tone.h"

namespace lv2host {

// The amplitude of an instrument's partial near Harmonic times its main
// frequency, over that of the main one, as its file holds them; and where
// that partial sounds when the note plays at Slot.
struct TPartial {
  double Ratio;
  double Frequency;
};
inline TPartial PartialOf(const instrument::TInstrumentFile& F, int Harmonic, int Slot) {
  const double want = Harmonic * waves::SlotFrequency[F.MainSlot];
  int best = -1;
  for (int s = 0; s < waves::SlotCount; ++s)
    if (std::fabs(waves::SlotFrequency[s] / want - 1) < 0.02 && (best < 0 || F.Spectrum[s] > F.Spectrum[best])) best = s;
  return {F.Spectrum[best] / F.Spectrum[F.MainSlot], waves::SlotFrequency[Slot + best - F.MainSlot]};
}

// The partial's amplitude over the main one's in the last Frames of X, a
// note sounding at Slot.
inline double HeardRatio(const std::vector<float>& X, std::size_t Frames, double Rate, int Slot, const TPartial& P) {
  const std::size_t n = X.size();
  const double main = testtone::Amplitude(X.data(), n - Frames, n, Rate, waves::SlotFrequency[Slot]);
  return testtone::Amplitude(X.data(), n - Frames, n, Rate, P.Frequency) / main;
}

}  // namespace lv2host
