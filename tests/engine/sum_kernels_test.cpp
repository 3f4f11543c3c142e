#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/sum_kernels.h"
#include "engine_fixture.h"

using namespace waves;

namespace {

// Group by group as the block is played: each sample adds its slots in job
// order, every product rounded before its add.
std::vector<TFloat4> ReferenceSum(int groups, const std::vector<TSlotJob>& jobs, bool ramp,
                                  std::vector<int32_t>& read) {
  std::vector<TFloat4> out(groups);
  std::vector<TFloat4> scale(jobs.size());
  std::vector<float> step(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    float x = jobs[i].Amp;
    for (int j = 0; j < 4; ++j) scale[i].Lane[j] = ramp ? (x = x + jobs[i].Step) : jobs[i].Amp;
    step[i] = ramp ? 4 * jobs[i].Step : 0.0f;
  }
  for (int g = 0; g < groups; ++g) {
    float acc[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < jobs.size(); ++i) {
      const int s = jobs[i].Slot;
      const TFloat4& t = SineTable[static_cast<size_t>(s) * TableGroups + read[s]];
      for (int j = 0; j < 4; ++j) {
        acc[j] = acc[j] + scale[i].Lane[j] * t.Lane[j];
        if (ramp) scale[i].Lane[j] = scale[i].Lane[j] + step[i];
      }
      if (--read[s] < 0) read[s] = SlotLastGroup[s];
    }
    std::memcpy(out[g].Lane, acc, sizeof acc);
  }
  return out;
}

class SumKernelsTest : public EngineTest, public testing::WithParamInterface<SimdWidth> {};

// Every read position that matters to the wrap: a unit of four groups wholly
// before it, one straddling it at each offset, the block ending right on it,
// and none at all; on the shortest table (slot 164) and the longest. Blocks
// of whole units and pieces of a few groups, which are summed over their
// last whole unit and must neither write nor advance past their end.
TEST_P(SumKernelsTest, EveryBlockLengthAndWrapEqualsTheGroupByGroupSum) {
  const TSumKernels* k = SumKernelsFor(GetParam());
  if (!k) GTEST_SKIP() << SimdWidthName(GetParam()) << " does not run here";
  EXPECT_EQ(k->Width, GetParam());
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> amp(-2.0f, 2.0f);
  for (int groups : {256, 64, 32, 25, 5, 3, 2, 1}) {
    for (bool ramp : {false, true}) {
      SCOPED_TRACE(testing::Message() << groups << " groups, " << (ramp ? "ramp" : "static"));
      std::vector<TSlotJob> jobs;
      int slot = 100;
      for (int read : {0, 1, 2, 3, 4, 5, 6, 7, groups - 2, groups - 1, groups, groups + 1, 682, -1}) {
        for (int s : {slot, 164, 4095 - slot}) {
          if (std::any_of(jobs.begin(), jobs.end(), [s](const TSlotJob& j) { return j.Slot == s; })) continue;
          E->SlotReadGroup()[s] = read < 0 ? SlotLastGroup[s] : std::min(read, SlotLastGroup[s]);
          jobs.push_back({s, amp(rng), ramp ? amp(rng) * 1e-3f : 0.0f});
        }
        slot += 7;
      }
      // Every remainder of the count by four: slots are summed four at a
      // time, then two, then one.
      for (int drop = 0; drop < 4; ++drop) {
        if (drop > 0) jobs.pop_back();
        SCOPED_TRACE(testing::Message() << jobs.size() << " slots");
        std::vector<int32_t> read(E->SlotReadGroup(), E->SlotReadGroup() + SlotCount);
        const std::vector<TFloat4> expected = ReferenceSum(groups, jobs, ramp, read);
        std::vector<TFloat4> out(groups + 4, TFloat4{{9, 9, 9, 9}});
        const TSlotBank bank{SineTable, TableGroups, E->SlotReadGroup(), SlotLastGroup};
        (ramp ? k->RampSlots : k->StaticSlots)(out.data(), groups, bank, jobs.data(), static_cast<int>(jobs.size()));
        for (int g = 0; g < groups; ++g)
          for (int j = 0; j < 4; ++j) ASSERT_EQ(out[g].Lane[j], expected[g].Lane[j]) << "group " << g << " lane " << j;
        for (int g = groups; g < groups + 4; ++g) ASSERT_EQ(out[g].Lane[0], 9.0f) << "written past the end: " << g;
        for (const TSlotJob& job : jobs) ASSERT_EQ(E->SlotReadGroup()[job.Slot], read[job.Slot]) << "slot " << job.Slot;
      }
    }
  }
}

TEST_P(SumKernelsTest, NoJobsGiveSilence) {
  const TSumKernels* k = SumKernelsFor(GetParam());
  if (!k) GTEST_SKIP() << SimdWidthName(GetParam()) << " does not run here";
  std::vector<TFloat4> out(64, TFloat4{{9, 9, 9, 9}});
  const TSlotBank bank{SineTable, TableGroups, E->SlotReadGroup(), SlotLastGroup};
  k->StaticSlots(out.data(), 64, bank, nullptr, 0);
  for (const TFloat4& g : out)
    for (float x : g.Lane) ASSERT_EQ(x, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Widths, SumKernelsTest, testing::Values(SimdWidth::Sse2, SimdWidth::Avx2, SimdWidth::Avx512),
                         [](const testing::TestParamInfo<SimdWidth>& info) { return SimdWidthName(info.param); });

TEST_F(EngineTest, SimdWidthNamesAndForcingANarrowerWidth) {
  SimdWidth w;
  EXPECT_TRUE(ParseSimdWidth("avx2", w));
  EXPECT_EQ(w, SimdWidth::Avx2);
  EXPECT_FALSE(ParseSimdWidth("AVX2", w));
  EXPECT_FALSE(ParseSimdWidth("", w));
  // The widest is what starts; the baseline runs everywhere; a width the
  // processor lacks is refused and changes nothing.
  if (!std::getenv("HARMOVEN_SIMD")) {
    EXPECT_EQ(E->Simd(), WidestSimdWidth());
  }
  ASSERT_TRUE(E->SetSimdWidth(SimdWidth::Sse2));
  EXPECT_EQ(E->Simd(), SimdWidth::Sse2);
  for (SimdWidth x : {SimdWidth::Avx2, SimdWidth::Avx512})
    if (!SumKernelsFor(x)) {
      EXPECT_FALSE(E->SetSimdWidth(x));
      EXPECT_EQ(E->Simd(), SimdWidth::Sse2);
    }
}

}  // namespace
