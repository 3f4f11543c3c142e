/*
 * Keeps every setting inside its range and tells the listeners when one is set. SetPosition clamps
 * against kRanges and stores the atomic before it calls anyone, so a listener that reads Position
 * gets the new value. Both kinds of listener share one list and one number counter, which is why
 * RemoveListener needs only the number.
 */
#include "settings/settings_store.h"

#include <algorithm>
#include <utility>

namespace settings {
namespace {

// The rows stand in the order of TSettingId, which indexes them directly.
constexpr TSettingRange kRanges[SettingCount] = {
    {1, 25, 1, "TrackBarAttackTime"},
    {1, 200, 1, "TrackBarReleaseTime"},
    {0, 90, 0, "TrackBarLowestPlayingNote"},
    {8, 98, 98, "TrackBarHighestPlayingNote"},
    {1, 50, 2, "TrackBarNoiseReduction"},
    {450, 750, 650, "TrackBarWebCam"},
};

}  // namespace

const TSettingRange& Range(TSettingId id) { return kRanges[id]; }

TSettings::TSettings() {
  for (int i = 0; i < SettingCount; ++i) FPositions[i].store(kRanges[i].Default);
}

// Setting WebcamSensitivity to 400 stores 450. Listeners are called even when the value stays the
// same, so they compare for themselves.
void TSettings::SetPosition(TSettingId id, int value) {
  const TSettingRange& r = kRanges[id];
  FPositions[id].store(std::clamp(value, r.Min, r.Max), std::memory_order_release);
  // A copy: a listener may add or remove listeners.
  const std::vector<TEntry> listeners = FListeners;
  for (const TEntry& e : listeners)
    if (e.OnChange) e.OnChange(id);
}

void TSettings::ResetDefaults() {
  for (int i = 0; i < SettingCount; ++i) FPositions[i].store(kRanges[i].Default, std::memory_order_release);
  FStandardToneRange.store(false);
}

void TSettings::SetStandardToneRange(bool on) {
  FStandardToneRange.store(on, std::memory_order_release);
  const std::vector<TEntry> listeners = FListeners;
  for (const TEntry& e : listeners)
    if (e.OnToneRange) e.OnToneRange();
}

float TSettings::NoiseThreshold() const { return static_cast<float>(Position(NoiseReduction) * 0.001); }

int TSettings::AddListener(TListener Listener) {
  FListeners.push_back({FNextNumber, std::move(Listener), {}});
  return FNextNumber++;
}

int TSettings::AddToneRangeListener(std::function<void()> Listener) {
  FListeners.push_back({FNextNumber, {}, std::move(Listener)});
  return FNextNumber++;
}

void TSettings::RemoveListener(int Number) {
  std::erase_if(FListeners, [Number](const TEntry& e) { return e.Number == Number; });
}

}  // namespace settings
