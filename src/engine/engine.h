#pragma once
// The synthesis engine: one object that owns everything a sound is made of
// (the voices, the instrument spectrum and its main slot, the gains, the
// oscillators' phases, the output block and the render workers). It owns no
// device: a host (the program's audio stream, the command-line renders, the
// plugin) calls Render with its own buffer.
//
// Threads:
// - one thread at a time renders (the host's: a device callback, a render-
//   ahead thread, a plugin's run, an offline loop). Render drains the note
//   queue, then sums, mixes and advances the voices. Nothing on that path
//   allocates, locks or makes a system call other than waking and parking
//   the render workers;
// - any thread hands note operations to the queue and never waits;
// - the controlling thread (the program's user interface, a host's main
//   thread) sets the block length and the render-ahead rule while no render
//   runs; the instrument, the gains, the thread count and the attack and
//   release times may change at any time.
// The sine tables and the note and FFT tables (tables.h) are immutable and
// shared by every engine of the process.
#include <atomic>
#include <cstdint>

#include "engine/float4.h"
#include "engine/lockfree_queue.h"
#include "engine/render_pool.h"
#include "engine/render_state.h"
#include "engine/sum_kernels.h"
#include "engine/tables.h"
#include "engine/voices.h"

namespace waves {

// One range's sums for a piece of a block, filled by one render worker.
struct TPartialBlock {
  TFloat4 Samples[BlockGroups];
  int32_t FirstSlot = 0;
  int32_t LastSlot = 0;
};

// An event's offset when it has none: it applies at the start of the next
// block, as live input does.
constexpr int32_t AtNextBlock = -1;

// A note operation on its way from a player's input to the voices. The
// loudness and the times are taken when the operation is made, as the
// player set them at that moment.
struct TNoteEvent {
  enum TKind : int32_t { On, Move, Off, ReleaseAll };
  TKind Kind = On;
  int32_t Id = 0;
  float Frequency = 0.0f;
  int32_t Slot = -1;       // nearest slot of Frequency; -1 at or above the top slot
  float Amplitude = 0.0f;  // volume x master gain
  int32_t AttackBlocks = 1;
  int32_t ReleaseBlocks = 1;
  // Frames into the next Render at which the event applies (a host with
  // timestamps places notes on their frames), or AtNextBlock.
  int32_t Offset = AtNextBlock;
  float Volume = 0.0f;  // the player's loudness 0..1, before the master gain
};

// Ten fingers moving at every touch event (a few events per block), a
// webcam and a MIDI controller fit many times over between two blocks; a
// stopped stream keeps what arrives until Play.
constexpr std::size_t NoteQueueCapacity = 4096;

// The attack and release times, in blocks of 1024 frames (21.33 ms each).
constexpr int32_t MinAttackBlocks = 1, MaxAttackBlocks = 25;
constexpr int32_t MinReleaseBlocks = 1, MaxReleaseBlocks = 200;

// What Render sums: the voices, or the instrument spectrum as it stands
// (unshifted, at the master gain: the instrument window's preview).
enum class TRenderMode : int32_t { Voices, Static };

class TEngine {
 public:
  // Needs the shared tables (InitTables or StartInitTables). Voices free,
  // spectrum silent, default gains and main slot, phases seeded as at every
  // start, render workers for the processors of this machine. Plays at 48
  // kHz, or at the rate of the bank it is given (RateBank): the slots keep
  // their frequencies and the times their milliseconds.
  TEngine();
  explicit TEngine(const TRateBank& Bank);
  ~TEngine() = default;
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;

  // --- The player's times: any thread; a note takes them when it is played.
  // Clamped to their ranges.
  void SetAttackBlocks(int32_t Blocks);
  void SetReleaseBlocks(int32_t Blocks);
  int32_t AttackBlocks() const { return FAttack.load(std::memory_order_relaxed); }
  int32_t ReleaseBlocks() const { return FRelease.load(std::memory_order_relaxed); }

  // --- Note operations: any thread, never wait. Heard from the block
  // rendered after the call, or from frame Offset of the next Render.
  // False when the queue was full (counted).
  bool NoteOn(int32_t Id, float Frequency, float Volume, int32_t Offset = AtNextBlock);
  bool NoteMove(int32_t Id, float Frequency, float Volume, int32_t Offset = AtNextBlock);
  bool NoteOff(int32_t Id, int32_t Offset = AtNextBlock);
  bool ReleaseAllVoices(int32_t Offset = AtNextBlock);
  // An event made elsewhere (a recorded take), applied as given.
  bool Post(const TNoteEvent& Event);
  uint64_t NoteQueueOverflows() const { return FOverflows.load(std::memory_order_relaxed); }

