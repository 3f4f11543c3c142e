/*
 * Passes the spectrum, main slot and gain calls straight to the engine and holds a noise gate that
 * works on any instrument model. The adapter keeps no state besides its engine reference, so the
 * engine must outlive it.
 */
#include "instrument/instrument_model.h"

#include "engine/engine.h"

namespace instrument {

float TEngineInstrument::SpectrumValue(int Slot) const { return FEngine.SpectrumValue(Slot); }
void TEngineInstrument::SetSpectrum(int Slot, float Value) { FEngine.SetSpectrum(Slot, Value); }
void TEngineInstrument::ClearSpectrum() { FEngine.ClearSpectrum(); }
int32_t TEngineInstrument::MainSlot() const { return FEngine.MainSlot(); }
void TEngineInstrument::SetMainSlot(int32_t Slot) { FEngine.SetMainSlot(Slot); }
void TEngineInstrument::FollowSpectrum() { FEngine.FollowSpectrum(); }
float TEngineInstrument::MasterGain() const { return FEngine.MasterGain(); }
void TEngineInstrument::SetMasterGain(float Gain) { FEngine.SetMasterGain(Gain); }
float TEngineInstrument::ClipGain() const { return FEngine.ClipGain(); }
void TEngineInstrument::SetClipGain(float Gain) { FEngine.SetClipGain(Gain); }

platform::TStatus TEngineInstrument::StartPreview() {
  return platform::TStatus::Failure("the engine has no sound output of its own");
}

// The comparison is strict: with a threshold of 0.005 a level of 0.004 becomes 0 and one of
// exactly 0.005 stays.
void ReduceNoise(TInstrumentModel& Instrument, float Threshold) {
  // Each slot goes straight from its value to 0, never through anything else.
  for (int s = 0; s < waves::SlotCount; ++s)
    if (Threshold > Instrument.SpectrumValue(s)) Instrument.SetSpectrum(s, 0.0f);
}

}  // namespace instrument
