#include "engine/engine.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "settings/settings_store.h"

namespace waves {

TEngine::TEngine() {
  if (!BankBuilt()) throw std::logic_error("TEngine: the tables are not built (InitTables)");
  ResetVoices(FVoices);
  ClearFloat4s(FInstrumentSpectrum, SlotCount);
  SeedPhases(FReadGroup);
  std::fill(std::begin(FRampAmplitude), std::end(FRampAmplitude), 0.0f);
  std::fill(std::begin(FRampStep), std::end(FRampStep), 0.0f);
  for (TPartialBlock& b : FPartial) ClearFloat4s(b.Samples, BlockGroups);
  std::memset(FOutput, 0, sizeof FOutput);
  std::memset(FWaveBuffers, 0, sizeof FWaveBuffers);
  for (int i = 0; i < WaveBufferCount; ++i) {
    FWaveHeaders[i].Data = FWaveBuffers[i];
    FWaveHeaders[i].BufferLength = BlockSamples * sizeof(int16_t);
  }
  SetThreadCount(GetThreadCount());
}

// --- Note operations --------------------------------------------------------

bool TEngine::Push(const TNoteEvent& Event) {
  if (FNotes.Push(Event)) return true;
  FOverflows.fetch_add(1, std::memory_order_relaxed);
  return false;
}

// What a note on and a note move share: the slot and the loudness the note
// has now, at the attack the player has set now.
static TNoteEvent PlayedEvent(TNoteEvent::TKind Kind, int32_t Id, float Frequency, float Amplitude) {
  TNoteEvent e;
  e.Kind = Kind;
  e.Id = Id;
  e.Frequency = Frequency;
  e.Slot = NearestSlot(Frequency);
  e.Amplitude = Amplitude;
  e.AttackBlocks = settings::Position(settings::TrackBarAttackTime);
  return e;
}

bool TEngine::NoteOn(int32_t Id, float Frequency, float Volume) {
  TNoteEvent e = PlayedEvent(TNoteEvent::On, Id, Frequency, Volume * MasterGain());
  e.ReleaseBlocks = settings::Position(settings::TrackBarReleaseTime);
  return Push(e);
}

bool TEngine::NoteMove(int32_t Id, float Frequency, float Volume) {
  return Push(PlayedEvent(TNoteEvent::Move, Id, Frequency, Volume * MasterGain()));
}

bool TEngine::NoteOff(int32_t Id) {
  TNoteEvent e;
  e.Kind = TNoteEvent::Off;
  e.Id = Id;
  return Push(e);
}

bool TEngine::ReleaseAllVoices() {
  TNoteEvent e;
  e.Kind = TNoteEvent::ReleaseAll;
  return Push(e);
}

void TEngine::SetNoteObserver(TNoteObserver Observer, void* User) {
  FObserver = Observer;
  FObserverUser = User;
}

void TEngine::ApplyNote(const TNoteEvent& e) noexcept {
  switch (e.Kind) {
    case TNoteEvent::On:
      // Times are set in 1024-frame blocks; smaller blocks take more of them.
      VoiceNoteOn(FVoices, e.Id, e.Slot, e.Amplitude, e.AttackBlocks * FTimeScale, e.ReleaseBlocks * FTimeScale);
      break;
    case TNoteEvent::Move:
      VoiceNoteMove(FVoices, e.Id, e.Slot, e.Amplitude, e.AttackBlocks, FTimeScale);
      break;
    case TNoteEvent::Off:
      VoiceNoteOff(FVoices, e.Id);
      break;
    case TNoteEvent::ReleaseAll:
      VoiceReleaseAll(FVoices);
      break;
  }
  if (FObserver) FObserver(FObserverUser, e);
}

void TEngine::DrainNotes() noexcept {
  // Only what is queued now: a producer that keeps pushing cannot hold the
  // block back.
  for (std::size_t n = 0; n < NoteQueueCapacity; ++n) {
    TNoteEvent e;
    if (!FNotes.Pop(e)) break;
    ApplyNote(e);
  }
}

void TEngine::ApplyPendingNotes() noexcept { DrainNotes(); }

// --- The instrument ---------------------------------------------------------

void TEngine::SetSpectrum(int Slot, float Value) {
  for (int j = 0; j < 4; ++j)
    std::atomic_ref<float>(FInstrumentSpectrum[Slot].Lane[j]).store(Value, std::memory_order_relaxed);
}

void TEngine::ClearSpectrum() {
  for (int s = 0; s < SlotCount; ++s) SetSpectrum(s, 0.0f);
}

// --- Latency ----------------------------------------------------------------

int LatencyBlockFrames(TLatency Latency) {
  switch (Latency) {
    case TLatency::Low:
      return 256;
    case TLatency::Lowest:
      return 128;
    default:
      return BlockSamples;
  }
}

const char* LatencyName(TLatency Latency) {
  switch (Latency) {
    case TLatency::Low:
      return "low";
    case TLatency::Lowest:
      return "lowest";
    default:
      return "standard";
  }
}

bool ParseLatency(const char* Text, TLatency& Latency) {
  for (TLatency l : {TLatency::Standard, TLatency::Low, TLatency::Lowest}) {
    if (Text && std::strcmp(Text, LatencyName(l)) == 0) {
      Latency = l;
      return true;
    }
  }
  return false;
}

void TEngine::SetLatency(TLatency Latency) {
  FWantedLatency = Latency;
  if (!FPlaying.load(std::memory_order_acquire)) ApplyLatency();
}

void TEngine::ApplyLatency() noexcept {
  const TLatency Latency = FWantedLatency;
  const int frames = LatencyBlockFrames(Latency);
  const int scale = BlockSamples / frames;
  // A sounding voice keeps the time it has left.
  for (TVoice& v : FVoices) {
    if (v.State == vsFree) continue;
    auto rescale = [&](int32_t left) { return left <= 0 ? left : std::max(1, left * scale / FTimeScale); };
    v.AttackLeft = rescale(v.AttackLeft);
    v.ReleaseLeft = rescale(v.ReleaseLeft);
  }
  FLatency = Latency;
  FBlockFrames = frames;
  FBlockGroups = frames / 4;
  FTimeScale = scale;
}

uint64_t TEngine::Underruns() const {
  uint64_t n = FUnderruns.load(std::memory_order_relaxed);
  // The ring's device counts its own; the pulled one reports each to us.
  if (FDevice && !FPulling) n += FDevice->Underruns();
  return n;
}

void TEngine::SetThreadCount(int Count) {
  const int n = std::clamp(Count, 1, MaxThreads);
  FPool.Reserve(n);
  FThreadCount.store(n, std::memory_order_relaxed);
}

}  // namespace waves
