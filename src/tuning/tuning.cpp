#include "tuning/tuning.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/tables.h"
#include "engine/voices.h"

namespace tuning {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMaxKeyPitch = 1200.0;  // 100 octaves either side of A4
// Pitches further out than this are not searched: no note is that far.
constexpr double kSearchLimit = 2400.0;

long long FloorDiv(long long A, long long B) { return A / B - ((A % B != 0) && ((A < 0) != (B < 0))); }

}  // namespace

float PlayedFrequency(long double Pitch) {
  // The constants as the surface has always written them: a long double
  // product of these gives its frequencies to the last bit.
  const long double ln2 = 0.6931471805599453L;
  const long double twelfth = 0.08333333333333333L;
  return static_cast<float>(std::exp(Pitch * ln2 * twelfth) * 440.0L);
}

double PitchHz(double Pitch) { return static_cast<double>(440.0L * std::exp2(static_cast<long double>(Pitch) / 12.0L)); }

double HzPitch(double Hz) { return static_cast<double>(12.0L * std::log2(static_cast<long double>(Hz) / 440.0L)); }

std::string KeyName(int Key) {
  static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  const long long octave = FloorDiv(Key, 12);
  return kNames[Key - octave * 12] + std::to_string(octave - 1);
}

std::optional<int> ParseKeyName(std::string_view Text) {
  auto digits = [](std::string_view s) {
    return !s.empty() && s.size() <= 3 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  int key = 0;
  if (digits(Text)) {
    key = std::stoi(std::string(Text));
  } else {
    static const int kLetters[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
    if (Text.empty()) return std::nullopt;
    const char letter = static_cast<char>(Text[0] | 0x20);
    if (letter < 'a' || letter > 'g') return std::nullopt;
    key = kLetters[letter - 'a'];
    Text.remove_prefix(1);
    if (!Text.empty() && (Text[0] == '#' || Text[0] == 'b')) {
      key += Text[0] == '#' ? 1 : -1;
      Text.remove_prefix(1);
    }
    const bool negative = !Text.empty() && Text[0] == '-';
    if (negative) Text.remove_prefix(1);
    if (!digits(Text) || Text.size() > 2) return std::nullopt;
    const int octave = std::stoi(std::string(Text)) * (negative ? -1 : 1);
    key += (octave + 1) * 12;
  }
  if (key < 0 || key > 127) return std::nullopt;
  return key;
}

int PlayingSlot(double Hz) {
  // Half the bank's step in pitch, from its two lowest slots.
  const double halfStep = std::sqrt(static_cast<double>(waves::SlotFrequency[1]) / waves::SlotFrequency[0]);
  if (!(Hz * halfStep >= waves::SlotFrequency[0])) return -1;
  return waves::NearestSlot(static_cast<float>(Hz));
}

TTuning::TTuning() : TTuning(ChromaticScale(), std::nullopt) {}

TTuning::TTuning(TScale Scale, std::optional<TKeyboardMap> Map, int Root, double A4Hz)
    : FScale(std::move(Scale)), FMap(std::move(Map)), FRoot(std::clamp(Root, 0, 127)) {
  if (FScale.Cents.empty() || !(FScale.PeriodCents() >= 1.0) ||
      !std::all_of(FScale.Cents.begin(), FScale.Cents.end(), [](double c) { return std::isfinite(c); }))
    FScale = ChromaticScale();
  FA4Hz = std::isnan(A4Hz) ? DefaultA4Hz : std::clamp(A4Hz, MinA4Hz, MaxA4Hz);

  const double period = FScale.PeriodCents();
  FPeriod = period / 100.0;
  FSteps.assign(1, 0.0);
  for (double c : FScale.Cents) {
    double step = std::fmod(c, period);
    if (step < 0.0) step += period;
    if (step >= period || period - step < 1e-7) step = 0.0;  // on the period: 1/1 again
    FSteps.push_back(step / 100.0);
  }
  std::sort(FSteps.begin(), FSteps.end());
  // Degrees that fold onto one another are one note.
  FSteps.erase(std::unique(FSteps.begin(), FSteps.end(), [](double a, double b) { return b - a < 1e-9; }),
               FSteps.end());

  if (FMap) {
    FNameOffset = 0.0;
    FKeyOffset = HzPitch(FMap->ReferenceHz) - DegreePitchOffset(FMap->ReferenceKey) / 100.0;
    FRootPitch = FKeyOffset;
    // A map the reader would refuse (its reference on an 'x', no frequency)
    // places nothing: the scale plays from the root instead.
    if (!std::isfinite(FKeyOffset)) FMap.reset();
  }
  if (!FMap) {
    FNameOffset = HzPitch(FA4Hz);
    FKeyOffset = (FRoot - 69) + FNameOffset;
    FRootPitch = FKeyOffset;
  }
}

// The key's cents from 1/1 at the map's middle key (or at the root without a
// map), ignoring the map's first..last range; NaN on an 'x'.
double TTuning::DegreePitchOffset(long long Key) const {
  if (!FMap) return FScale.DegreeCents(Key - FRoot);
  const TKeyboardMap& m = *FMap;
  const long long step = Key - m.MiddleKey;
  if (m.Size <= 0) return FScale.DegreeCents(step);
  const long long repeats = FloorDiv(step, m.Size);
  const long long entry = step - repeats * m.Size;
  if (entry >= static_cast<long long>(m.Map.size()) || m.Map[static_cast<std::size_t>(entry)] < 0) return kNaN;
  const double octave = m.OctaveDegree == 0 ? FScale.PeriodCents() : FScale.DegreeCents(m.OctaveDegree);
  return FScale.DegreeCents(m.Map[static_cast<std::size_t>(entry)]) + static_cast<double>(repeats) * octave;
}

double TTuning::KeyPitch(int Key) const { return KeyPitch(Key, FA4Hz); }

double TTuning::KeyPitch(int Key, double A4Hz) const {
  if (Key < 0 || Key > 127) return kNaN;
  double pitch;
  if (FMap) {
    if (Key < FMap->FirstKey || Key > FMap->LastKey) return kNaN;
    pitch = FKeyOffset + DegreePitchOffset(Key) / 100.0;
  } else {
    // As the constructor places a tuning without a map.
    const double a4 = std::isnan(A4Hz) ? DefaultA4Hz : std::clamp(A4Hz, MinA4Hz, MaxA4Hz);
    const double nameOffset = a4 == FA4Hz ? FNameOffset : HzPitch(a4);
    if (FScale.ChromaticKeys) {
      pitch = (Key - 69) + nameOffset;
    } else {
      const double keyOffset = a4 == FA4Hz ? FKeyOffset : (FRoot - 69) + nameOffset;
      pitch = keyOffset + DegreePitchOffset(Key) / 100.0;
    }
  }
  return std::fabs(pitch) <= kMaxKeyPitch ? pitch : kNaN;
}

double TTuning::KeyFrequency(int Key) const {
  const double pitch = KeyPitch(Key);
  return std::isnan(pitch) ? 0.0 : PitchHz(pitch);
}

// Note Index counts the surface's notes from 1/1 at the root (index 0) up
// and down; every query builds a note's pitch by this one sum, so lanes,
// snapping and names agree to the last bit.
double TTuning::Note(long long Index) const {
  const long long count = static_cast<long long>(FSteps.size());
  const long long periods = FloorDiv(Index, count);
  return FRootPitch + (static_cast<double>(periods) * FPeriod + FSteps[static_cast<std::size_t>(Index - periods * count)]);
}

// A note index at or near the last note at or below Pitch; callers settle
// the exact one by comparing Note().
long long TTuning::IndexBelow(double Pitch) const {
  const double above = std::clamp(Pitch, -kSearchLimit, kSearchLimit) - FRootPitch;
  const double periods = std::floor(above / FPeriod);
  const double within = above - periods * FPeriod;
  const long long step = std::upper_bound(FSteps.begin(), FSteps.end(), within) - FSteps.begin() - 1;
  return static_cast<long long>(periods) * static_cast<long long>(FSteps.size()) + std::max(0LL, step);
}

double TTuning::NearestPitch(double Base, double Offset) const {
  if (std::isnan(Base) || std::isnan(Offset)) return kNaN;
  long long j = IndexBelow(Base + Offset);
  auto position = [&](long long k) { return Note(k) - Base; };
  // Now exactly: position(j) <= Offset < position(j + 1). The estimate is off
  // by a note at most; the bound keeps a pitch beyond the search limit finite.
  for (int i = 0; i < 4 && position(j) > Offset; ++i) --j;
  for (int i = 0; i < 4 && position(j + 1) <= Offset; ++i) ++j;
  const double below = position(j), above = position(j + 1);
  const double middle = 0.5 * (below + above);
  if (Offset < middle) return Note(j);
  if (Offset > middle) return Note(j + 1);
  return std::nearbyint(Offset) < Offset ? Note(j) : Note(j + 1);
}

std::vector<TScaleNote> TTuning::Notes(double Low, double High) const {
  std::vector<TScaleNote> notes;
  if (!(Low <= High)) return notes;
  Low = std::max(Low, -kSearchLimit);
  High = std::min(High, kSearchLimit);
  long long j = IndexBelow(Low);
  for (int i = 0; i < 4 && Note(j) < Low; ++i) ++j;
  for (int i = 0; i < 4 && Note(j - 1) >= Low; ++i) --j;
  const long long count = static_cast<long long>(FSteps.size());
  for (; Note(j) <= High && static_cast<int>(notes.size()) < MaxListedNotes; ++j) {
    TScaleNote n;
    n.Pitch = Note(j);
    n.Hz = PitchHz(n.Pitch);
    n.Degree = static_cast<int>(j - FloorDiv(j, count) * count);
    n.IsRoot = n.Degree == 0;
    TPitchName name = NameOf(n.Pitch);
    n.Name = std::move(name.Name);
    n.Cents = name.Cents;
    notes.push_back(std::move(n));
  }
  return notes;
}

TTuning::TPitchName TTuning::NameOf(double Pitch) const {
  const double fromA4 = Pitch - FNameOffset;
  const double nearest = std::nearbyint(fromA4);
  return {KeyName(69 + static_cast<int>(nearest)), (fromA4 - nearest) * 100.0};
}

std::array<double, 128> MidiKeyPitches(const TTuning& Tuning) { return MidiKeyPitches(Tuning, Tuning.A4Hz()); }

std::array<double, 128> MidiKeyPitches(const TTuning& Tuning, double A4Hz) {
  std::array<double, 128> pitches;
  for (int k = 0; k < 128; ++k) pitches[k] = 69.0 + Tuning.KeyPitch(k, A4Hz);
  return pitches;
}

}  // namespace tuning
