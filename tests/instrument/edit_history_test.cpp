// The instrument window's spectrum history: undo and redo give back each
// spectrum bit for bit, the step bound, redo forgotten on a new change, and
// the A/B comparison with the spectrum last loaded or saved.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

#include "instrument/edit_history.h"

namespace {

using instrument::TSpectrumHistory;
using instrument::TSpectrumState;

// A spectrum no other seed makes, with the values that compare badly as
// floats: NaN, -0, subnormals.
TSpectrumState State(uint32_t Seed) {
  std::mt19937 rng(Seed);
  TSpectrumState s;
  for (float& v : s.Spectrum) v = static_cast<float>(rng() % 1000) / 1000.0f;
  s.Spectrum[0] = std::bit_cast<float>(0x7FC00000u | Seed);
  s.Spectrum[1] = Seed % 2 ? -0.0f : 0.0f;
  s.Spectrum[2] = std::bit_cast<float>(Seed);  // subnormal
  s.MainSlot = static_cast<int32_t>(Seed % 4096);
  return s;
}

// The states pushed come back one by one, bit for bit, in both directions.
TEST(SpectrumHistoryTest, UndoAndRedoGiveBackEachSpectrum) {
  TSpectrumHistory h(State(0));
  EXPECT_FALSE(h.CanUndo());
  EXPECT_EQ(h.Undo(), nullptr);
  for (uint32_t k = 1; k <= 9; ++k) EXPECT_TRUE(h.Push(State(k)));
  EXPECT_FALSE(h.Push(State(9))) << "the same spectrum again is no change";
  EXPECT_EQ(h.UndoSteps(), 9);
  for (uint32_t k = 9; k-- > 0;) {
    const TSpectrumState* s = h.Undo();
    ASSERT_NE(s, nullptr) << k;
    EXPECT_TRUE(s->SameAs(State(k))) << k;
    EXPECT_TRUE(h.Current().SameAs(State(k))) << k;
  }
  EXPECT_EQ(h.Undo(), nullptr);
  EXPECT_TRUE(h.Current().SameAs(State(0)));
  for (uint32_t k = 1; k <= 9; ++k) {
    const TSpectrumState* s = h.Redo();
    ASSERT_NE(s, nullptr) << k;
    EXPECT_TRUE(s->SameAs(State(k))) << k;
  }
  EXPECT_EQ(h.Redo(), nullptr);
  // A main slot alone is a change.
  TSpectrumState slot = State(9);
  slot.MainSlot += 1;
  EXPECT_TRUE(h.Push(slot));
  EXPECT_TRUE(h.Undo()->SameAs(State(9)));
}

// A change after undoing forgets what could be redone.
TEST(SpectrumHistoryTest, NewChangeForgetsRedo) {
  TSpectrumHistory h(State(0));
  for (uint32_t k = 1; k <= 5; ++k) h.Push(State(k));
  h.Undo();
  h.Undo();
  ASSERT_TRUE(h.CanRedo());
  h.Push(State(100));
  EXPECT_FALSE(h.CanRedo());
  EXPECT_EQ(h.Redo(), nullptr);
  EXPECT_TRUE(h.Current().SameAs(State(100)));
  EXPECT_TRUE(h.Undo()->SameAs(State(3)));
  EXPECT_TRUE(h.Undo()->SameAs(State(2)));
}

// The last hundred changes can be undone, and no more are kept.
TEST(SpectrumHistoryTest, KeepsTheLastHundredSteps) {
  TSpectrumHistory h(State(0));
  for (uint32_t k = 1; k <= 150; ++k) h.Push(State(k));
  EXPECT_EQ(h.UndoSteps(), TSpectrumHistory::DefaultSteps);
  for (int i = 0; i < 100; ++i) ASSERT_NE(h.Undo(), nullptr) << i;
  EXPECT_TRUE(h.Current().SameAs(State(50)));
  EXPECT_EQ(h.Undo(), nullptr);
  EXPECT_EQ(h.RedoSteps(), 100);
  // Redo and undo entries share the bound: a change after undoing half
  // keeps 51 steps back.
  for (int i = 0; i < 50; ++i) h.Redo();
  h.Push(State(1000));
  EXPECT_EQ(h.UndoSteps(), 51);
  EXPECT_EQ(h.RedoSteps(), 0);
}

// A/B: the toggle switches between the current spectrum and the one last
// loaded or saved; an edit made to B applies to B and becomes the current
// spectrum, with B as it sounded one undo back and A another.
TEST(SpectrumHistoryTest, ComparesWithTheReference) {
  const TSpectrumState loaded = State(1), a = State(2), edited = State(3);
  TSpectrumHistory h(loaded);
  h.Push(a);
  EXPECT_TRUE(h.Reference().SameAs(loaded));
  EXPECT_FALSE(h.ShowingReference());
  EXPECT_TRUE(h.ToggleReference().SameAs(loaded));
  EXPECT_TRUE(h.ShowingReference());
  EXPECT_TRUE(h.Shown().SameAs(loaded));
  EXPECT_TRUE(h.ToggleReference().SameAs(a));
  EXPECT_FALSE(h.ShowingReference());

  // Undo while B is shown steps from A and shows A's side.
  h.ToggleReference();
  EXPECT_TRUE(h.Undo()->SameAs(loaded));
  EXPECT_FALSE(h.ShowingReference());
  EXPECT_TRUE(h.Redo()->SameAs(a));
  // With no step to take it still leaves B: A itself.
  h.ToggleReference();
  EXPECT_TRUE(h.Redo()->SameAs(a));
  EXPECT_FALSE(h.ShowingReference());

  // An edit while B is shown.
  h.ToggleReference();
  EXPECT_FALSE(h.Push(loaded)) << "B unchanged is no edit";
  EXPECT_TRUE(h.Push(edited));
  EXPECT_FALSE(h.ShowingReference());
  EXPECT_TRUE(h.Current().SameAs(edited));
  EXPECT_TRUE(h.Reference().SameAs(loaded));
  EXPECT_TRUE(h.Undo()->SameAs(loaded));
  EXPECT_TRUE(h.Undo()->SameAs(a));

  // A save makes what is shown the reference.
  h.SetReference();
  EXPECT_TRUE(h.Reference().SameAs(a));
  EXPECT_TRUE(h.ToggleReference().SameAs(a));
  // Reset: a new start, the state its own reference.
  h.Reset(edited);
  EXPECT_FALSE(h.CanUndo());
  EXPECT_FALSE(h.CanRedo());
  EXPECT_FALSE(h.ShowingReference());
  EXPECT_TRUE(h.Reference().SameAs(edited));
}

}  // namespace
