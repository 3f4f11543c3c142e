#include "engine/engine.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace waves {

namespace {

const TRateBank& BankOf48() {
  if (!BankBuilt()) throw std::logic_error("TEngine: the tables are not built (InitTables)");
  return RateBank(SampleRate);
}

}  // namespace

TEngine::TEngine() : TEngine(BankOf48()) {}

TEngine::TEngine(const TRateBank& Bank) : FBank(&Bank) {
  ResetVoices(FVoices);
  ClearFloat4s(FInstrumentSpectrum, SlotCount);
  SeedPhases(FReadGroup, Bank);
  std::fill(std::begin(FRampAmplitude), std::end(FRampAmplitude), 0.0f);
  std::fill(std::begin(FRampStep), std::end(FRampStep), 0.0f);
  for (TPartialBlock& b : FPartial) ClearFloat4s(b.Samples, BlockGroups);
  std::memset(FOutput, 0, sizeof FOutput);
  SetThreadCount(ThreadCountFrom(0, static_cast<int>(std::thread::hardware_concurrency())));
}

// --- The player's times -----------------------------------------------------

void TEngine::SetAttackBlocks(int32_t Blocks) {
  FAttack.store(std::clamp(Blocks, MinAttackBlocks, MaxAttackBlocks), std::memory_order_relaxed);
}

void TEngine::SetReleaseBlocks(int32_t Blocks) {
  FRelease.store(std::clamp(Blocks, MinReleaseBlocks, MaxReleaseBlocks), std::memory_order_relaxed);
}

// --- Note operations --------------------------------------------------------

bool TEngine::Push(TNoteEvent Event) {
  if (Event.Offset < 0) Event.Offset = AtNextBlock;
  if (FNotes.Push(Event)) return true;
  FOverflows.fetch_add(1, std::memory_order_relaxed);
  return false;
}

// What a note on and a note move share: the slot and the loudness the note
// has now, at the attack the player has set now.
TNoteEvent TEngine::PlayedEvent(TNoteEvent::TKind Kind, int32_t Id, float Frequency, float Volume,
                                int32_t Offset) const {
  TNoteEvent e;
  e.Kind = Kind;
  e.Id = Id;
  e.Frequency = Frequency;
  e.Slot = NearestSlot(Frequency);
  e.Amplitude = Volume * MasterGain();
  e.AttackBlocks = AttackBlocks();
  e.ReleaseBlocks = ReleaseBlocks();
  e.Offset = Offset;
  e.Volume = Volume;
  return e;
}

bool TEngine::NoteOn(int32_t Id, float Frequency, float Volume, int32_t Offset) {
  return Push(PlayedEvent(TNoteEvent::On, Id, Frequency, Volume, Offset));
}

bool TEngine::NoteMove(int32_t Id, float Frequency, float Volume, int32_t Offset) {
  return Push(PlayedEvent(TNoteEvent::Move, Id, Frequency, Volume, Offset));
}

bool TEngine::NoteOff(int32_t Id, int32_t Offset) {
  TNoteEvent e;
  e.Kind = TNoteEvent::Off;
  e.Id = Id;
  e.Offset = Offset;
  return Push(e);
}

bool TEngine::ReleaseAllVoices(int32_t Offset) {
  TNoteEvent e;
  e.Kind = TNoteEvent::ReleaseAll;
  e.Offset = Offset;
  return Push(e);
}

bool TEngine::Post(const TNoteEvent& Event) { return Push(Event); }

void TEngine::SetNoteObserver(TNoteObserver Observer, void* User) {
  FObserver = Observer;
  FObserverUser = User;
}

void TEngine::TakeNotes() noexcept {
  // Only what is queued now, as far as there is room: a producer that keeps
  // pushing cannot hold the block back. Offsets count from the first frame
  // this call hands out.
  const uint64_t base = FHanded.load(std::memory_order_relaxed);
  while (FPendingCount < NoteQueueCapacity) {
    TNoteEvent e;
    if (!FNotes.Pop(e)) break;
    TPending& p = FPending[(FPendingHead + FPendingCount) % NoteQueueCapacity];
    p.Event = e;
    p.Due = e.Offset < 0 ? -1 : static_cast<int64_t>(base) + e.Offset;
    ++FPendingCount;
  }
}

