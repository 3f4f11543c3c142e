/*
 * Checks the engine's block renders, mixing step and phase bookkeeping against a slow scalar model
 * that must agree bit for bit. The model copies the engine's phases, last output and clip gain
 * before a block, renders that block itself, and then compares samples, phases and gain with what
 * the engine produced from the same start. For voice blocks the voices are saved, prepared for the
 * model to read, and put back before the engine renders, so both work from the same levels. Other
 * tests write partial blocks or a voice by hand to pin clipping, ramp and phase rules to exact
 * numbers. The width-dependent tests repeat for each SIMD width the processor runs.
 */
#include <bit>
#include <span>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "engine/sum_kernels.h"
#include "engine_fixture.h"

using namespace waves;

namespace {

// A plain scalar render, group by group as the renders are defined, to hold
// the optimised slot-by-slot renders to bit equality.
struct Reference {
  // Not owned. The spectrum, voices and master gain are read through it while the model renders,
  // so the model must run before the engine moves on.
  TEngine* E;
  std::vector<int32_t> read;  // phases, advanced as the reference plays
  int16_t out[BlockSamples];
  float clipGain;

  explicit Reference(TEngine& engine)
      : E(&engine), read(E->SlotReadGroup(), E->SlotReadGroup() + SlotCount), clipGain(E->ClipGain()) {
    // The previous block's samples are needed: a static block that clips on sample 0 repeats
    // sample 1 of what the buffer still holds.
    E->CopyOutputBlock(out);
  }

  const TFloat4& Group(int s) const { return SineTable[static_cast<size_t>(s) * TableGroups + read[s]]; }
  // Phases run downwards, one group of four samples at a time, and wrap from group 0 to the slot's
  // own last group, since slots differ in table length.
  void Advance(int s) {
    if (--read[s] < 0) read[s] = SlotLastGroup[s];
  }

  void StaticRange(int first, int last, float (*samples)[4]) {
    for (int g = 0; g < BlockGroups; ++g) {
      float acc[4] = {0, 0, 0, 0};
      for (int s = first; s <= last; ++s) {
        const float a = E->SpectrumValue(s);
        uint32_t bits;
        std::memcpy(&bits, &a, 4);
        // Only the bit pattern of +0 is skipped. A slot at -0 adds nothing audible, yet its phase
        // still advances, and the phase comparison would catch an engine that treated the two
        // zeros alike.
        if (bits == 0) continue;
        for (int j = 0; j < 4; ++j) acc[j] = acc[j] + a * Group(s).Lane[j];
        Advance(s);
      }
      std::memcpy(samples[g], acc, sizeof acc);
    }
  }

  // Sums all sounding voices into one start level and one per-sample step for each slot, then
  // plays every slot once with that ramp. Levels are built by repeated addition rather than by
  // multiplying, because the rounding has to match the engine's exactly.
  void VoiceRange(int first, int last, float (*samples)[4]) {
    std::vector<float> amp(SlotCount * 4), step(SlotCount * 4);
    std::vector<char> active(SlotCount);
    std::vector<float> a0(SlotCount, 0.0f), t0(SlotCount, 0.0f);
    for (const TVoice& v : std::span(E->Voices(), waves::VoiceCount)) {
      if (v.State == vsFree) continue;
      for (int s = first; s <= last; ++s) {
        // The product and sum are taken in double and rounded to float once per voice, so the
        // order of the voices and this single rounding are part of the expected result.
        t0[s] = static_cast<float>(t0[s] + static_cast<double>(v.Next[s] - v.Current[s]) * (1.0 / 1024));
        a0[s] = a0[s] + v.Current[s];
      }
    }
    for (int s = first; s <= last; ++s) {
      const float a = a0[s], t = t0[s];
      // A slot is left out, with its phase standing still, only when both level and step are zero.
      // A slot starting at 0 with a rising step is active, and here -0 counts as zero, unlike in
      // the static render.
      active[s] = !(a == 0 && t == 0);
      if (!active[s]) continue;
      // The first sample already includes one step: lanes hold a+t, a+2t, a+3t and a+4t. After 256
      // groups the last sample has taken 1024 steps and so arrives at the next level.
      amp[4 * s] = a + t;
      for (int j = 1; j < 4; ++j) amp[4 * s + j] = amp[4 * s + j - 1] + t;
      for (int j = 0; j < 4; ++j) step[4 * s + j] = 4 * t;
    }
    for (int g = 0; g < BlockGroups; ++g) {
      float acc[4] = {0, 0, 0, 0};
      for (int s = first; s <= last; ++s) {
        if (!active[s]) continue;
        for (int j = 0; j < 4; ++j) acc[j] = acc[j] + amp[4 * s + j] * Group(s).Lane[j];
        Advance(s);
        for (int j = 0; j < 4; ++j) amp[4 * s + j] = amp[4 * s + j] + step[4 * s + j];
      }
      std::memcpy(samples[g], acc, sizeof acc);
    }
  }

