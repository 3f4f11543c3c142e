/*
 * Keeps the states in one deque with an index to the current one, plus a separate reference copy.
 * Undo and Redo only move the index, so redo steps survive until Append cuts them off. Push
 * compares with what is shown, which may be the reference, before it appends.
 */
#include "instrument/edit_history.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace instrument {

bool TSpectrumState::SameAs(const TSpectrumState& Other) const {
  return MainSlot == Other.MainSlot && std::memcmp(Spectrum.data(), Other.Spectrum.data(), sizeof Spectrum) == 0;
}

TSpectrumHistory::TSpectrumHistory(const TSpectrumState& State, int MaxSteps)
    : FMaxSteps(static_cast<std::size_t>(std::max(MaxSteps, 1))) {
  Reset(State);
}

void TSpectrumHistory::Reset(const TSpectrumState& State) {
  FStates.assign(1, State);
  FAt = 0;
  FReference = State;
  FShowingReference = false;
}

void TSpectrumHistory::Append(const TSpectrumState& State) {
  FStates.resize(FAt + 1);
  FStates.push_back(State);
  ++FAt;
  // With 100 steps, the 102nd state drops the oldest, and FAt goes from 101 to 100 to stay on the
  // new state.
  if (FStates.size() > FMaxSteps + 1) {
    FStates.pop_front();
    --FAt;
  }
}

bool TSpectrumHistory::Push(const TSpectrumState& State) {
  if (State.SameAs(Shown())) return false;
  if (FShowingReference) {
    // The edit was made to B: B as it sounded becomes a step of its own.
    FShowingReference = false;
    // From A with B shown, an edit E leaves A, B, E; if B equals A, just A, E.
    if (!FReference.SameAs(Current())) Append(FReference);
  }
  Append(State);
  return true;
}

const TSpectrumState* TSpectrumHistory::Undo() {
  const bool left = std::exchange(FShowingReference, false);
  if (FAt == 0) return left ? &Current() : nullptr;
  --FAt;
  return &Current();
}

const TSpectrumState* TSpectrumHistory::Redo() {
  const bool left = std::exchange(FShowingReference, false);
  if (!CanRedo()) return left ? &Current() : nullptr;
  ++FAt;
  return &Current();
}

const TSpectrumState& TSpectrumHistory::ToggleReference() {
  FShowingReference = !FShowingReference;
  return Shown();
}

}  // namespace instrument