  // Applies every queued note operation now. Only while no render can run.
  void ApplyPendingNotes() noexcept;
  // Called on the rendering thread for every note operation as it is
  // applied, with the frame it applies at (frames Render has handed out
  // before it, counted from the engine's start). Set while no render runs.
  using TNoteObserver = void (*)(void* User, const TNoteEvent& Event, uint64_t Frame);
  void SetNoteObserver(TNoteObserver Observer, void* User);

  // --- The instrument: any thread; each value is read and written whole.
  // All four lanes of an entry hold the same value; the renders read lane 0
  // only, each lane is written whole, so a reader never sees a torn entry.
  // Inline: the voice preparation reads it for every slot of every voice.
  float SpectrumValue(int Slot) const {
    return std::atomic_ref<float>(const_cast<float&>(FInstrumentSpectrum[Slot].Lane[0])).load(std::memory_order_relaxed);
  }
  void SetSpectrum(int Slot, float Value);
  void ClearSpectrum();
  // After a change of the whole instrument (an A/B switch, an undo): held
  // notes, which keep their levels, glide to it from the next block, over
  // half the attack time as a changed note does.
  void FollowSpectrum() { FFollowSpectrum.store(true, std::memory_order_release); }
  int32_t MainSlot() const { return FMainSlot.load(std::memory_order_relaxed); }
  void SetMainSlot(int32_t Slot) { FMainSlot.store(Slot, std::memory_order_relaxed); }
  float MasterGain() const { return FMasterGain.load(std::memory_order_relaxed); }
  void SetMasterGain(float Gain) { FMasterGain.store(Gain, std::memory_order_relaxed); }
  // The gain at which the loudest clipped sample since the last reset would
  // just have reached full scale; lowered by the renders, reset by the volume bar.
  float ClipGain() const { return FClipGain.load(std::memory_order_relaxed); }
  void SetClipGain(float Gain) { FClipGain.store(Gain, std::memory_order_relaxed); }

  // --- Ranges per block, 1..MaxThreads; any thread but the rendering one.
  // Applies from the next block; workers that are missing are started here.
  int ThreadCount() const { return FThreadCount.load(std::memory_order_relaxed); }
  void SetThreadCount(int Count);
  // All slots in one range on the rendering thread, whatever the thread
  // count: for a device that pulls small blocks, where waiting for a worker
  // would put a second thread's scheduling on the deadline. While no render runs.
  void SetSingleRange(bool On) { FSingleRange = On; }

  // --- The summation kernels' vector width: the widest this processor runs
  // unless forced narrower (tests, benchmarks). False (and no change) when
  // the processor cannot run that width. While no render runs.
  bool SetSimdWidth(SimdWidth Width);
  SimdWidth Simd() const { return FKernels->Width; }

  // --- Block length: 1024, 512, 256 or 128 frames; while no render runs.
  // Voices keep their timing in milliseconds: a time set in 1024-frame
  // blocks at 48 kHz (attack, release, a glide's half attack) lasts that many
  // blocks x (1024 / BlockFrames) x (Rate / 48000) blocks of the engine,
  // rounded to the nearest (at least one), and sounding voices are rescaled.
  void SetBlockFrames(int Frames);
  int BlockFrames() const { return FBlockFrames; }
  // The bank the engine plays and its sample rate.
  const TRateBank& Bank() const { return *FBank; }
  int Rate() const { return FBank->Rate; }
  // Blocks of this engine that last as long as Blocks 1024-frame blocks at 48 kHz.
  int32_t BlocksFor(int32_t Blocks) const noexcept;
  // Whether Render may render the rest of a block past the end of a call and
  // keep it for the next (true, the default: every block is whole). A host
  // whose events carry offsets into calls shorter than a block turns it off,
  // so a block ends where a call ends and the next call's events still land
  // on their frames. While no render runs.
  void SetRenderAhead(bool On) { FRenderAhead = On; }