  // Renders each thread's slot range into its own partial block, then mixes them in thread order.
  // Float addition depends on grouping, so n changes the low bits and must equal the engine's
  // thread count.
  void Render(bool isStatic, int n) {
    std::vector<float> partial(static_cast<size_t>(n) * BlockGroups * 4);
    auto part = [&](int k) { return reinterpret_cast<float(*)[4]>(&partial[static_cast<size_t>(k) * BlockGroups * 4]); };
    // Ranges are rounded down to a multiple of four slots and the last one takes the rest. With n
    // = 3, 4096 / 3 = 1365 becomes 1364, giving slots 0-1363, 1364-2727 and 2728-4095.
    const int chunk = (4096 / n) & ~3;
    for (int k = 0; k < n; ++k) {
      const int first = k * chunk, last = k == n - 1 ? 4095 : first + chunk - 1;
      isStatic ? StaticRange(first, last, part(k)) : VoiceRange(first, last, part(k));
    }
    const float gain = E->MasterGain();
    for (int g = 0; g < BlockGroups; ++g) {
      bool clipped = false;
      float m = 0;
      for (int j = 0; j < 4; ++j) {
        float x = part(0)[g][j];
        for (int k = 1; k < n; ++k) x = x + part(k)[g][j];
        if (isStatic) x = x * gain;
        const int i = 4 * g + j;
        float q;
        if (x > 32767.0f) {
          // A static block repeats the sample before it instead of flattening at the limit. As
          // that sample may itself be a repeat, a run of clipped samples holds one value; abs
          // turns index -1 into 1 for the first sample.
          out[i] = isStatic ? out[std::abs(i - 1)] : 32767;
          q = gain * 32767.0f / x;
        } else if (x < -32767.0f) {
          out[i] = isStatic ? out[std::abs(i - 1)] : -32767;
          q = gain * -32767.0f / x;
        } else {
          out[i] = static_cast<int16_t>(std::nearbyint(x));
          continue;
        }
        // Keeps the smallest fitting gain in the group. The first clipped sample sets m whatever
        // its value, which is why m may start at 0.
        if (!clipped || q < m) m = q;
        clipped = true;
      }
      if (clipped && m < clipGain) clipGain = m;
    }
  }

  // A failed ASSERT returns from this function only, so the calling test goes on to its next
  // block.
  void ExpectEngineMatches() const {
    for (int i = 0; i < BlockSamples; ++i) ASSERT_EQ(E->OutputSample(i), out[i]) << "sample " << i;
    for (int s = 0; s < SlotCount; ++s) ASSERT_EQ(E->SlotReadGroup()[s], read[s]) << "slot " << s;
    EXPECT_EQ(E->ClipGain(), clipGain);
  }
};

class RenderTest : public EngineTest {
 protected:
  // About one slot in eight gets +0 and one in eight -0, so both kinds of zero occur among the
  // sounding slots. The fixed seed makes each run use the same spectrum.
  void RandomSpectrum(unsigned seed, float scale) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> amp(0.0f, scale);
    for (int s = 0; s < SlotCount; ++s) {
      const unsigned r = rng() % 8;
      E->SetSpectrum(s, r == 0 ? 0.0f : r == 1 ? -0.0f : amp(rng));
    }
  }
};

// The block renders once per vector width this processor runs; the others skip.
class RenderWidthTest : public RenderTest, public testing::WithParamInterface<SimdWidth> {
 protected:
  // The base set-up has to come first, as the width is set on the engine it provides.
  void SetUp() override {
    RenderTest::SetUp();
    if (!E->SetSimdWidth(GetParam())) GTEST_SKIP() << SimdWidthName(GetParam()) << " does not run here";
  }
};

// A copy keeps its pointers into the engine's own storage, so the restored
// voices are the very same.
std::unique_ptr<TVoice[]> SaveVoices(TEngine& e) {
  // Taken before PrepareVoices changes the voices, so that the engine can later start the same
  // block from the same state.
  std::unique_ptr<TVoice[]> copy(new TVoice[VoiceCount]);
  std::memcpy(static_cast<void*>(copy.get()), e.Voices(), sizeof(TVoice) * VoiceCount);
  return copy;
}

