#pragma once
// Where played notes go: the engine, or a MIDI output that repeats them to
// another instrument. The same four operations as the engine's, so a MIDI
// controller and the surface speak one language.
#include <cstdint>

namespace waves {
class TEngine;
}

namespace midi {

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
  explicit TEngineNotes(waves::TEngine& Engine) : FEngine(Engine) {}
  void NoteOn(int32_t Id, float Frequency, float Volume) override;
  void NoteMove(int32_t Id, float Frequency, float Volume) override;
  void NoteOff(int32_t Id) override;
  void ReleaseAll() override;

 private:
  waves::TEngine& FEngine;
};

}  // namespace midi