void TEngine::ApplyNote(const TNoteEvent& e) noexcept {
  // Times are set in 1024-frame blocks at 48 kHz; smaller blocks and higher
  // rates take more of them. Each voice an operation changes begins a step
  // of its own here, wherever the engine's block stands.
  switch (e.Kind) {
    case TNoteEvent::On:
      if (TVoice* v = VoiceNoteOn(FVoices, e.Id, e.Slot, e.Amplitude, BlocksFor(e.AttackBlocks),
                                  BlocksFor(e.ReleaseBlocks))) {
        v->StepFrames = FBlockFrames;
        FReplan = true;
      }
      break;
    case TNoteEvent::Move:
      if (TVoice* v = SoundingVoice(FVoices, e.Id)) {
        const bool ramping = v->State == vsRamp;
        if (VoiceNoteMove(*v, e.Slot, e.Amplitude, BlocksFor(e.AttackBlocks / 2 + 1))) Restep(*v, ramping);
      }
      break;
    case TNoteEvent::Off:
      if (TVoice* v = SoundingVoice(FVoices, e.Id)) {
        Restep(*v, false);
        v->State = vsRelease;
      }
      break;
    case TNoteEvent::ReleaseAll:
      for (TVoice& v : FVoices)
        if (v.State == vsRamp || v.State == vsHold) {
          Restep(v, false);
          v.State = vsRelease;
        }
      break;
  }
}

void TEngine::FollowSpectrumHere() noexcept {
  // Held notes glide to the new spectrum, as a changed note does.
  const int32_t change = BlocksFor(AttackBlocks() / 2 + 1);
  for (TVoice& v : FVoices) {
    if (v.State != vsRamp && v.State != vsHold) continue;
    const bool ramping = v.State == vsRamp;
    VoiceStartChange(v, change);
    Restep(v, ramping);
  }
}

void TEngine::Restep(TVoice& v, bool KeepEnd) noexcept {
  if (!v.Fresh && v.StepDone > 0) {
    Rebase(v);
    if (KeepEnd) v.StepFrames -= v.StepDone;
  }
  if (!KeepEnd) v.StepFrames = FBlockFrames;
  v.StepDone = 0;
  v.Fresh = true;
}

// A voice's level where the render stands becomes its new starting point:
// the rest of the step ramps from there to wherever the change leads.
void TEngine::Rebase(TVoice& v) noexcept {
  const double part = static_cast<double>(v.StepDone) / static_cast<double>(v.StepFrames);
  float* cur = v.Current;
  const float* next = v.Next;
  // Elsewhere both are +0, and so is the level between them.
  TSlotRuns& runs = CurrentRuns(v);
  UniteRuns(runs, NextBufferRuns(v), runs);
  ForRuns(runs, 0, SlotCount - 1, [&](int First, int Last) {
    for (int s = First; s <= Last; ++s)
      cur[s] = cur[s] + static_cast<float>(static_cast<double>(next[s] - cur[s]) * part);
  });
}

void TEngine::ApplyPendingNotes() noexcept {
  TakeNotes();
  const uint64_t at = FHanded.load(std::memory_order_relaxed) + static_cast<uint64_t>(FFilled - FRead);
  for (; FPendingCount > 0; --FPendingCount, FPendingHead = (FPendingHead + 1) % NoteQueueCapacity) {
    const TNoteEvent& e = FPending[FPendingHead].Event;
    ApplyNote(e);
    if (FObserver) FObserver(FObserverUser, e, at);
  }
}

