#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine_fixture.h"

using namespace waves;

using ThreadsTest = EngineTest;

TEST(ThreadCountTest, LargerOfAffinityAndProcessorsCappedAtEight) {
  struct Case {
    int affinity, processors, expected;
  };
  for (const Case c : {Case{2, 16, 8}, Case{0, 1, 1}, Case{0, 2, 2}, Case{4, 2, 4}, Case{32, 32, 8}, Case{3, 3, 3}})
    EXPECT_EQ(ThreadCountFrom(c.affinity, c.processors), c.expected) << c.affinity << "/" << c.processors;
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

// Every range of every block runs exactly once: the last on the rendering
// thread, the others on kept workers (the same threads from block to block)
// or, when the rendering thread is free before a worker has woken, on the
// rendering thread. Blocks alternate between a slow and an instant last
// range, so both hand-overs happen.
TEST(RenderPoolTest, EveryRangeRunsOnceOnItsWorkerOrOnTheCaller) {
  struct TRecord {
    std::atomic<int> Runs[MaxThreads];
    std::thread::id Thread[MaxThreads];
    bool Slow;
  };
  TRenderPool pool;
  pool.Reserve(4);
  ASSERT_EQ(pool.Workers(), 3);
  TRecord rec{};
  std::thread::id worker[MaxThreads];
  int onWorkers = 0, onCaller = 0;
  const std::thread::id caller = std::this_thread::get_id();
  // 200 blocks, and more while one of the two hand-overs has not happened:
  // on a busy machine a worker may not wake within a slow range for a while.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int block = 0; block < 200 || ((onWorkers == 0 || onCaller == 0) && std::chrono::steady_clock::now() < deadline);
       ++block) {
    for (auto& r : rec.Runs) r.store(0);
    rec.Slow = block % 2 == 0;
    pool.Run(4, [](void* c, int k) noexcept {
      auto* r = static_cast<TRecord*>(c);
      r->Runs[k].fetch_add(1);
      r->Thread[k] = std::this_thread::get_id();
      if (k == 3 && r->Slow) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
        while (std::chrono::steady_clock::now() < until) {
        }
      }
    }, &rec);
    for (int k = 0; k < 4; ++k) ASSERT_EQ(rec.Runs[k].load(), 1) << "block " << block << " range " << k;
    ASSERT_EQ(rec.Thread[3], caller);
    for (int k = 0; k < 3; ++k) {
      if (rec.Thread[k] == caller) {
        ++onCaller;
        continue;
      }
      ++onWorkers;
      if (worker[k] == std::thread::id()) worker[k] = rec.Thread[k];
      ASSERT_EQ(rec.Thread[k], worker[k]) << "a worker was replaced";
      for (int j = 0; j < k; ++j) ASSERT_NE(rec.Thread[k], worker[j]) << "two ranges on one worker";
    }
  }
  EXPECT_GT(onWorkers, 0) << "the workers never ran a range";
  EXPECT_GT(onCaller, 0) << "the caller never took a range from a sleeping worker";
  // More ranges than workers: the ranges without a worker run on the caller.
  for (auto& r : rec.Runs) r.store(0);
  rec.Slow = false;
  pool.Run(6, [](void* c, int k) noexcept { static_cast<TRecord*>(c)->Runs[k].fetch_add(1); }, &rec);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(rec.Runs[k].load(), 1) << k;
}

// Three threads play notes while the sound thread renders blocks and the
// user-interface thread changes the thread count: nobody waits, every
// operation reaches the voices exactly once and in the order each thread
// made it, and no two renders ever overlap (ThreadSanitizer checks the
// hand-overs).
TEST_F(ThreadsTest, NoteStormFromThreeThreadsArrivesInOrder) {
  E->SetSpectrum(DefaultMainSlot, 0.5f);
  constexpr int Producers = 3;
  constexpr int PerProducer = 3000;
  struct TSeen {
    int Last[Producers];
    long Count;
    bool InOrder;
  } seen{{-1, -1, -1}, 0, true};
  // Id: producer * 1000000 + sequence; the observer runs on the sound thread.
  E->SetNoteObserver([](void* u, const TNoteEvent& e, uint64_t) {
    auto* s = static_cast<TSeen*>(u);
    if (e.Kind == TNoteEvent::ReleaseAll) return;
    const int p = e.Id / 1000000, n = e.Id % 1000000;
    if (n <= s->Last[p]) s->InOrder = false;
    s->Last[p] = n;
    ++s->Count;
  }, &seen);
  std::atomic<bool> stop{false};
  std::thread sound([&] {
    while (!stop.load()) E->RenderVoiceBlock();
    E->RenderVoiceBlock();  // what came last
  });
  std::atomic<long> accepted{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < Producers; ++p) {
    producers.emplace_back([&, p] {
      for (int n = 0; n < PerProducer; ++n) {
        const int32_t id = p * 1000000 + n;
        bool ok;
        switch (n % 3) {
          case 0: ok = E->NoteOn(id, 200.0f + n % 500, 0.5f); break;
          case 1: ok = E->NoteMove(id, 300.0f + n % 500, 0.25f); break;
          default: ok = E->NoteOff(id); break;
        }
        accepted += ok;
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    E->SetThreadCount(1 + i % MaxThreads);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto& t : producers) t.join();
  stop.store(true);
  sound.join();
  EXPECT_TRUE(seen.InOrder);
  EXPECT_EQ(seen.Count, accepted.load());
  EXPECT_EQ(accepted.load() + static_cast<long>(E->NoteQueueOverflows()), long{Producers} * PerProducer);
  EXPECT_EQ(E->RenderOverlaps(), 0u);
  EXPECT_GT(E->RenderedBlocks(), 0u);
}

// A full queue refuses and counts; nothing already queued is lost.
TEST_F(ThreadsTest, FullQueueCountsOverflowsAndKeepsWhatItHolds) {
  long applied = 0;
  E->SetNoteObserver([](void* u, const TNoteEvent&, uint64_t) { ++*static_cast<long*>(u); }, &applied);
  for (std::size_t i = 0; i < NoteQueueCapacity; ++i) ASSERT_TRUE(E->NoteOff(static_cast<int32_t>(i)));
  EXPECT_FALSE(E->NoteOn(1, 440.0f, 1.0f));
  EXPECT_FALSE(E->ReleaseAllVoices());
  EXPECT_EQ(E->NoteQueueOverflows(), 2u);
  E->ApplyPendingNotes();
  EXPECT_EQ(applied, static_cast<long>(NoteQueueCapacity));
  EXPECT_TRUE(E->NoteOn(1, 440.0f, 1.0f));
}
