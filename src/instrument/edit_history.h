#pragma once
// The instrument window's history of the spectrum: undo and redo over every
// change, and an A/B comparison with the spectrum last loaded or saved.
// Plain C++; the window applies the states it hands out to the engine.
//
// A state is the whole spectrum and its main slot. The window pushes the
// state after each change (a drawn stroke once, at its end; a noise
// reduction; a load; an import; a main-frequency pick). Up to MaxSteps
// changes can be undone; older ones are forgotten, so the history holds at
// most MaxSteps + 1 states and the reference: 102 x 16 KiB, about 1.6 MiB.
//
// A/B: "A" is the current state (the top of the history), "B" the
// reference. ToggleReference shows the other one. While B is shown:
// - an edit applies to what is shown: the window pushes B with the edit,
//   which becomes the current state; B as it was is pushed first, so one
//   undo gives back B as it sounded and another the A before it;
// - Undo and Redo step from the current state (A) and show A's side (with
//   no step to take, they give A itself);
// - a save makes what is shown (B) the reference again: nothing changes.
#include <array>
#include <cstdint>
#include <deque>

#include "engine/tables.h"

namespace instrument {

struct TSpectrumState {
  std::array<float, waves::SlotCount> Spectrum{};
  int32_t MainSlot = waves::DefaultMainSlot;
  // Bit for bit: a NaN equals itself, 0 and -0 differ.
  bool SameAs(const TSpectrumState& Other) const;
};

class TSpectrumHistory {
 public:
  static constexpr int DefaultSteps = 100;

  // Starts with State as the only state and the reference.
  explicit TSpectrumHistory(const TSpectrumState& State = {}, int MaxSteps = DefaultSteps);

  // Forgets everything: State is the only state and the reference (a new
  // window, or a session restored).
  void Reset(const TSpectrumState& State);

  // A change was made and State is the spectrum now. Forgets what could be
  // redone. A state bit for bit equal to what is shown is no change and
  // returns false.
  bool Push(const TSpectrumState& State);

  bool CanUndo() const { return FAt > 0; }
  bool CanRedo() const { return FAt + 1 < FStates.size(); }
  // One step back or forward: the state to apply, or nullptr when nothing
  // changes (A shown and no step to take). The pointer holds until the next
  // change to the history.
  const TSpectrumState* Undo();
  const TSpectrumState* Redo();
  int UndoSteps() const { return static_cast<int>(FAt); }
  int RedoSteps() const { return static_cast<int>(FStates.size() - 1 - FAt); }

  // The state A/B's "A" side holds.
  const TSpectrumState& Current() const { return FStates[FAt]; }
  // The one last loaded or saved.
  const TSpectrumState& Reference() const { return FReference; }
  // A load or a save: what is shown becomes the reference. (A load pushes
  // the loaded state first.)
  void SetReference() { FReference = Shown(); }

  // Switches between A and B; returns the state to apply.
  const TSpectrumState& ToggleReference();
  bool ShowingReference() const { return FShowingReference; }
  // What the engine plays now.
  const TSpectrumState& Shown() const { return FShowingReference ? FReference : Current(); }

 private:
  void Append(const TSpectrumState& State);

  const std::size_t FMaxSteps;
  std::deque<TSpectrumState> FStates;  // oldest first; FAt is the current one
  std::size_t FAt = 0;
  TSpectrumState FReference;
  bool FShowingReference = false;
};

}  // namespace instrument
