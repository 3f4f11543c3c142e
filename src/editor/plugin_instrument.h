#pragma once
// The instrument the editor's windows edit, kept here and forwarded to the
// plugin: what a gesture changes is heard at once (runs of spectrum values,
// the main slot, the gain, the preview, as patch:Set messages), and once the
// instrument has been still for a moment the whole of it follows as its
// .hmv bytes, which the plugin checks on its worker and keeps in the session.
// What the plugin says it plays (a preset, a restored session, a file the
// host chose) replaces it here without being sent back.
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/tables.h"
#include "instrument/instrument_file.h"
#include "instrument/instrument_model.h"

namespace settings {
class TSettings;
}

namespace editor {

class TPluginLink;

class TPluginInstrument final : public instrument::TInstrumentModel {
 public:
  // Settings: what the whole instrument carries besides the spectrum.
  TPluginInstrument(TPluginLink& Link, settings::TSettings& Settings);

  float SpectrumValue(int Slot) const override { return FSpectrum[Slot]; }
  void SetSpectrum(int Slot, float Value) override;
  void ClearSpectrum() override;
  int32_t MainSlot() const override { return FMainSlot; }
  void SetMainSlot(int32_t Slot) override;
  void FollowSpectrum() override {}  // the plugin's held notes follow every instrument of the editor's
  float MasterGain() const override { return FGain; }
  void SetMasterGain(float Gain) override;
  // The plugin tells when its output clips: the volume bar's mark and the
  // drawing's warning show it as they show the program's engine's.
  float ClipGain() const override { return std::min(FClip, FGain); }
  void SetClipGain(float Gain) override { FClip = Gain < FGain ? Gain : kUnclipped; }
  platform::TStatus StartPreview() override;
  void StopPreview() override;

  // The plugin's output clipped: at this gain it would just have stayed
  // within full scale.
  void Clipped(float Gain);
  // The plugin plays this: shown here, not sent back.
  void Replace(const instrument::TInstrumentFile& File);
  // Something the whole instrument carries changed (a setting): it is sent
  // once things are still.
  void Changed();
  // The plugin lost the whole instrument: it is sent again now.
  void SendAgain();
  // The whole instrument now, if it differs from what the plugin has.
  void SendWhole();
  bool Previewing() const { return FPreview; }

 private:
  void SendRuns();
  void SetProperty(const char* Property, uint32_t Type, const void* Body, uint32_t Size);

  TPluginLink& FLink;
  settings::TSettings& FSettings;
  float FSpectrum[waves::SlotCount] = {};
  int32_t FMainSlot = waves::DefaultMainSlot;
  float FGain = waves::DefaultMasterGain;
  // The lowest gain the plugin told of since the mark was last reset.
  static constexpr float kUnclipped = std::numeric_limits<float>::infinity();
  float FClip = kUnclipped;
  bool FPreview = false;
  // The slots changed since the last run was sent, and whether the main
  // slot or the gain was.
  int FDirtyFirst = waves::SlotCount, FDirtyLast = -1;
  bool FMainDirty = false, FGainDirty = false;
  // What the plugin holds as far as the editor knows.
  std::vector<unsigned char> FKnown;
  QObject FContext;
  QTimer FRunTimer;    // the live runs, a few milliseconds after a change
  QTimer FWholeTimer;  // the whole instrument, once changes stop
};

}  // namespace editor