  // --- Rendering: one thread at a time.
  // Writes Frames samples (any count) into Out: first what the previous call
  // rendered ahead, then new blocks. Queued note operations apply at the
  // start of the next block, or on their offset's frame (rounded down to four
  // frames; a frame already rendered ahead is late, and takes the next one).
  void Render(int16_t* Out, int Frames, TRenderMode Mode = TRenderMode::Voices) noexcept;
  // Drops what was rendered ahead; the next Render begins a new block (a
  // block begun in pieces is finished first). For a host that starts again.
  void Restart() noexcept;
  // Frames Render has handed out since the engine was made.
  uint64_t RenderedFrames() const { return FHanded.load(std::memory_order_relaxed); }
  // Frames the last Render call summed (0 when it only handed out what was
  // rendered ahead); rendering thread.
  int LastSummedFrames() const { return FLastSummed; }
  // Whole blocks rendered so far (both kinds); read from any thread.
  uint64_t RenderedBlocks() const { return FRendered.load(std::memory_order_relaxed); }
  // Renders found already running when one started: none, ever, by design
  // (one rendering thread); the tests read it in every build.
  uint64_t RenderOverlaps() const { return FOverlaps.load(std::memory_order_relaxed); }

  // --- One whole block into the output block, the queued notes applied
  // first: the unit Render is made of. For the tests and the benchmarks,
  // between calls of Render that left no block begun.
  void RenderStaticBlock() noexcept;
  void RenderVoiceBlock() noexcept;
  // Pieces of the renders, with every sounding voice at the start of a step
  // (as the tests and benchmarks drive them, whole blocks at a time).
  // StartVoiceBlock says whether any voice sounds and fixes what the block's
  // ranges share; each range then works out its own slots of every voice's
  // next amplitudes (RenderVoiceRange). PrepareVoices does all of it at
  // once: every voice's Next, whole bank. FinishVoices ends every voice's
  // step.
  bool StartVoiceBlock() noexcept;
  bool PrepareVoices() noexcept;
  void FinishVoices() noexcept;
  void RenderStaticRange(TPartialBlock& B) noexcept;
  void RenderVoiceRange(TPartialBlock& B) noexcept;
  // A voice's next amplitudes for slots First..Last (its state unchanged).
  void NextAmplitudes(TVoice& V, int First, int Last) noexcept;
  // The same where the block's plan says they may sound (V.NextRuns), and
  // +0 where the buffer held anything else: what a render works out.
  void NextAmplitudesInRuns(TVoice& V, int First, int Last) noexcept;
  void MixBlock(bool StaticBlock) noexcept;

  // --- The state rendering goes on from, for a take that must render again
  // as it sounded. Rendering thread, between renders: the state at the start
  // of the next block, before its note operations apply, is copied into Into
  // and Into->Saved set (nullptr withdraws a request). Nothing is allocated.
  void SaveStateAtNextBlock(TRenderState* Into) noexcept { FSaveInto = Into; }
  // While no render runs: the next Render begins a block of State's length,
  // summed in State's ranges (the thread count follows), from State's phases
  // and voices.
  void LoadState(const TRenderState& State);

  // --- Inspection, for tests and the benchmarks: only while no render runs.
  TVoice* Voices() { return FVoices; }
  const TVoice& Voice(int Index) const { return FVoices[Index]; }
  int32_t* SlotReadGroup() { return FReadGroup; }
  TPartialBlock* PartialBlocks() { return FPartial; }
  int16_t OutputSample(int I) const { return FOutput[I]; }
  void SetOutputSample(int I, int16_t V) { FOutput[I] = V; }
  void CopyOutputBlock(int16_t* Dest) const;

