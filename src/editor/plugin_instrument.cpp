/*
 * Holds the editor's copy of the instrument and keeps the plugin in step with it over the link.
 * Edits change the copy at once, mark what changed and start two timers: a short one sends just
 * the changed parts, a longer one the whole instrument as file bytes. What arrives from the plugin
 * replaces the copy and counts as already known, so it is not sent back unchanged.
 */
#include "editor/plugin_instrument.h"

#include <lv2/atom/forge.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "editor/plugin_link.h"
#include "lv2/uris.h"
#include "settings/settings_store.h"

namespace editor {

namespace {
// A stroke's moves reach the plugin within a frame of the screen, several
// moves to a message; the whole instrument once the player has paused.
constexpr int kRunMilliseconds = 10;
constexpr int kWholeMilliseconds = 250;
}  // namespace

TPluginInstrument::TPluginInstrument(TPluginLink& Link, settings::TSettings& Settings)
    : FLink(Link), FSettings(Settings) {
  FRunTimer.setSingleShot(true);
  FRunTimer.setInterval(kRunMilliseconds);
  QObject::connect(&FRunTimer, &QTimer::timeout, &FContext, [this] { SendRuns(); });
  FWholeTimer.setSingleShot(true);
  FWholeTimer.setInterval(kWholeMilliseconds);
  QObject::connect(&FWholeTimer, &QTimer::timeout, &FContext, [this] { SendWhole(); });
}

void TPluginInstrument::SetSpectrum(int Slot, float Value) {
  if (Slot < 0 || Slot >= waves::SlotCount) return;
  FSpectrum[Slot] = Value;
  // One range covers all pending slots, gaps included: after slots 10 and 14 it runs from 10 to
  // 14, and five values are sent.
  FDirtyFirst = std::min(FDirtyFirst, Slot);
  FDirtyLast = std::max(FDirtyLast, Slot);
  // A running timer is left alone. Restarting it at each move would hold the values back until the
  // stroke paused.
  if (!FRunTimer.isActive()) FRunTimer.start();
  Changed();
}

void TPluginInstrument::ClearSpectrum() {
  std::fill(std::begin(FSpectrum), std::end(FSpectrum), 0.0f);
  FDirtyFirst = 0;
  FDirtyLast = waves::SlotCount - 1;
  if (!FRunTimer.isActive()) FRunTimer.start();
  Changed();
}

void TPluginInstrument::SetMainSlot(int32_t Slot) {
  FMainSlot = Slot;
  FMainDirty = true;
  if (!FRunTimer.isActive()) FRunTimer.start();
  Changed();
}

void TPluginInstrument::SetMasterGain(float Gain) {
  FGain = Gain;
  FGainDirty = true;
  if (!FRunTimer.isActive()) FRunTimer.start();
  Changed();
}

platform::TStatus TPluginInstrument::StartPreview() {
  // What was drawn before is heard first.
  SendRuns();
  FPreview = true;
  const int32_t on = 1;
  SetProperty(hmvlv2::PreviewUri, FLink.Id(LV2_ATOM__Bool), &on, sizeof on);
  return {};
}

void TPluginInstrument::StopPreview() {
  if (!FPreview) return;
  FPreview = false;
  const int32_t off = 0;
  SetProperty(hmvlv2::PreviewUri, FLink.Id(LV2_ATOM__Bool), &off, sizeof off);
}

// Starting a running timer begins its wait again, so the whole instrument goes out only after 250
// ms without a change.
void TPluginInstrument::Changed() { FWholeTimer.start(); }

// Keeps the lowest gain reported since the mark was last reset; NaN, infinite and negative values
// are ignored.
void TPluginInstrument::Clipped(float Gain) {
  if (std::isfinite(Gain) && Gain >= 0.0f && Gain < FClip) FClip = Gain;
}

void TPluginInstrument::Replace(const instrument::TInstrumentFile& File) {
  std::copy(std::begin(File.Spectrum), std::end(File.Spectrum), std::begin(FSpectrum));
  // A file that names no main slot leaves the present one in place.
  if (File.SetsMainSlot) FMainSlot = File.MainSlot;
  FGain = File.MasterGain;
  FClip = kUnclipped;  // what clipped before was another instrument's
  // Pending edits belonged to the replaced instrument, so the marks and both timers are dropped;
  // otherwise they would be sent over the new one.
  FDirtyFirst = waves::SlotCount;
  FDirtyLast = -1;
  FMainDirty = FGainDirty = false;
  FRunTimer.stop();
  FWholeTimer.stop();
  FKnown = instrument::InstrumentFileBytes(File);
}

void TPluginInstrument::SendAgain() {
  // With the known bytes forgotten, the comparison in SendWhole no longer holds the instrument
  // back as unchanged.
  FKnown.clear();
  SendWhole();
}

void TPluginInstrument::SetProperty(const char* Property, uint32_t Type, const void* Body, uint32_t Size) {
  FLink.SetProperty(Property, Type, Body, Size);
}

void TPluginInstrument::SendRuns() {
  FRunTimer.stop();
  if (FDirtyLast >= FDirtyFirst) {
    // A tuple of the first slot and the values from it on.
    const int count = FDirtyLast - FDirtyFirst + 1;
    // Room for the values, plus 256 bytes for the atom headers and keys around them.
    std::vector<uint8_t> buffer(static_cast<std::size_t>(count) * sizeof(float) + 256);
    LV2_Atom_Forge forge;
    FLink.InitForge(forge, buffer);
    LV2_Atom_Forge_Frame frame, tuple;
    lv2_atom_forge_object(&forge, &frame, 0, FLink.Id(LV2_PATCH__Set));
    lv2_atom_forge_key(&forge, FLink.Id(LV2_PATCH__property));
    lv2_atom_forge_urid(&forge, FLink.Id(hmvlv2::SpectrumSlotsUri));
    lv2_atom_forge_key(&forge, FLink.Id(LV2_PATCH__value));
    lv2_atom_forge_tuple(&forge, &tuple);
    lv2_atom_forge_int(&forge, FDirtyFirst);
    lv2_atom_forge_vector(&forge, sizeof(float), FLink.Id(LV2_ATOM__Float), static_cast<uint32_t>(count),
                          FSpectrum + FDirtyFirst);
    lv2_atom_forge_pop(&forge, &tuple);
    lv2_atom_forge_pop(&forge, &frame);
    FLink.WriteAtom(reinterpret_cast<const LV2_Atom*>(buffer.data()));
    // First above last means nothing is pending, and the next slot edited becomes both ends
    // through min and max.
    FDirtyFirst = waves::SlotCount;
    FDirtyLast = -1;
  }
  if (FMainDirty) {
    FMainDirty = false;
    SetProperty(hmvlv2::MainSlotUri, FLink.Id(LV2_ATOM__Int), &FMainSlot, sizeof FMainSlot);
  }
  if (FGainDirty) {
    FGainDirty = false;
    SetProperty(hmvlv2::GainUri, FLink.Id(LV2_ATOM__Float), &FGain, sizeof FGain);
  }
}

void TPluginInstrument::SendWhole() {
  FWholeTimer.stop();
  // Pending parts go first, which also clears their marks, so the short timer does not send them
  // again after the whole.
  SendRuns();
  auto file = std::make_unique<instrument::TInstrumentFile>();
  instrument::CurrentInstrument(*this, FSettings, *file);
  std::vector<unsigned char> bytes = instrument::InstrumentFileBytes(*file);
  // Changes that cancel out, such as a value moved and put back, give the same bytes and send
  // nothing here.
  if (bytes == FKnown) return;
  SetProperty(hmvlv2::InstrumentUri, FLink.Id(LV2_ATOM__Chunk), bytes.data(), static_cast<uint32_t>(bytes.size()));
  FKnown = std::move(bytes);
}

}  // namespace editor
