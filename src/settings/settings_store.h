#pragma once
// The six player settings, held as the positions of the settings window's
// track bars. Readers on any thread (engine, capture thread) load them afresh
// at every use; each position is one 32-bit atomic.
#include <functional>

namespace settings {

enum TSettingId : int {
  TrackBarAttackTime = 0,
  TrackBarReleaseTime,
  TrackBarLowestPlayingNote,
  TrackBarHighestPlayingNote,
  TrackBarNoiseReduction,
  TrackBarWebCam,
  SettingCount
};

struct TSettingRange {
  int Min;
  int Max;
  int Default;
  const char* Name;  // the track bar's name, as the instrument info prints it
};

const TSettingRange& Range(TSettingId id);

// Current position; safe from any thread.
int Position(TSettingId id);

// Clamps to the range, stores, then tells the change listener (if any), so a
// position set by code (an instrument file) runs the window's change handler.
void SetPosition(TSettingId id, int value);

// Every position back to its default, without telling the listener.
void ResetDefaults();

// One listener, the settings window. Called on the thread that set the value.
void SetChangeListener(std::function<void(TSettingId)> listener);

// The main window's tone-range mode (semitone stripes when true). It lives
// here so the instrument file can save and restore it without the window.
bool StandardToneRange();
void SetStandardToneRange(bool on);  // tells the tone-range listener
void SetToneRangeListener(std::function<void()> listener);

// Noise threshold of the analysis and noise reduction: position x 0.001.
float NoiseThreshold();

}  // namespace settings
