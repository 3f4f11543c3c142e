#include <algorithm>
#include <cmath>
#include <span>

#include "engine_fixture.h"

using namespace waves;

namespace {

class VoicesTest : public EngineTest {
 protected:
  // One block's worth of voice bookkeeping, without summing any slot.
  void Block() {
    E->PrepareVoices();
    E->FinishVoices();
  }
  float Gain() const { return E->MasterGain(); }
};

}  // namespace

TEST_F(VoicesTest, NearestSlotPicksTheCloserSlotAndTheLowerOnATie) {
  EXPECT_EQ(NearestSlot(SlotFrequency[1867]), 1867);
  EXPECT_EQ(NearestSlot(440.0f), 1867);  // 439.60 is nearer than 440.48
  EXPECT_EQ(NearestSlot(440.1f), 1868);
  EXPECT_EQ(NearestSlot(1.0f), 0);
  EXPECT_EQ(NearestSlot(SlotFrequency[1] - 0.001f), 1);
  EXPECT_EQ(NearestSlot(12000.0f), -1);
  EXPECT_EQ(NearestSlot(20000.0f), -1);
  EXPECT_EQ(NearestSlot(SlotFrequency[4094] + 0.001f), 4094);
  // An exact single-precision midpoint goes to the lower slot.
  int ties = 0;
  for (int j = 1; j < SlotCount && ties < 5; ++j) {
    const float lo = SlotFrequency[j - 1], hi = SlotFrequency[j];
    const float mid = static_cast<float>((double(lo) + hi) / 2);
    if (hi - mid != mid - lo) continue;
    ++ties;
    EXPECT_EQ(NearestSlot(mid), j - 1) << j;
  }
  EXPECT_GT(ties, 0);
}

TEST_F(VoicesTest, TenVoicesThenTheEleventhNoteIsDropped) {
  for (int id = 1; id <= 11; ++id) NoteOn(id, 440.0f, 0.5f);
  for (int v = 0; v < VoiceCount; ++v) {
    EXPECT_EQ(E->Voices()[v].Id, v + 1);
    EXPECT_EQ(E->Voices()[v].State, vsRamp);
    EXPECT_EQ(E->Voices()[v].Slot, 1867);
    EXPECT_EQ(E->Voices()[v].Amplitude, 0.5f * Gain());
  }
}

TEST_F(VoicesTest, StealingTakesTheReleasingVoiceWithFewestBlocksLeft) {
  struct Case {
    int left3, left7, expected;
  };
  for (const Case c : {Case{5, 2, 7}, Case{5, 5, 3}, Case{1, 9, 3}}) {
    E = std::make_unique<TEngine>();
    for (int id = 1; id <= 10; ++id) NoteOn(id, 440.0f, 0.5f);
    NoteOff(4);
    NoteOff(8);
    E->Voices()[3].ReleaseLeft = c.left3;
    E->Voices()[7].ReleaseLeft = c.left7;
    NoteOn(99, 1000.0f, 0.25f);
    EXPECT_EQ(E->Voices()[c.expected].Id, 99);
    EXPECT_EQ(E->Voices()[c.expected].State, vsRamp);
    EXPECT_EQ(E->Voices()[c.expected].ReleaseLeft, 1);  // the release setting, not the stolen count
    for (int i = 0; i < SlotCount; ++i) ASSERT_EQ(E->Voices()[c.expected].Current[i], 0.0f);
  }
}

TEST_F(VoicesTest, AttackRampLandsExactlyOnTheTargetInEqualSteps) {
  E->SetSpectrum(DefaultMainSlot, 1.0f);
  E->SetSpectrum(DefaultMainSlot + 10, 0.5f);
  E->SetAttackBlocks(4);
  NoteOn(1, SlotFrequency[2000], 1.0f);
  const TVoice& v = E->Voices()[0];
  ASSERT_EQ(v.Slot, 2000);
  const float target = 1.0f * Gain();
  for (int m = 1; m <= 4; ++m) {
    Block();
    // After step m of 4 the amplitude is m/4 of the way (exactly, for these values).
    EXPECT_FLOAT_EQ(v.Current[2000], target * m / 4) << m;
    EXPECT_EQ(v.State, m < 4 ? vsRamp : vsHold);
  }
  EXPECT_EQ(v.Current[2000], target);
  EXPECT_EQ(v.Current[2010], 0.5f * Gain());
  EXPECT_EQ(v.Current[1999], 0.0f);
  Block();
  EXPECT_EQ(v.State, vsHold);
  EXPECT_EQ(v.Current[2000], target);
}

