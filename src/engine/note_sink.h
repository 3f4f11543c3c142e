#pragma once
// Where played notes go: the one path from every input (mouse, fingers,
// webcam, computer keyboard, MIDI) to the engine, and on to a MIDI output
// that repeats them when there is one. The same four operations as the
// engine's, so every input speaks one language.
#include <atomic>
#include <cstdint>

namespace waves {

class TEngine;

class TNoteSink {
 public:
  virtual ~TNoteSink() = default;
  virtual void NoteOn(int32_t Id, float Frequency, float Volume) = 0;
  virtual void NoteMove(int32_t Id, float Frequency, float Volume) = 0;
  virtual void NoteOff(int32_t Id) = 0;
  virtual void ReleaseAll() = 0;
};

// The engine's note queue: any thread, never waits.
class TEngineNotes final : public TNoteSink {
 public:
  explicit TEngineNotes(TEngine& Engine) : FEngine(Engine) {}
  void NoteOn(int32_t Id, float Frequency, float Volume) override;
  void NoteMove(int32_t Id, float Frequency, float Volume) override;
  void NoteOff(int32_t Id) override;
  void ReleaseAll() override;

 private:
  TEngine& FEngine;
};

// One sink that plays another and repeats every operation to the echoes
// that are set (a MIDI output, an OSC target: one slot each). An echo may be
// set or cleared on any thread; the one that clears it must not destroy it
// while an operation may still be repeated to it (the program clears it on
// the thread that plays).
class TNoteTee final : public TNoteSink {
 public:
  static constexpr int EchoSlots = 2;
  explicit TNoteTee(TNoteSink& Primary) : FPrimary(Primary) {}
  void SetEcho(TNoteSink* Echo, int Slot = 0) { FEchoes[Slot].store(Echo, std::memory_order_release); }
  TNoteSink* Echo(int Slot = 0) const { return FEchoes[Slot].load(std::memory_order_acquire); }

  void NoteOn(int32_t Id, float Frequency, float Volume) override;
  void NoteMove(int32_t Id, float Frequency, float Volume) override;
  void NoteOff(int32_t Id) override;
  void ReleaseAll() override;

 private:
  TNoteSink& FPrimary;
  std::atomic<TNoteSink*> FEchoes[EchoSlots] = {nullptr, nullptr};
};

}  // namespace waves