void RestoreVoices(TEngine& e, const TVoice* copy) {
  std::memcpy(static_cast<void*>(e.Voices()), copy, sizeof(TVoice) * VoiceCount);
}

}  // namespace

TEST_P(RenderWidthTest, StaticBlockEqualsTheGroupByGroupSumForEveryThreadCount) {
  // Quiet enough not to clip, then loud enough to clip often.
  for (float scale : {0.02f, 3.0f}) {
    RandomSpectrum(7, scale);
    for (int n = 1; n <= MaxThreads; ++n) {
      SCOPED_TRACE(testing::Message() << "threads " << n << " scale " << scale);
      E->SetThreadCount(n);
      for (int block = 0; block < 3; ++block) {
        // A fresh model for each block picks up the phases, clip gain and output the engine left,
        // so each block is judged on its own.
        Reference ref(*E);
        ref.Render(true, n);
        E->RenderStaticBlock();
        ref.ExpectEngineMatches();
      }
    }
  }
  // The clip gain only ever falls, so a value under the default shows that the loud pass really
  // did reach the clipping branches.
  EXPECT_LT(E->ClipGain(), DefaultMasterGain);
}

TEST_P(RenderWidthTest, VoiceBlockEqualsTheGroupByGroupSumForEveryThreadCount) {
  RandomSpectrum(11, 0.02f);
  E->SetAttackBlocks(3);
  E->SetReleaseBlocks(4);
  NoteOn(1, 220.0f, 0.8f);
  NoteOn(2, 330.0f, 1.0f);
  NoteOn(3, 2000.0f, 0.6f);
  for (int n = 1; n <= MaxThreads; ++n) {
    SCOPED_TRACE(testing::Message() << "threads " << n);
    E->SetThreadCount(n);
    for (int block = 0; block < 4; ++block) {
      if (block == 2) NoteOff(2);
      if (block == 1) NoteMove(3, 2500.0f, 0.3f);
      auto saved = SaveVoices(*E);
      // Sets the levels this block ramps between, which the model reads straight from the voices.
      // It therefore has to render before they are restored.
      E->PrepareVoices();
      Reference ref(*E);
      ref.Render(false, n);
      RestoreVoices(*E, saved.get());
      E->RenderVoiceBlock();
      ref.ExpectEngineMatches();
    }
    // The next thread count then starts with voices releasing while a new note attacks; after n =
    // 1 that is note 11 at 150 Hz.
    ReleaseAllVoices();
    NoteOn(10 + n, 100.0f + 50 * n, 1.0f);
  }
}

