/*
 * Holds the player's tuning choices and passes changes on to listeners. A setter for the scale,
 * map, root or A4 stores its fields, then calls Rebuild, then Tell, so a listener that reads
 * Tuning() finds the new one. Files and texts are parsed into a local first, so a failed read
 * leaves the fields alone. The strength and the notes-only flag are no part of TTuning and skip
 * the rebuild.
 */
#include "tuning/tuning_settings.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tuning {

// 40 stays 40 in the smooth range and becomes 100 in the standard one. A strength that already
// agrees comes back unchanged, which is how ToneRangeChanged knows to stop.
int StrengthForToneRange(int Strength, bool StandardToneRange) {
  if (StandardToneRange) return 100;
  return Strength == 100 ? 0 : Strength;
}

TTuningSettings::TTuningSettings(settings::TSettings& Settings) : FSettings(Settings) {
  BuiltinScale(ChromaticId, FScale);
  FStrength = FSettings.StandardToneRange() ? 100 : 0;
  Rebuild();
  // Added last, since the callback uses this and needs the strength and tuning in place.
  FToneRangeListener = FSettings.AddToneRangeListener([this] { ToneRangeChanged(); });
}

// The settings outlive this object and would otherwise keep a callback into it.
TTuningSettings::~TTuningSettings() { FSettings.RemoveListener(FToneRangeListener); }

// Assigns into the same FTuning, so a reference from Tuning() stays good and shows the new values.
void TTuningSettings::Rebuild() { FTuning = TTuning(FScale, FMap, FRoot, FA4Hz); }

void TTuningSettings::Tell(TPart Part) {
  // A copy: a listener may add or remove listeners.
  const std::vector<TEntry> listeners = FListeners;
  for (const TEntry& e : listeners) e.OnChange(Part);
}

bool TTuningSettings::SetBuiltinScale(std::string_view Id) {
  TScale scale;
  if (!BuiltinScale(Id, scale)) return false;
  // The same id again is a success without a rebuild or a call to listeners.
  if (FScaleId == Id && FScaleFile.empty()) return true;
  FScale = std::move(scale);
  FScaleId = std::string(Id);
  FScaleFile.clear();
  Rebuild();
  Tell(tpScale);
  return true;
}

bool TTuningSettings::SetScaleFile(const std::string& FileName, TReadError& Error) {
  TScale scale;
  if (!ReadScaleFile(FileName, scale, Error)) return false;
  // Read again even when it is the same file: the player may have changed it.
  TakeScale(FileName, std::move(scale));
  return true;
}

bool TTuningSettings::SetScaleText(const std::string& FileName, std::string_view Text, TReadError& Error) {
  TScale scale;
  if (!ParseScale(Text, scale, Error)) return false;
  TakeScale(FileName, std::move(scale));
  return true;
}

void TTuningSettings::TakeScale(const std::string& FileName, TScale Scale) {
  FScale = std::move(Scale);
  // An empty id marks a Scala file, so picking the former built-in again counts as a change.
  FScaleId.clear();
  FScaleFile = FileName;
  Rebuild();
  Tell(tpScale);
}

bool TTuningSettings::SetMapFile(const std::string& FileName, TReadError& Error) {
  TKeyboardMap map;
  if (!ReadKeyboardMapFile(FileName, map, Error)) return false;
  TakeMap(FileName, std::move(map));
  return true;
}

bool TTuningSettings::SetMapText(const std::string& FileName, std::string_view Text, TReadError& Error) {
  TKeyboardMap map;
  if (!ParseKeyboardMap(Text, map, Error)) return false;
  TakeMap(FileName, std::move(map));
  return true;
}

void TTuningSettings::TakeMap(const std::string& FileName, TKeyboardMap Map) {
  FMap = std::move(Map);
  FMapFile = FileName;
  Rebuild();
  Tell(tpKeyboardMap);
}

void TTuningSettings::ClearMap() {
  // Both are tested because SetMapText can store a map under an empty name.
  if (!FMap && FMapFile.empty()) return;
  FMap.reset();
  FMapFile.clear();
  Rebuild();
  Tell(tpKeyboardMap);
}

void TTuningSettings::SetRoot(int Key) {
  Key = std::clamp(Key, 0, 127);
  if (Key == FRoot) return;
  FRoot = Key;
  Rebuild();
  Tell(tpRoot);
}

void TTuningSettings::SetA4Hz(double Hz) {
  // NaN goes first: clamp would let it through, and it compares unequal to everything. 500 becomes
  // 466.
  Hz = std::isnan(Hz) ? DefaultA4Hz : std::clamp(Hz, MinA4Hz, MaxA4Hz);
  if (Hz == FA4Hz) return;
  FA4Hz = Hz;
  Rebuild();
  Tell(tpA4);
}

void TTuningSettings::SetStrength(int Strength) {
  Strength = std::clamp(Strength, 0, 100);
  if (Strength == FStrength) return;
  // Stored before the range mode is touched. Going from 100 to 40 the other way round,
  // ToneRangeChanged would still see 100 with the smooth range and announce 0 first.
  FStrength = Strength;
  // The range mode follows; its listener finds the two agreeing.
  if ((FStrength == 100) != FSettings.StandardToneRange()) FSettings.SetStandardToneRange(FStrength == 100);
  Tell(tpStrength);
}

void TTuningSettings::ToneRangeChanged() {
  const int strength = StrengthForToneRange(FStrength, FSettings.StandardToneRange());
  if (strength == FStrength) return;
  FStrength = strength;
  Tell(tpStrength);
}

void TTuningSettings::SetScaleNotesOnly(bool On) {
  if (On == FScaleNotesOnly) return;
  FScaleNotesOnly = On;
  Tell(tpScaleNotesOnly);
}

bool TTuningSettings::Plain() const {
  // The root counts by pitch class: 48 and 60 are both C and pass, 61 does not.
  return FScaleId == ChromaticId && FScaleFile.empty() && !FMap && FRoot % 12 == 0 && FA4Hz == DefaultA4Hz;
}

int TTuningSettings::AddListener(TListener Listener) {
  FListeners.push_back({FNextNumber, std::move(Listener)});
  // Numbers only count up, so one already removed cannot match a later listener.
  return FNextNumber++;
}

void TTuningSettings::RemoveListener(int Number) {
  std::erase_if(FListeners, [Number](const TEntry& e) { return e.Number == Number; });
}

}  // namespace tuning
