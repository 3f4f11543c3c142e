#pragma once
// The synthesis engine: one object that owns everything a sound is made of
// (the voices, the instrument spectrum and its main slot, the gains, the
// oscillators' phases, the output block, the stream, the recorder and the
// render workers) and that the sound thread drives.
//
// Threads:
// - the sound thread (the device's notification thread) renders: it drains
//   the note queue at the start of every block, then sums, mixes and
//   advances the voices. Nothing on that path allocates, locks or makes a
//   system call other than waking and parking the render workers;
// - any thread (user interface, webcam worker, MIDI) hands note operations
//   to the queue and never waits;
// - the user-interface thread starts and stops the stream and the recording
//   and edits the spectrum (each entry is written whole, so a render never
//   sees a torn one).
// The sine tables and the note and FFT tables (tables.h) are immutable and
// shared by every engine of the process.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/float4.h"
#include "engine/recorder.h"
#include "engine/render_pool.h"
#include "engine/sum_kernels.h"
#include "engine/tables.h"
#include "engine/voices.h"
#include "platform/audio_device.h"
#include "platform/lockfree_queue.h"

namespace waves {

// One range's sums for a block, filled by one render worker.
struct TPartialBlock {
  TFloat4 Samples[BlockGroups];
  int32_t FirstSlot = 0;
  int32_t LastSlot = 0;
};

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
};

// Ten fingers moving at every touch event (a few events per block), a
// webcam and a MIDI controller fit many times over between two blocks; a
// stopped stream keeps what arrives until Play.
constexpr std::size_t NoteQueueCapacity = 4096;

// How much sound waits between a note and the speaker. "standard" plays
// 1024-frame blocks through a ring of three buffers on a notification
// thread; "low" and "lowest" render 256- and 128-frame blocks inside the
// device's own callback, with only the device's periods in between.
enum class TLatency : int32_t { Standard = 0, Low = 1, Lowest = 2 };
constexpr TLatency DefaultLatency = TLatency::Low;
// Frames per block: 1024, 256, 128.
int LatencyBlockFrames(TLatency Latency);
// "standard", "low", "lowest".
const char* LatencyName(TLatency Latency);
// The reverse of LatencyName; false for any other text.
bool ParseLatency(const char* Text, TLatency& Latency);

class TEngine {
 public:
  // Needs the shared tables (InitTables). Voices free, spectrum silent,
  // default gains and main slot, phases seeded as at every start, render
  // workers for the processors of this machine.
  TEngine();
  // Stops the stream and completes a running recording; if the file cannot
  // be completed the reason goes to ShowMessage.
  ~TEngine();
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;

  // --- Note operations: any thread, never wait. Heard from the first block
  // rendered after the call. False when the queue was full (counted).
  bool NoteOn(int32_t Id, float Frequency, float Volume);
  bool NoteMove(int32_t Id, float Frequency, float Volume);
  bool NoteOff(int32_t Id);
  bool ReleaseAllVoices();
  uint64_t NoteQueueOverflows() const { return FOverflows.load(std::memory_order_relaxed); }

  // Applies the queued note operations now. Only where no render can run:
  // the stream stopped, or between two steps of a stepped device.
  void ApplyPendingNotes() noexcept;
  // Called for every note operation as the render applies it (tests watch
  // the order). Set while no render runs.
  using TNoteObserver = void (*)(void* User, const TNoteEvent& Event);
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
  int32_t MainSlot() const { return FMainSlot.load(std::memory_order_relaxed); }
  void SetMainSlot(int32_t Slot) { FMainSlot.store(Slot, std::memory_order_relaxed); }
  float MasterGain() const { return FMasterGain.load(std::memory_order_relaxed); }
  void SetMasterGain(float Gain) { FMasterGain.store(Gain, std::memory_order_relaxed); }
  // The gain at which the loudest clipped sample since the last reset would
  // just have reached full scale; lowered by the renders, reset by the volume bar.
  float ClipGain() const { return FClipGain.load(std::memory_order_relaxed); }
  void SetClipGain(float Gain) { FClipGain.store(Gain, std::memory_order_relaxed); }

  // --- Ranges per block, 1..MaxThreads; user-interface thread. Applies from
  // the next block; workers that are missing are started here.
  int ThreadCount() const { return FThreadCount.load(std::memory_order_relaxed); }
  void SetThreadCount(int Count);

  // --- Block length: user-interface thread; while the stream plays, from
  // the next AudioStart. Voices keep their timing in milliseconds: a
  // time set in 1024-frame blocks (attack, release, a glide's half attack)
  // lasts that many blocks x 1024 / BlockFrames small blocks, and sounding
  // voices are rescaled on the change.
  void SetLatency(TLatency Latency);
  TLatency Latency() const { return FWantedLatency; }
  int BlockFrames() const { return FBlockFrames; }

  // --- Health of the stream since the engine was made; user-interface
  // thread (LateBlocks: any thread). An underrun is a period the device
  // played without our samples (reported by the device); a late block took
  // longer to render than it lasts.
  uint64_t Underruns() const;
  uint64_t LateBlocks() const { return FLate.load(std::memory_order_relaxed); }

  // --- The stream: user-interface thread.
  // Starts the stream in voice mode (true) or static mode (false); nothing
  // while it runs. Returns false when the sound device could not be opened:
  // the stream then counts as running but stays silent, as a player pressing
  // Play expects the buttons to switch; the caller tells the player.
  // The device is the one platform::CreateAudioDevice gives.
  bool AudioStart(bool VoiceMode);
  // Stops the stream; returns once no render runs.
  void AudioStop();
  bool AudioPlaying() const { return FPlaying.load(std::memory_order_acquire); }

