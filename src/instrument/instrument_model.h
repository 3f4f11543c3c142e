#pragma once
// The instrument the windows show and edit: the spectrum, its main slot and
// the gain, and the preview that sounds the spectrum while it is drawn. Two
// owners give it: the program, over its engine and sound stream, and the
// plugin's editor, which forwards every change to the plugin in the host's
// process. The windows see only this.
#include <cstdint>

#include "platform/status.h"

namespace waves {
class TEngine;
}

namespace instrument {

class TInstrumentModel {
 public:
  virtual ~TInstrumentModel() = default;

  // The spectrum, slot by slot (0 .. SlotCount - 1), and its main slot.
  virtual float SpectrumValue(int Slot) const = 0;
  virtual void SetSpectrum(int Slot, float Value) = 0;
  virtual void ClearSpectrum() = 0;
  virtual int32_t MainSlot() const = 0;
  virtual void SetMainSlot(int32_t Slot) = 0;
  // After a change of the whole instrument (an undo, A/B): held notes glide
  // to it.
  virtual void FollowSpectrum() = 0;

  // The instrument's gain, and the gain at which the loudest clipped sample
  // since the last reset would just have reached full scale (the volume
  // bar's clip mark; equal to the gain when nothing clipped).
  virtual float MasterGain() const = 0;
  virtual void SetMasterGain(float Gain) = 0;
  virtual float ClipGain() const = 0;
  virtual void SetClipGain(float Gain) = 0;

  // The preview: the spectrum as it stands, each slot at its own frequency,
  // sounds until StopPreview. A failure says why; drawing goes on silent.
  virtual platform::TStatus StartPreview() = 0;
  virtual void StopPreview() = 0;
};

// The model over an engine, for whoever owns one: every call goes straight
// to the engine. It has no sound of its own, so the preview fails unless an
// owner with a stream gives one.
class TEngineInstrument : public TInstrumentModel {
 public:
  explicit TEngineInstrument(waves::TEngine& Engine) : FEngine(Engine) {}

  float SpectrumValue(int Slot) const override;
  void SetSpectrum(int Slot, float Value) override;
  void ClearSpectrum() override;
  int32_t MainSlot() const override;
  void SetMainSlot(int32_t Slot) override;
  void FollowSpectrum() override;
  float MasterGain() const override;
  void SetMasterGain(float Gain) override;
  float ClipGain() const override;
  void SetClipGain(float Gain) override;
  platform::TStatus StartPreview() override;
  void StopPreview() override {}

 protected:
  waves::TEngine& FEngine;
};

// Every slot whose amplitude is below Threshold (a fraction of full scale,
// the player's noise setting x 0.001) becomes 0; the others keep their value.
void ReduceNoise(TInstrumentModel& Instrument, float Threshold);

}  // namespace instrument