// The render works only where a voice may sound; wherever that is, the
// block is the group-by-group sum of every slot and the voices' next levels
// are the slot-by-slot formula's, whatever the spectrum: one slot, slots
// scattered far more widely than the render keeps runs of (some negative,
// some -0), every slot. The voices glide far, release, take over a releasing
// voice, and one plays at a loudness below zero.
TEST_P(RenderWidthTest, VoiceBlocksOfAnySpectrumEqualTheGroupByGroupSum) {
  struct Spectrum {
    const char* Name;
    float (*Value)(int Slot);
  };
  const Spectrum spectra[] = {
      {"one slot", [](int s) { return s == DefaultMainSlot ? 0.02f : 0.0f; }},
      {"scattered",
       [](int s) {
         // Since 97 is prime and does not divide 7919, k takes each value once in any 97
         // consecutive slots. That spreads the 0.03, -0.01 and -0 slots evenly, and multiples of
         // 211 add a few more: slot 211 gets 0.004.
         const int k = (s * 7919) % 97;
         return k == 0 ? 0.03f : k == 1 ? -0.01f : k == 2 ? -0.0f : s % 211 == 0 ? 0.004f * (s % 5) : 0.0f;
       }},
      {"every slot", [](int s) { return 0.0005f + 0.00001f * (s % 13); }},
  };
  for (const Spectrum& sp : spectra) {
    for (int n : {1, 3}) {
      SCOPED_TRACE(testing::Message() << sp.Name << ", threads " << n);
      E = std::make_unique<TEngine>();
      // The width chosen in SetUp belonged to the engine just replaced, so it has to be set again.
      ASSERT_TRUE(E->SetSimdWidth(GetParam()));
      for (int s = 0; s < SlotCount; ++s) E->SetSpectrum(s, sp.Value(s));
      E->SetThreadCount(n);
      E->SetAttackBlocks(4);
      E->SetReleaseBlocks(3);
      for (int block = 0; block < 16; ++block) {
        switch (block) {
          case 0:
            NoteOn(1, 220.0f, 0.8f);
            NoteOn(2, 2000.0f, 1.0f);
            NoteOn(3, 60.0f, -0.4f);
            break;
          case 2:
            NoteMove(2, 2100.0f, 0.7f);  // retargets the attack
            break;
          case 6:
            NoteMove(1, 5000.0f, 0.5f);  // a held note glides across most of the bank
            break;
          case 8:
            NoteOff(2);
            // Seven notes join held notes 1 and 3 and the releasing note 2, making ten voices
            // before note 20 arrives.
            for (int id = 10; id < 17; ++id) NoteOn(id, 300.0f + 400.0f * (id - 10), 0.3f);
            break;
          case 9:
            NoteOn(20, 90.0f, 0.9f);  // takes over the releasing voice
            break;
          case 11:
            ReleaseAllVoices();
            break;
        }
        auto saved = SaveVoices(*E);
        E->PrepareVoices();
        // Copied before the restore overwrites the voices. Once the engine has rendered, these
        // levels should be each voice's current ones.
        std::vector<std::vector<float>> next;
        for (const TVoice& v : std::span(E->Voices(), waves::VoiceCount)) next.emplace_back(v.Next, v.Next + SlotCount);
        Reference ref(*E);
        ref.Render(false, n);
        RestoreVoices(*E, saved.get());
        E->RenderVoiceBlock();
        ref.ExpectEngineMatches();
        for (int i = 0; i < VoiceCount; ++i) {
          const TVoice& v = E->Voice(i);
          if (v.State == vsFree) continue;
          // Bit for bit: a take keeps these levels, -0 and all.
          for (int s = 0; s < SlotCount; ++s)
            ASSERT_EQ(std::bit_cast<uint32_t>(v.Current[s]), std::bit_cast<uint32_t>(next[i][s]))
                << "voice " << i << " slot " << s << ": " << v.Current[s] << " against " << next[i][s];
        }
      }
    }
  }
}

TEST_F(RenderTest, NothingSoundingGivesSilenceWithoutMovingAnyPhase) {
  std::vector<int32_t> before(E->SlotReadGroup(), E->SlotReadGroup() + SlotCount);
  // A nonzero sample left in the output shows that a silent block is really written as zeros, not
  // merely skipped.
  E->SetOutputSample(5, 1234);
  E->RenderVoiceBlock();  // no voice
  for (int i = 0; i < BlockSamples; ++i) ASSERT_EQ(E->OutputSample(i), 0);
  E->SetOutputSample(5, 1234);
  E->RenderStaticBlock();  // silent spectrum
  for (int i = 0; i < BlockSamples; ++i) ASSERT_EQ(E->OutputSample(i), 0);
  EXPECT_EQ(std::vector<int32_t>(E->SlotReadGroup(), E->SlotReadGroup() + SlotCount), before);
  EXPECT_EQ(E->ClipGain(), DefaultMasterGain);
}

TEST_F(RenderTest, ClipLimitsAndTheGainThatWouldHaveFit) {
  struct Case {
    float x;
    bool isStatic;
    int16_t written;
    bool clips;
  };
  // The limits themselves do not clip: 32767 passes, while 32767.5 is written as the same value
  // but lowers the gain. Halves round to the even neighbour, so 2.5 gives 2 and -3.5 gives -4.
  const Case cases[] = {
      {32767.0f, false, 32767, false}, {32767.5f, false, 32767, true},  {-32767.0f, false, -32767, false},
      {-32768.0f, false, -32767, true}, {2.5f, false, 2, false},        {-3.5f, false, -4, false},
      // A damaged instrument's NaN plays as silence, whatever the conversion would give.
      {std::numeric_limits<float>::quiet_NaN(), false, 0, false},
      {65534.0f, false, 32767, true},
  };
  E->SetThreadCount(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    // Reset for each case, because a gain lowered by an earlier clip would stay and hide the
    // result of a later one.
    E->SetClipGain(DefaultMasterGain);
    for (auto& g : E->PartialBlocks()[0].Samples) g = TFloat4{{0, 0, 0, 0}};
    // Group 10, lane 2 is output sample 4 * 10 + 2 = 42.
    E->PartialBlocks()[0].Samples[10].Lane[2] = c.x;
    E->MixBlock(c.isStatic);
    EXPECT_EQ(E->OutputSample(42), c.written);
    const float expected = c.clips ? DefaultMasterGain * 32767.0f / std::fabs(c.x) : DefaultMasterGain;
    EXPECT_EQ(E->ClipGain(), expected);
  }
  // 65534 at the default gain: the gain that fits is 32767/1024 ...
  EXPECT_EQ(E->ClipGain(), 31.9990234375f);
  // ... and a lower gain is never raised.
  E->SetClipGain(10.0f);
  E->MixBlock(false);
  EXPECT_EQ(E->ClipGain(), 10.0f);
}

