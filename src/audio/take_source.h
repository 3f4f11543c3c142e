#pragma once
// A take (or any MIDI file, as read by midi::ReadMidiFile) played into an
// engine on its frames: each operation goes into the note queue with its
// offset shortly before the render that reaches it. A take with our exact
// records also brings back the phases and voices it began with, so it
// renders into the samples it was recorded as.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "midi/midi_file.h"

namespace audio {

class TTakeSource {
 public:
  TTakeSource();
  ~TTakeSource();

  // Takes the events of Take. False, with the reason, when the take's
  // recorded state is damaged; nothing changes then.
  bool Load(midi::TMidiFileTake Take, std::string& Error);

  // While no render runs: the engine takes the take's block length, phases
  // and voices (an exact take) and the take starts again from its first event.
  void Prepare(waves::TEngine& Engine);
  // Rendering thread, before a render of Frames frames that begins at frame
  // Frame of the take: queues what falls before the end of the block after
  // it. Never allocates; what the queue cannot take now waits for the next call.
  void Feed(waves::TEngine& Engine, uint64_t Frame, int Frames) noexcept;

  const midi::TMidiFileTake& Take() const { return FTake; }
  uint64_t EndFrame() const { return FTake.EndFrame; }

 private:
  midi::TMidiFileTake FTake;
  std::unique_ptr<waves::TRenderState> FState;  // null: the engine's own
  std::size_t FNext = 0;
};

// Renders the whole take offline into Out (called with each piece of
// samples, in order), from Prepare to the take's last frame.
void RenderTake(TTakeSource& Source, waves::TEngine& Engine,
                const std::function<void(const int16_t* Samples, int Frames)>& Out);

}  // namespace audio
