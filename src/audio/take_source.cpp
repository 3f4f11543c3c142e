/*
 * Plays the events of a loaded take into an engine's note queue, timed against the render about to
 * come. Load checks a take and decodes its state, Prepare gives that state to the engine and
 * rewinds, and Feed must then run before each render with the frame it starts at. FNext is the
 * cursor they share; it moves past an event only once the engine has accepted it. RenderTake shows
 * the whole order of calls.
 */
#include "audio/take_source.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace audio {

TTakeSource::TTakeSource() = default;
TTakeSource::~TTakeSource() = default;

// Builds the state in a local and assigns the members only after the last check, so a refused take
// leaves the earlier one in place. A take that is not exact, or has no phases, loads with a null
// FState, and Prepare then leaves the engine's state as it is.
bool TTakeSource::Load(midi::TMidiFileTake Take, std::string& Error) {
  std::unique_ptr<waves::TRenderState> state;
  const midi::TTakeHeader& h = Take.Header;
  if (Take.Exact && !h.Phases.empty()) {
    // The phases and levels are those of the 48 kHz bank.
    if (h.SampleRate != static_cast<uint32_t>(waves::SampleRate)) {
      Error = "the take was played at " + std::to_string(h.SampleRate) + " Hz, not at " +
              std::to_string(waves::SampleRate) + " Hz";
      return false;
    }
    state = std::make_unique<waves::TRenderState>();
    if (h.BlockFrames != 1024 && h.BlockFrames != 512 && h.BlockFrames != 256 && h.BlockFrames != 128) {
      Error = "the take's block length (" + std::to_string(h.BlockFrames) + " frames) is not one this engine plays";
      return false;
    }
    // The count must match before the copy below, which writes into an array that does not grow.
    if (h.Phases.size() != static_cast<std::size_t>(waves::SlotCount)) {
      Error = "the take's phases are not this engine's (" + std::to_string(h.Phases.size()) + " of them)";
      return false;
    }
    state->BlockFrames = static_cast<int32_t>(h.BlockFrames);
    std::copy(h.Phases.begin(), h.Phases.end(), state->Phases);
    std::string why;
    // The state is decoded only if the phases pass; whichever step fails leaves its reason in why.
    if (!waves::CheckPhases(state->Phases, why) || !waves::DecodeState(h.State.data(), h.State.size(), *state, why)) {
      Error = "the take's recorded state is damaged: " + why;
      return false;
    }
  }
  FTake = std::move(Take);
  FState = std::move(state);
  FNext = 0;
  return true;
}

void TTakeSource::Prepare(waves::TEngine& Engine) {
  if (FState) Engine.LoadState(*FState);
  FNext = 0;
}

void TTakeSource::Feed(waves::TEngine& Engine, uint64_t Frame, int Frames) noexcept {
  // A render may go on into the next block and keep it: what falls there
  // must be queued already.
  const uint64_t horizon = Frame + static_cast<uint64_t>(Frames) + static_cast<uint64_t>(Engine.BlockFrames());
  const std::vector<midi::TTakeEvent>& events = FTake.Events;
  // Relies on events being in frame order, as it stops at the first one past the horizon. With
  // Frame 2048, 512 frames and blocks of 1024 the horizon is 3584: an event at 3000 is queued with
  // offset 952, one at 3584 waits.
  for (; FNext < events.size() && events[FNext].Frame < horizon; ++FNext) {
    const midi::TTakeEvent& e = events[FNext];
    // An event held back by a full queue may already lie before Frame; it gets offset 0, where the
    // unsigned difference would wrap.
    const int32_t offset = e.Frame > Frame ? static_cast<int32_t>(e.Frame - Frame) : 0;
    bool queued;
    if (e.AttackBlocks > 0) {
      // Our own record: applied as the engine applied it.
      waves::TNoteEvent n;
      // A plain cast between two enumerations: their values must stay numbered alike, here and in
      // TRecording::Observe.
      n.Kind = static_cast<waves::TNoteEvent::TKind>(e.Kind);
      n.Id = e.Id;
      n.Frequency = e.Frequency;
      n.Slot = e.Slot;
      n.Amplitude = e.Amplitude;
      n.AttackBlocks = e.AttackBlocks;
      n.ReleaseBlocks = e.ReleaseBlocks;
      n.Offset = offset;
      n.Volume = e.Volume;
      queued = Engine.Post(n);
    } else {
      // Another program's notes: at this engine's gain and times.
      switch (e.Kind) {
        case midi::TTakeEvent::On:
          queued = Engine.NoteOn(e.Id, e.Frequency, e.Volume, offset);
          break;
        case midi::TTakeEvent::Move:
          queued = Engine.NoteMove(e.Id, e.Frequency, e.Volume, offset);
          break;
        case midi::TTakeEvent::Off:
          queued = Engine.NoteOff(e.Id, offset);
          break;
        default:
          queued = Engine.ReleaseAllVoices(offset);
          break;
      }
    }
    // Leaving by break skips the loop's increment, so the refused event is the first one tried
    // again.
    if (!queued) break;  // the queue is full: the rest next time
  }
}

void RenderTake(TTakeSource& Source, waves::TEngine& Engine,
                const std::function<void(const int16_t* Samples, int Frames)>& Out) {
  Engine.Restart();
  Source.Prepare(Engine);
  // Sized after Prepare, because an exact take can change the engine's block length.
  std::vector<int16_t> block(static_cast<std::size_t>(Engine.BlockFrames()));
  const uint64_t end = Source.EndFrame();
  for (uint64_t at = 0; at < end;) {
    // The last piece may be shorter: an end at 2500 with blocks of 1024 gives 1024, 1024 and 452
    // frames. With an end at 0, Out is not called.
    const int n = static_cast<int>(std::min<uint64_t>(block.size(), end - at));
    Source.Feed(Engine, at, n);
    Engine.Render(block.data(), n);
    Out(block.data(), n);
    at += static_cast<uint64_t>(n);
  }
}

}  // namespace audio