TEST_F(RenderTest, StaticClipHoldsTheLastUnclippedSample) {
  E->SetThreadCount(1);
  // With a gain of 1 the static mix leaves the values as written, so 100 + i peaks at 1123 and
  // only the samples set to 40000 or -40000 clip.
  E->SetMasterGain(1.0f);
  for (int i = 0; i < BlockSamples; ++i) E->SetOutputSample(i, static_cast<int16_t>(i));  // previous block
  float* s = &E->PartialBlocks()[0].Samples[0].Lane[0];
  for (int i = 0; i < BlockSamples; ++i) s[i] = 100.0f + i;
  s[0] = 40000.0f;   // repeats the previous block's sample 1
  s[7] = 40000.0f;   // two in a row repeat sample 6
  s[8] = -40000.0f;
  E->MixBlock(true);
  EXPECT_EQ(E->OutputSample(0), 1);
  EXPECT_EQ(E->OutputSample(6), 106);
  EXPECT_EQ(E->OutputSample(7), 106);
  EXPECT_EQ(E->OutputSample(8), 106);
  EXPECT_EQ(E->OutputSample(9), 109);
}

TEST_P(RenderWidthTest, VoiceRampRisesSampleBySampleWithinTheBlock) {
  // A voice that attacks from nothing to 1 in one block, on one slot.
  const int s = 1000;
  E->SetSpectrum(DefaultMainSlot, 1.0f);
  TVoice& v = E->Voices()[0];
  v.State = vsRamp;
  v.Slot = s;
  v.Amplitude = 1.0f;
  v.AttackLeft = 1;
  v.Current = v.Storage[0];
  v.Next = v.Storage[1];
  ASSERT_TRUE(E->StartVoiceBlock());
  // Read before rendering, which moves the slot's phase on.
  const int32_t read = E->SlotReadGroup()[s];
  TPartialBlock& b = E->PartialBlocks()[0];
  // A narrow range of eight slots that starts on a multiple of four and holds slot 1000, the only
  // one with a level.
  b.FirstSlot = 996;
  b.LastSlot = 1003;
  E->RenderVoiceRange(b);
  int32_t r = read;
  for (int n = 0; n < BlockSamples; ++n) {
    if (n > 0 && n % 4 == 0 && --r < 0) r = SlotLastGroup[s];
    const float table = SineTable[static_cast<size_t>(s) * TableGroups + r].Lane[n % 4];
    // The ramp goes from 1/1024 on the first sample to exactly 1 on the last. Each multiple of
    // 1/1024 in it is exact in float, so equality can be asked for.
    ASSERT_EQ(b.Samples[n / 4].Lane[n % 4], (n + 1) / 1024.0f * table) << n;
  }
}

TEST_F(RenderTest, SilentSlotResumesWhereItStopped) {
  E->SetThreadCount(1);
  E->SetSpectrum(500, 0.01f);
  const int32_t start = E->SlotReadGroup()[500];
  const int32_t other = E->SlotReadGroup()[501];
  E->RenderStaticBlock();
  // A block plays 256 groups. From group 100, 100 steps reach 0, the next wraps to the last group,
  // and the other 155 end at last - 155, which is last - (255 - 100).
  const int32_t after = start >= 256 ? start - 256 : SlotLastGroup[500] - (255 - start);
  EXPECT_EQ(E->SlotReadGroup()[500], after);
  EXPECT_EQ(E->SlotReadGroup()[501], other);
  E->SetSpectrum(500, 0.0f);
  E->RenderStaticBlock();
  E->RenderStaticBlock();
  EXPECT_EQ(E->SlotReadGroup()[500], after);
}

// Every width is listed whatever the processor; those it cannot run are skipped in SetUp and show
// up as such under their own names.
INSTANTIATE_TEST_SUITE_P(Widths, RenderWidthTest,
                         testing::Values(SimdWidth::Sse2, SimdWidth::Avx2, SimdWidth::Avx512),
                         [](const testing::TestParamInfo<SimdWidth>& info) { return SimdWidthName(info.param); });
