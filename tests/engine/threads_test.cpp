#include <atomic>
#include <chrono>
#include <thread>

#include "engine_fixture.h"

using namespace waves;

using ThreadsTest = EngineTest;

TEST(ThreadCountTest, LargerOfAffinityAndProcessorsCappedAtEight) {
  struct Case {
    int affinity, processors, expected;
  };
  for (const Case c : {Case{2, 16, 8}, Case{0, 1, 1}, Case{0, 2, 2}, Case{4, 2, 4}, Case{32, 32, 8}, Case{3, 3, 3}})
    EXPECT_EQ(ThreadCountFrom(c.affinity, c.processors), c.expected) << c.affinity << "/" << c.processors;
  const int n = GetThreadCount();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 8);
}

TEST(ThreadCountTest, RangesAreMultiplesOfFourAndTheLastTakesTheRest) {
  struct Case {
    int n, chunk, lastFirst;
  };
  const Case cases[] = {{1, 4096, 0},    {2, 2048, 2048}, {3, 1364, 2728}, {4, 1024, 3072},
                        {5, 816, 3264},  {6, 680, 3400},  {7, 584, 3504},  {8, 512, 3584}};
  for (const Case& c : cases) {
    int32_t expectFirst = 0;
    for (int k = 0; k < c.n; ++k) {
      int32_t first, last;
      RangeOf(k, c.n, first, last);
      EXPECT_EQ(first, expectFirst);
      EXPECT_EQ(first % 4, 0);
      EXPECT_EQ(last, k == c.n - 1 ? 4095 : first + c.chunk - 1) << c.n << ":" << k;
      expectFirst = last + 1;
    }
    int32_t first, last;
    RangeOf(c.n - 1, c.n, first, last);
    EXPECT_EQ(first, c.lastFirst);
  }
}

TEST_F(ThreadsTest, UnknownModeDoesNothing) {
  SetSpectrum(10, 1.0f);
  PartialBlocks[0].Done.store(7);
  for (int mode : {0, 5, -1}) {
    TCalcThread t;
    t.FMode = mode;
    t.Execute();
  }
  EXPECT_EQ(PartialBlocks[0].Done.load(), 7);
  EXPECT_EQ(RenderBusy.load(), 0);
  EXPECT_EQ(OutputSample(0), 0);
}

TEST_F(ThreadsTest, RangeThreadFillsItsRecordAndPublishesDone) {
  for (int s = 0; s < SlotCount; ++s) SetSpectrum(s, 0.001f);
  PartialBlocks[3].Done.store(0);
  ASSERT_TRUE(TCalcThread::Create(3, cmStaticRange, 1024, 2047));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (PartialBlocks[3].Done.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(PartialBlocks[3].Done.load(), -1);
  EXPECT_EQ(PartialBlocks[3].FirstSlot, 1024);
  EXPECT_EQ(PartialBlocks[3].LastSlot, 2047);
  float energy = 0;
  for (const TFloat4& g : PartialBlocks[3].Samples) energy += g.Lane[0] * g.Lane[0];
  EXPECT_GT(energy, 0.0f);
}

// Note operations on one thread while a "device" thread keeps starting voice
// block renders as the completion handlers do: voices must only change between
// blocks (ThreadSanitizer checks the hand-over), and RenderBusy never sticks.
TEST_F(ThreadsTest, NoteOperationsAndBlockRendersNeverOverlap) {
  SetSpectrum(DefaultMainSlot, 0.5f);
  ThreadCount.store(std::max(2, GetThreadCount()));
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::thread device([&] {
    while (!stop.load()) {
      if (TryClaimRender()) {
        if (TCalcThread::Create(0, cmVoiceBlock, 0, 0))
          started.fetch_add(1);
        else
          RenderBusy.store(0);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int i = 0; started.load() < 50 && std::chrono::steady_clock::now() < until; ++i) {
    NoteOn(i, 200.0f + i, 0.5f);
    NoteMove(i, 300.0f + i, 0.25f);
    if (i % 3 == 0) NoteOff(i - 1);
    if (i % 50 == 0) ReleaseAllVoices();
  }
  stop.store(true);
  device.join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (RenderBusy.load() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(RenderBusy.load(), 0);
  EXPECT_GT(started.load(), 0);
}