  // Recording of what the voice-mode stream plays.
  TRecorder& Recorder() { return FRecorder; }

  // --- The renders: the sound thread, one block at a time. Public for the
  // tests and the benchmarks, which call them while no stream runs.
  void RenderStaticBlock() noexcept;
  void RenderVoiceBlock() noexcept;
  // Pieces of the renders. StartVoiceBlock says whether any voice sounds and
  // fixes what the block's ranges share; each range then works out its own
  // slots of every voice's next amplitudes (RenderVoiceRange).
  // PrepareVoices does all of it at once: every voice's Next, whole bank.
  bool StartVoiceBlock() noexcept;
  bool PrepareVoices() noexcept;
  void FinishVoices() noexcept;
  void RenderStaticRange(TPartialBlock& B) noexcept;
  void RenderVoiceRange(TPartialBlock& B) noexcept;
  // A voice's next amplitudes for slots First..Last (its state unchanged).
  void NextAmplitudes(TVoice& V, int First, int Last) noexcept;
  void MixBlock(bool StaticBlock) noexcept;

  // --- Inspection, for tests and the benchmarks: only while no render runs.
  TVoice* Voices() { return FVoices; }
  const TVoice& Voice(int Index) const { return FVoices[Index]; }
  int32_t* SlotReadGroup() { return FReadGroup; }
  TPartialBlock* PartialBlocks() { return FPartial; }
  int16_t OutputSample(int I) const { return FOutput[I]; }
  void SetOutputSample(int I, int16_t V) { FOutput[I] = V; }
  void CopyOutputBlock(int16_t* Dest) const;
  // Blocks rendered so far (both kinds); read from any thread.
  uint64_t RenderedBlocks() const { return FRendered.load(std::memory_order_relaxed); }
  // Renders found already running when one started: none, ever, by design
  // (one sound thread); the tests read it in every build.
  uint64_t RenderOverlaps() const { return FOverlaps.load(std::memory_order_relaxed); }

 private:
  static void WaveOutProc(platform::TAudioDevice& Device, platform::TWaveMessage Msg, platform::TWaveHeader* Header,
                          void* User);
  void Completion(platform::TAudioDevice& Device, platform::TWaveHeader& Header) noexcept;
  static void PullProc(int16_t* Out, unsigned Frames, bool Underflow, void* User) noexcept;
  void Pull(int16_t* Out, unsigned Frames, bool Underflow) noexcept;
  void RenderTimed() noexcept;
  bool Push(const TNoteEvent& Event);
  void DrainNotes() noexcept;
  void ApplyNote(const TNoteEvent& Event) noexcept;
  void DispatchRanges(bool StaticRanges) noexcept;
  static void RunRange(void* Self, int Index) noexcept;

  // Read by the renders at every block.
  TVoice FVoices[VoiceCount];
  TFloat4 FInstrumentSpectrum[SlotCount];
  std::atomic<int32_t> FMainSlot{DefaultMainSlot};
  std::atomic<float> FMasterGain{DefaultMasterGain};
  std::atomic<float> FClipGain{DefaultMasterGain};
  // The oscillators' phases: the group each slot reads next.
  int32_t FReadGroup[SlotCount];
  // Per-slot scratch of the voice render; each range touches only its own slots.
  alignas(64) float FRampAmplitude[SlotCount];
  alignas(64) float FRampStep[SlotCount];
  int32_t FBlockMainSlot = DefaultMainSlot;  // read once per voice block
  TSlotJob FSlotJobs[SlotCount];  // the sounding slots of each range, per block
  TPartialBlock FPartial[MaxThreads];
  alignas(16) int16_t FOutput[BlockSamples];
  std::atomic<int32_t> FThreadCount{1};
  int32_t FBlockThreads = 1;   // the count of the block being rendered
  TLatency FLatency = TLatency::Standard;  // of the blocks being rendered
  TLatency FWantedLatency = TLatency::Standard;
  void ApplyLatency() noexcept;
  int32_t FBlockFrames = BlockSamples;
  int32_t FBlockGroups = BlockGroups;
  int32_t FTimeScale = 1;  // 1024 / FBlockFrames: small blocks per standard block
  bool FSingleRange = false;  // pull mode: the device's thread sums alone
  bool FStaticRanges = false;  // the kind of the block being rendered

  platform::TLockFreeQueue<TNoteEvent, NoteQueueCapacity> FNotes;
  std::atomic<uint64_t> FOverflows{0};
  TNoteObserver FObserver = nullptr;
  void* FObserverUser = nullptr;
  std::atomic<uint64_t> FRendered{0};
  std::atomic<uint64_t> FOverlaps{0};
  std::atomic<bool> FRendering{false};
  std::atomic<uint64_t> FUnderruns{0};
  std::atomic<uint64_t> FLate{0};

  // The stream.
  static constexpr int WaveBufferCount = 3;
  static constexpr unsigned PullPeriods = 3;
  alignas(16) int16_t FWaveBuffers[WaveBufferCount][BlockSamples];
  platform::TWaveHeader FWaveHeaders[WaveBufferCount];
  std::shared_ptr<platform::TAudioDevice> FDevice;
  std::atomic<bool> FPlaying{false};
  bool FPulling = false;   // the device calls Pull (low latencies)
  int32_t FPullOffset = 0;  // samples of FOutput already handed to the device
  bool FVoiceMode = true;

  TRecorder FRecorder;
  TRenderPool FPool;
};

}  // namespace waves