TEST_F(VoicesTest, AttackOneAndReleaseOneTakeOneBlockEach) {
  E->SetSpectrum(DefaultMainSlot, 1.0f);
  NoteOn(7, SlotFrequency[DefaultMainSlot], 0.5f);
  Block();
  EXPECT_EQ(E->Voices()[0].State, vsHold);
  EXPECT_EQ(E->Voices()[0].Current[DefaultMainSlot], 0.5f * Gain());
  NoteOff(7);
  EXPECT_EQ(E->Voices()[0].State, vsRelease);
  E->PrepareVoices();
  EXPECT_EQ(E->Voices()[0].Next[DefaultMainSlot], 0.0f);
  E->FinishVoices();
  EXPECT_EQ(E->Voices()[0].State, vsFree);
}

TEST_F(VoicesTest, ReleaseDecaysByTheShrinkingFactorAndEndsInZeros) {
  E->SetSpectrum(DefaultMainSlot, 1.0f);
  E->SetReleaseBlocks(20);
  NoteOn(1, SlotFrequency[DefaultMainSlot], 1.0f);
  Block();
  NoteOff(1);
  float level = E->Voices()[0].Current[DefaultMainSlot];
  for (int r = 20; r >= 1; --r) {
    ASSERT_EQ(E->Voices()[0].State, vsRelease);
    E->PrepareVoices();
    const float f = static_cast<float>(1.0L - 1.9L / r);
    if (r == 20) {
      EXPECT_FLOAT_EQ(f, 0.905f);
    }
    if (r == 2) {
      EXPECT_FLOAT_EQ(f, 0.05f);
    }
    level = r > 1 ? level * f : 0.0f;
    EXPECT_EQ(E->Voices()[0].Next[DefaultMainSlot], level) << r;
    E->FinishVoices();
  }
  EXPECT_EQ(E->Voices()[0].State, vsFree);
}

TEST_F(VoicesTest, NoteMoveChangesOnlyWhatDiffers) {
  E->SetSpectrum(DefaultMainSlot, 1.0f);
  E->SetAttackBlocks(25);
  NoteOn(3, SlotFrequency[1500], 0.5f);
  for (int b = 0; b < 25; ++b) Block();
  ASSERT_EQ(E->Voices()[0].State, vsHold);
  // Same volume, a frequency whose nearest slot is the current one: nothing.
  NoteMove(3, SlotFrequency[1500] * 1.0001f, 0.5f);
  EXPECT_EQ(E->Voices()[0].State, vsHold);
  EXPECT_EQ(E->Voices()[0].Slot, 1500);
  // A new volume on a steady note ramps over 25 div 2 + 1 = 13 blocks.
  NoteMove(3, SlotFrequency[1500], 0.25f);
  EXPECT_EQ(E->Voices()[0].State, vsRamp);
  EXPECT_EQ(E->Voices()[0].AttackLeft, 13);
  // A change during the ramp keeps the remaining blocks and retargets.
  Block();
  NoteMove(3, SlotFrequency[1600], 0.25f);
  EXPECT_EQ(E->Voices()[0].Slot, 1600);
  EXPECT_EQ(E->Voices()[0].AttackLeft, 12);
  // A released note ignores moves and second releases.
  NoteOff(3);
  NoteMove(3, SlotFrequency[1700], 1.0f);
  NoteOff(3);
  EXPECT_EQ(E->Voices()[0].State, vsRelease);
  EXPECT_EQ(E->Voices()[0].Slot, 1600);
  // Unknown ids do nothing.
  NoteMove(42, 300.0f, 1.0f);
  NoteOff(42);
  EXPECT_EQ(E->Voices()[1].State, vsFree);
}

TEST_F(VoicesTest, ShiftedSpectrumSoundsOnlyThePartialsInsideTheBank) {
  for (int s = 0; s < SlotCount; ++s) E->SetSpectrum(s, 1.0f);
  NoteOn(1, SlotFrequency[DefaultMainSlot + 3000], 1.0f);  // shift +3000
  NoteOn(2, SlotFrequency[DefaultMainSlot - 1000], 1.0f);  // shift -1000
  E->PrepareVoices();
  const float full = Gain();
  EXPECT_EQ(E->Voices()[0].Next[2999], 0.0f);
  EXPECT_EQ(E->Voices()[0].Next[3000], full);
  EXPECT_EQ(E->Voices()[0].Next[4095], full);
  EXPECT_EQ(E->Voices()[1].Next[0], full);
  EXPECT_EQ(E->Voices()[1].Next[3095], full);
  EXPECT_EQ(E->Voices()[1].Next[3096], 0.0f);
}