 private:
  // A queued event with the frame it is due at (Due < 0: the next block's start).
  struct TPending {
    TNoteEvent Event;
    int64_t Due;
  };
  bool Push(TNoteEvent Event);
  TNoteEvent PlayedEvent(TNoteEvent::TKind Kind, int32_t Id, float Frequency, float Volume, int32_t Offset) const;
  void TakeNotes() noexcept;
  void ApplyNote(const TNoteEvent& Event) noexcept;
  void FollowSpectrumHere() noexcept;
  // A voice that changes where the render stands: a step it is in the middle
  // of ends here (its level here becomes Current), and a new one begins, of
  // the rest of that step (KeepEnd: an unfinished ramp keeps its timing) or
  // of a whole block.
  void Restep(TVoice& V, bool KeepEnd) noexcept;
  void Rebase(TVoice& V) noexcept;
  // A voice's step ends: its counts go on and a new step begins (Fresh).
  void FinishStep(TVoice& V) noexcept;
  void AdvanceVoices(int Frames) noexcept;
  // End, or the first frame before it at which a voice's step ends, for a
  // piece that begins at Start.
  int StepEnd(int Start, int End) const noexcept;
  // Before a piece is summed: where the fresh voices' next levels may sound,
  // and where any voice may.
  void PlanPiece() noexcept;
  // Where a sounding voice's Next and its ramp may sound this block (from
  // its Current's runs and the spectrum's), and where any voice may.
  void PlanVoice(TVoice& V) noexcept;
  void UniteSounding() noexcept;
  // After the block's first piece: each voice's Next buffer holds its plan.
  void KeepNextRuns() noexcept;
  void RefreshSpectrumRuns() noexcept;
  void RenderPiece(int End, TRenderMode Mode) noexcept;
  void SaveState(TRenderState& Into, uint64_t Frame) const noexcept;
  void WholeBlock(TRenderMode Mode) noexcept;
  void MixGroups(int FirstGroup, int Groups, bool StaticBlock) noexcept;
  void DispatchRanges(bool StaticRanges, bool More = false) noexcept;
  static void RunRange(void* Self, int Index) noexcept;

  // Read by the renders at every block.
  const TRateBank* FBank;
  TVoice FVoices[VoiceCount];
  TFloat4 FInstrumentSpectrum[SlotCount];
  std::atomic<int32_t> FMainSlot{DefaultMainSlot};
  std::atomic<float> FMasterGain{DefaultMasterGain};
  std::atomic<float> FClipGain{DefaultMasterGain};
  std::atomic<int32_t> FAttack{MinAttackBlocks};
  std::atomic<int32_t> FRelease{MinReleaseBlocks};
  // The oscillators' phases: the group each slot reads next.
  int32_t FReadGroup[SlotCount];
  // Per-slot scratch of the voice render; each range touches only its own slots.
  alignas(64) float FRampAmplitude[SlotCount];
  alignas(64) float FRampStep[SlotCount];
  int32_t FStepMainSlot = DefaultMainSlot;  // read once for the steps that begin together
  // Where the instrument spectrum is not +0, worked out again on the
  // rendering thread when it has changed.
  TSlotRuns FSpectrumRuns;
  std::atomic<bool> FSpectrumChanged{true};
  // Where any voice may sound, and whether FRampStep has to be worked out
  // again (a voice's step begins or it falls silent); FReplan: FSounding
  // too, for a voice that fell silent.
  TSlotRuns FSounding;
  bool FStepsStale = true;
  bool FReplan = true;
  TSlotJob FSlotJobs[SlotCount];  // the sounding slots of each range, per piece
  TPartialBlock FPartial[MaxThreads];
  alignas(16) int16_t FOutput[BlockSamples];
  std::atomic<int32_t> FThreadCount{1};
  int32_t FBlockThreads = 1;   // the count of the piece being rendered
  int32_t FBlockFrames = BlockSamples;
  bool FSingleRange = false;
  bool FRenderAhead = true;
  const TSumKernels* FKernels = &DefaultSumKernels();
  bool FStaticRanges = false;  // the kind of the piece being rendered
  // The piece being rendered: its first frame in the block and its length.
  int32_t FPieceStart = 0;
  int32_t FPieceFrames = BlockSamples;

  // The output: FOutput holds the block being rendered; frames [0, FFilled)
  // are rendered, [FRead, FFilled) not handed out yet.
  int32_t FFilled = 0;
  int32_t FRead = 0;
  int FLastSummed = 0;
  std::atomic<uint64_t> FHanded{0};

  TLockFreeQueue<TNoteEvent, NoteQueueCapacity> FNotes;
  // Taken from the queue, waiting for their frame; rendering thread only.
  TPending FPending[NoteQueueCapacity];
  std::size_t FPendingHead = 0, FPendingCount = 0;
  std::atomic<uint64_t> FOverflows{0};
  TRenderState* FSaveInto = nullptr;
  std::atomic<bool> FFollowSpectrum{false};
  TNoteObserver FObserver = nullptr;
  void* FObserverUser = nullptr;
  std::atomic<uint64_t> FRendered{0};
  std::atomic<uint64_t> FOverlaps{0};
  std::atomic<bool> FRendering{false};

  TRenderPool FPool;
};

}  // namespace waves
