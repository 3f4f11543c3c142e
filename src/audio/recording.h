#pragma once
// A recording of what the stream plays: the sound as a WAV (TRecorder), and
// beside it, with the same name and ".mid", the take: every note operation as
// the engine applied it, stamped with its frame, as a Standard MIDI File
// (midi::TTakeWriter). Both begin at the same block start, where the engine
// also hands over its phases and voices for the take's header, so a take
// renders again into the WAV's very samples.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "audio/recorder.h"
#include "engine/engine.h"
#include "midi/take_writer.h"
#include "platform/status.h"

namespace audio {

// NAME.wav -> NAME.mid; any other name gets ".mid" added.
std::string TakeFileName(const std::string& WavName);

class TRecording {
 public:
  TRecording();
  ~TRecording();
  TRecording(const TRecording&) = delete;
  TRecording& operator=(const TRecording&) = delete;

  // User-interface thread. Creates both files; they begin at the first block
  // the stream renders after this. On failure nothing records, and the
  // reason names the file ("Cannot create file \"...\": reason"), which
  // also goes into FailedFile when given.
  platform::TStatus Start(const std::string& WavName, std::string* FailedFile = nullptr);
  // User-interface thread. Completes both files; the first failure comes
  // back. Does nothing when idle.
  platform::TStatus Stop();
  bool Recording() const { return FWave.Recording(); }
  // The take has begun: the engine's state at its first block is taken, and
  // what follows must render in that state's blocks.
  bool TakeBegun() const { return FPhase.load(std::memory_order_acquire) == Rolling; }

  TRecorder& Wave() { return FWave; }
  midi::TTakeWriter& Take() { return FTake; }
  // A write failure of either file, handed out once; no value when none.
  std::error_code WriteError(std::string* Text = nullptr);

  // --- The sound thread, around each voice-mode render; never allocate,
  // lock or wait. BeforeRender asks the engine for its state at the next
  // block start once a recording waits to begin; AfterRender records what
  // the render made from that block on (First: frames the engine had handed
  // out before the render).
  void BeforeRender(waves::TEngine& Engine) noexcept;
  void AfterRender(const int16_t* Out, int Frames, uint64_t First) noexcept;
  // The engine's note observer: each operation applied from the take's
  // first frame on goes into the take.
  static void Observe(void* Self, const waves::TNoteEvent& Event, uint64_t Frame) noexcept;

 private:
  midi::TTakeHeader Header() const;
  bool Roll() noexcept;
  bool Takes() noexcept;

  TRecorder FWave;
  midi::TTakeWriter FTake;
  // Written by the rendering thread once asked, read by the take's writer
  // after Begin.
  std::unique_ptr<waves::TRenderState> FState;
  // Idle; Start has armed it; the sound thread has asked the engine for its
  // state; the files take from FState->Frame on. The user-interface thread
  // arms and ends, the sound thread moves it on.
  enum : int { Idle, Armed, Asked, Rolling };
  std::atomic<int> FPhase{Idle};
  std::atomic<bool> FBegun{false};   // this take's state was taken
  std::atomic<uint64_t> FFrames{0};  // frames of sound since the first
  // The sound thread is in a render it may record: Stop waits it out, so
  // the take and the WAV end at the same frame (a render under way as the
  // player stopped, on the ring's own thread, put its notes in the take and
  // not its sound in the WAV). FRenderRolls: the render began rolling
  // (sound thread only).
  std::atomic<bool> FInRender{false};
  bool FRenderRolls = false;
};

}  // namespace audio