TEST_F(VoicesTest, ReleaseAllVoicesReleasesOnlySoundingVoices) {
  NoteOn(1, 200.0f, 1.0f);
  NoteOn(2, 300.0f, 1.0f);
  Block();
  NoteOn(3, 400.0f, 1.0f);
  ReleaseAllVoices();
  EXPECT_EQ(E->Voices()[0].State, vsRelease);
  EXPECT_EQ(E->Voices()[1].State, vsRelease);
  EXPECT_EQ(E->Voices()[2].State, vsRelease);
  EXPECT_EQ(E->Voices()[3].State, vsFree);
}

TEST_F(VoicesTest, NoteAboveTheBankKeepsTheVoicesPreviousSlot) {
  NoteOn(1, 500.0f, 1.0f);
  const int slot = E->Voices()[0].Slot;
  NoteOff(1);
  Block();  // release 1: free again
  ASSERT_EQ(E->Voices()[0].State, vsFree);
  NoteOn(2, 15000.0f, 1.0f);
  EXPECT_EQ(E->Voices()[0].State, vsRamp);
  EXPECT_EQ(E->Voices()[0].Slot, slot);
}

TEST_F(VoicesTest, NextAmplitudesOfAnyRangeFollowTheSlotBySlotFormula) {
  // A spectrum that differs from slot to slot, so a slot taken from the
  // wrong place or a lane out of order shows.
  for (int s = 0; s < SlotCount; ++s) E->SetSpectrum(s, 0.001f * static_cast<float>((s * 37) % 101 + 1));
  E->SetAttackBlocks(5);
  E->SetReleaseBlocks(6);
  NoteOn(1, SlotFrequency[DefaultMainSlot + 1001], 0.7f);  // shifted up, ramping from silence
  NoteOn(2, SlotFrequency[DefaultMainSlot - 702], 0.9f);   // shifted down
  NoteOn(3, SlotFrequency[DefaultMainSlot + 3], 0.4f);     // released below
  for (int b = 0; b < 2; ++b) Block();
  NoteMove(2, SlotFrequency[DefaultMainSlot - 705], 0.3f);  // a glide from a level that is not zero
  NoteOff(3);
  ASSERT_EQ(E->Voices()[0].State, vsRamp);
  ASSERT_EQ(E->Voices()[1].State, vsRamp);
  ASSERT_EQ(E->Voices()[2].State, vsRelease);
  E->StartVoiceBlock();
  // Ranges that start and end off a multiple of four, cross a voice's bank
  // edge, or hold fewer than four slots.
  const int ranges[][2] = {{0, SlotCount - 1}, {1, 2046}, {997, 1003}, {2047, 4094}, {3391, 3393}, {4090, 4095}};
  for (TVoice& v : std::span(E->Voices(), 3)) {
    const int shift = v.Slot - E->MainSlot();
    for (const auto& r : ranges) {
      SCOPED_TRACE(testing::Message() << "voice " << v.Id << " slots " << r[0] << ".." << r[1]);
      std::fill(v.Next, v.Next + SlotCount, -1.0f);
      E->NextAmplitudes(v, r[0], r[1]);
      for (int i = 0; i < SlotCount; ++i) {
        float want = -1.0f;  // outside the range: untouched
        if (i >= r[0] && i <= r[1]) {
          if (v.State == vsRelease) {
            want = v.Current[i] * static_cast<float>(1.0L - 1.9L / v.ReleaseLeft);
          } else {
            // Slots whose source lies outside the bank go silent at once.
            const int src = i - shift;
            const bool inside = src >= 0 && src < SlotCount;
            const float target = inside ? E->SpectrumValue(src) * v.Amplitude : 0.0f;
            want = inside && v.AttackLeft > 1
                       ? (target - v.Current[i]) * static_cast<float>(1.0 / v.AttackLeft) + v.Current[i]
                       : target;
          }
        }
        ASSERT_EQ(v.Next[i], want) << i;
      }
    }
  }
}
