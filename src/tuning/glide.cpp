#include "tuning/glide.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tuning {
namespace {

// From From towards To by at most Step, landing on To exactly.
double Towards(double From, double To, double Step) {
  if (std::fabs(To - From) <= Step) return To;
  return To > From ? From + Step : From - Step;
}

}  // namespace

double GlideRate(int Strength) {
  if (Strength < 1) return 0.0;
  if (Strength > 99) return std::numeric_limits<double>::infinity();
  return 0.1 * std::pow(1000.0, (Strength - 1) / 98.0);
}

void TGlide::SetStrength(int Strength) { FStrength = std::clamp(Strength, 0, 100); }

double TGlide::Update(double T, double Raw, double Target) {
  if (!FStarted) {
    FStarted = true;
    FTime = FAnchorTime = T;
    FAnchor = Raw;
    FResting = true;
    FNote = Target;
    FOffset = 0.0;
  }
  double dt = T > FTime ? T - FTime : 0.0;
  FTime = std::max(FTime, T);
  FRaw = Raw;
  FTarget = Target;

  if (std::fabs(Raw - FAnchor) > RestSemitones) {
    FResting = false;
    FAnchor = Raw;
    FAnchorTime = FTime;
  } else if (!FResting && FTime - FAnchorTime >= RestSeconds) {
    // The rest begins now, and the glide to the note from here on. Its
    // window is centred where the finger came to rest, not where the last
    // step of a slide left off: a tremor that stays within it never ends the
    // rest and starts another on the note across the middle.
    FResting = true;
    FNote = Target;
    FAnchor = Raw;
    dt = 0.0;
  }

  if (FStrength == 0) {
    FOffset = 0.0;
    return FPlayed = Raw;
  }
  if (FStrength == 100) {
    FOffset = Target - Raw;
    return FPlayed = Target;
  }
  const double goal = FResting ? FNote - Raw : 0.0;
  FOffset = Towards(FOffset, goal, GlideRate(FStrength) * dt);
  // On the note, exactly: Raw + (FNote - Raw) need not round back to FNote.
  FPlayed = FResting && FOffset == goal ? FNote : Raw + FOffset;
  return FPlayed;
}

bool TGlide::Settled() const { return FStrength == 0 || FStrength == 100 || (FResting && FPlayed == FNote); }

}  // namespace tuning
