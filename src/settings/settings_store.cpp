#include "settings/settings_store.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace settings {
namespace {

constexpr TSettingRange kRanges[SettingCount] = {
    {1, 25, 1, "TrackBarAttackTime"},
    {1, 200, 1, "TrackBarReleaseTime"},
    {0, 90, 0, "TrackBarLowestPlayingNote"},
    {8, 98, 98, "TrackBarHighestPlayingNote"},
    {1, 50, 2, "TrackBarNoiseReduction"},
    {450, 750, 650, "TrackBarWebCam"},
};

std::atomic<int> gPositions[SettingCount] = {1, 1, 0, 98, 2, 650};
std::function<void(TSettingId)> gListener;
std::atomic<bool> gStandardToneRange{false};
std::function<void()> gToneRangeListener;

}  // namespace

const TSettingRange& Range(TSettingId id) { return kRanges[id]; }

int Position(TSettingId id) { return gPositions[id].load(std::memory_order_acquire); }

void SetPosition(TSettingId id, int value) {
  const TSettingRange& r = kRanges[id];
  gPositions[id].store(std::clamp(value, r.Min, r.Max), std::memory_order_release);
  if (gListener) gListener(id);
}

void ResetDefaults() {
  for (int i = 0; i < SettingCount; ++i)
    gPositions[i].store(kRanges[i].Default, std::memory_order_release);
  gStandardToneRange.store(false);
}

bool StandardToneRange() { return gStandardToneRange.load(); }

void SetStandardToneRange(bool on) {
  gStandardToneRange.store(on);
  if (gToneRangeListener) gToneRangeListener();
}

void SetToneRangeListener(std::function<void()> listener) { gToneRangeListener = std::move(listener); }

void SetChangeListener(std::function<void(TSettingId)> listener) { gListener = std::move(listener); }

float NoiseThreshold() { return static_cast<float>(Position(TrackBarNoiseReduction) * 0.001); }

}  // namespace settings