void TEngine::LoadState(const TRenderState& State) {
  SetBlockFrames(State.BlockFrames);
  SetThreadCount(State.Ranges);
  FSingleRange = State.Ranges == 1;
  std::memcpy(FReadGroup, State.Phases, sizeof FReadGroup);
  ResetVoices(FVoices);
  for (int i = 0; i < VoiceCount; ++i) {
    TVoice& v = FVoices[i];
    const TVoiceState& s = State.Voices[i];
    v.Id = s.Id;
    v.State = s.State;
    v.Slot = s.Slot;
    v.Amplitude = s.Amplitude;
    v.AttackLeft = s.AttackLeft;
    v.ReleaseLeft = s.ReleaseLeft;
    v.StepFrames = s.StepFrames;
    v.StepDone = s.StepDone;
    if (v.State == vsFree) continue;
    std::memcpy(v.Current, State.Levels[i], sizeof(float) * SlotCount);
    RunsOfLevels(v.Current, CurrentRuns(v));
    // A step begun before the state was taken goes on to the Next it had.
    v.Fresh = !s.HasNext;
    if (s.HasNext) {
      std::memcpy(v.Next, State.NextLevels[i], sizeof(float) * SlotCount);
      RunsOfLevels(v.Next, NextBufferRuns(v));
      v.NextRuns = NextBufferRuns(v);
      UniteRuns(CurrentRuns(v), v.NextRuns, v.RampRuns);
    }
  }
  FReplan = true;
  FStepsStale = true;
}

// --- The instrument ---------------------------------------------------------

void TEngine::SetSpectrum(int Slot, float Value) {
  for (int j = 0; j < 4; ++j)
    std::atomic_ref<float>(FInstrumentSpectrum[Slot].Lane[j]).store(Value, std::memory_order_relaxed);
  // After the value: the renders that see the flag see the value.
  FSpectrumChanged.store(true, std::memory_order_release);
}

void TEngine::RefreshSpectrumRuns() noexcept {
  if (!FSpectrumChanged.load(std::memory_order_relaxed) || !FSpectrumChanged.exchange(false, std::memory_order_acquire))
    return;
  RunsOfValues([](const void* Self, int Slot) { return static_cast<const TEngine*>(Self)->SpectrumValue(Slot); }, this,
               FSpectrumRuns);
}

void TEngine::ClearSpectrum() {
  for (int s = 0; s < SlotCount; ++s) SetSpectrum(s, 0.0f);
}

// --- Block length -----------------------------------------------------------

void TEngine::SetBlockFrames(int Frames) {
  if (Frames != 1024 && Frames != 512 && Frames != 256 && Frames != 128)
    throw std::invalid_argument("TEngine::SetBlockFrames: 1024, 512, 256 or 128 frames");
  Restart();
  // A sounding voice keeps the time it has left: a step it is in the middle
  // of goes on as it was, the steps after it take the new length.
  for (TVoice& v : FVoices) {
    if (v.State == vsFree) continue;
    auto rescale = [&](int32_t left) { return left <= 0 ? left : std::max(1, left * FBlockFrames / Frames); };
    const bool going = !v.Fresh && v.StepDone > 0;
    auto rest = [&](int32_t left) { return going && left > 0 ? 1 + std::max(0, (left - 1) * FBlockFrames / Frames) : rescale(left); };
    v.AttackLeft = v.State == vsRamp ? rest(v.AttackLeft) : rescale(v.AttackLeft);
    v.ReleaseLeft = v.State == vsRelease ? rest(v.ReleaseLeft) : rescale(v.ReleaseLeft);
    if (!going) v.StepFrames = Frames;
  }
  FBlockFrames = Frames;
}

int32_t TEngine::BlocksFor(int32_t Blocks) const noexcept {
  // Blocks x 1024 x Rate / (48000 x BlockFrames), to the nearest: exact at
  // 48 kHz, where a block length always divides 1024.
  const int64_t num = int64_t{Blocks} * BlockSamples * FBank->Rate;
  const int64_t den = int64_t{SampleRate} * FBlockFrames;
  return static_cast<int32_t>(std::max<int64_t>(1, (2 * num + den) / (2 * den)));
}

bool TEngine::SetSimdWidth(SimdWidth Width) {
  const TSumKernels* k = SumKernelsFor(Width);
  if (!k) return false;
  FKernels = k;
  return true;
}

void TEngine::SetThreadCount(int Count) {
  const int n = std::clamp(Count, 1, MaxThreads);
  FPool.Reserve(n);
  FThreadCount.store(n, std::memory_order_relaxed);
}

}  // namespace waves
