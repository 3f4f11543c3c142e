#pragma once
// The six player settings and the surface's range mode, as one object the
// program owns and hands to whoever reads or sets them. Readers on any
// thread (the webcam's capture thread) load a value afresh at every use; each
// is one atomic. Setting a value and the listeners belong to the thread that
// owns the windows.
#include <atomic>
#include <functional>
#include <vector>

namespace settings {

enum TSettingId : int {
  AttackTime = 0,     // blocks of 1024 frames, 1..25
  ReleaseTime,        // blocks of 1024 frames, 1..200
  LowestNote,         // note index 0..90 (A0 up)
  HighestNote,        // note index 8..98
  NoiseReduction,     // tenths of a percent, 1..50
  WebcamSensitivity,  // 450..750
  SettingCount
};

struct TSettingRange {
  int Min;
  int Max;
  int Default;
  // The name the setting is stored under (the remembered state, the
  // instrument info), kept as the first versions wrote it.
  const char* Name;
};

const TSettingRange& Range(TSettingId id);

class TSettings {
 public:
  TSettings();
  TSettings(const TSettings&) = delete;
  TSettings& operator=(const TSettings&) = delete;

  // Current value; any thread.
  int Position(TSettingId id) const { return FPositions[id].load(std::memory_order_acquire); }
  // Clamps to the range, stores, then tells every listener, so a value set by
  // code (an instrument file) moves the window's controls as a hand would.
  void SetPosition(TSettingId id, int value);
  // Every value back to its default and the smooth range, without telling.
  void ResetDefaults();

  // The surface's range mode: notes (true) or smooth.
  bool StandardToneRange() const { return FStandardToneRange.load(std::memory_order_acquire); }
  void SetStandardToneRange(bool on);  // tells the range-mode listeners

  // Noise threshold of the analysis and the noise reduction: value x 0.001.
  float NoiseThreshold() const;

  // Listeners, called on the thread that set the value. A listener removes
  // itself with the number it got.
  using TListener = std::function<void(TSettingId)>;
  int AddListener(TListener Listener);
  int AddToneRangeListener(std::function<void()> Listener);
  void RemoveListener(int Number);

 private:
  std::atomic<int> FPositions[SettingCount];
  std::atomic<bool> FStandardToneRange{false};
  struct TEntry {
    int Number;
    TListener OnChange;
    std::function<void()> OnToneRange;
  };
  std::vector<TEntry> FListeners;
  int FNextNumber = 1;
};

}  // namespace settings
