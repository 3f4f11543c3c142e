// The sound devices on their own: the virtual device's order, stepping,
// reset and pacing, and the lock-free queue between RtAudio's callback and
// our notification thread.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/rtaudio_device.h"
#include "platform/virtual_audio_device.h"

namespace {

using platform::TVirtualAudioDevice;
using platform::TWaveHeader;
using platform::TWaveMessage;

// What the notification thread saw; one recorder per test.
struct TLog {
  std::mutex Mutex;
  std::vector<TWaveMessage> Messages;
  std::vector<TWaveHeader*> Done;
  std::vector<std::thread::id> Threads;
  bool Requeue = false;
};
TLog* gLog = nullptr;

void Proc(platform::TAudioDevice& device, TWaveMessage msg, TWaveHeader* header, void*) {
  {
    std::lock_guard<std::mutex> lock(gLog->Mutex);
    gLog->Messages.push_back(msg);
    gLog->Threads.push_back(std::this_thread::get_id());
    if (msg == TWaveMessage::Done) gLog->Done.push_back(header);
  }
  if (msg == TWaveMessage::Done && gLog->Requeue) device.Queue(*header);
}

class VirtualDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog = &FLog;
    for (int i = 0; i < 3; ++i) {
      FData[i].assign(1024, static_cast<int16_t>(100 * (i + 1)));
      FHeaders[i].Data = FData[i].data();
      FHeaders[i].BufferLength = 2048;
    }
  }
  void TearDown() override { gLog = nullptr; }

  TLog FLog;
  std::vector<int16_t> FData[3];
  TWaveHeader FHeaders[3];
};

TEST_F(VirtualDeviceTest, StepPlaysInQueueOrderOnItsOwnThread) {
  TVirtualAudioDevice dev;
  ASSERT_TRUE(dev.Open(Proc, nullptr));
  for (auto& h : FHeaders) dev.Prepare(h);
  dev.Queue(FHeaders[2]);
  dev.Queue(FHeaders[0]);
  dev.Queue(FHeaders[1]);
  EXPECT_TRUE(FHeaders[0].Flags.load() & platform::whInQueue);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(dev.Step());
  EXPECT_FALSE(dev.Step()) << "nothing left to play";
  dev.Close();

  const auto played = dev.Played();
  ASSERT_EQ(played.size(), 3u);
  EXPECT_EQ(played[0], FData[2]);
  EXPECT_EQ(played[1], FData[0]);
  EXPECT_EQ(played[2], FData[1]);
  EXPECT_EQ(FLog.Done, (std::vector<TWaveHeader*>{&FHeaders[2], &FHeaders[0], &FHeaders[1]}));
  EXPECT_TRUE(FHeaders[0].Flags.load() & platform::whDone);
  EXPECT_FALSE(FHeaders[0].Flags.load() & platform::whInQueue);
  // Open first, Close last, all on one thread that is not ours.
  ASSERT_EQ(FLog.Messages.size(), 5u);
  EXPECT_EQ(FLog.Messages.front(), TWaveMessage::Open);
  EXPECT_EQ(FLog.Messages.back(), TWaveMessage::Close);
  for (auto id : FLog.Threads) {
    EXPECT_EQ(id, FLog.Threads[0]);
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST_F(VirtualDeviceTest, ResetReturnsTheQueueAsDoneWithoutPlayingIt) {
  TVirtualAudioDevice dev;
  ASSERT_TRUE(dev.Open(Proc, nullptr));
  for (auto& h : FHeaders) {
    dev.Prepare(h);
    dev.Queue(h);
  }
  ASSERT_TRUE(dev.Step());
  dev.Reset();  // returns after the notifications
  {
    std::lock_guard<std::mutex> lock(FLog.Mutex);
    EXPECT_EQ(FLog.Done, (std::vector<TWaveHeader*>{&FHeaders[0], &FHeaders[1], &FHeaders[2]}));
  }
  EXPECT_EQ(dev.PlayedCount(), 1u);
  EXPECT_EQ(dev.QueuedCount(), 0u);
  EXPECT_TRUE(dev.IsOpen());
  for (auto& h : FHeaders) {
    dev.Unprepare(h);
    EXPECT_EQ(h.Flags.load() & platform::whPrepared, 0u);
  }
}

TEST_F(VirtualDeviceTest, UnpreparedBuffersAreNotQueuedAndFailedOpenGivesNothing) {
  TVirtualAudioDevice dev;
  ASSERT_TRUE(dev.Open(Proc, nullptr));
  dev.Queue(FHeaders[0]);
  EXPECT_EQ(dev.QueuedCount(), 0u);
  EXPECT_FALSE(dev.Open(Proc, nullptr)) << "already open";

  TVirtualAudioDevice::TOptions options;
  options.FailOpen = true;
  TVirtualAudioDevice missing(options);
  EXPECT_FALSE(missing.Open(Proc, nullptr));
  missing.Prepare(FHeaders[1]);
  missing.Queue(FHeaders[1]);
  EXPECT_EQ(missing.QueuedCount(), 0u);
  EXPECT_FALSE(missing.Step());
}

TEST_F(VirtualDeviceTest, RealTimePacingKeepsTheRingGoing) {
  TVirtualAudioDevice::TOptions options;
  options.Pacing = TVirtualAudioDevice::TPacing::RealTime;
  TVirtualAudioDevice dev(options);
  FLog.Requeue = true;
  ASSERT_TRUE(dev.Open(Proc, nullptr));
  for (auto& h : FHeaders) {
    dev.Prepare(h);
    dev.Queue(h);
  }
  EXPECT_FALSE(dev.Step()) << "stepping is for the stepped device";
  for (int i = 0; i < 4000 && dev.PlayedCount() < 7; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  dev.Close();
  const auto played = dev.Played();
  ASSERT_GE(played.size(), 7u);
  for (std::size_t k = 0; k < played.size(); ++k) EXPECT_EQ(played[k], FData[k % 3]) << "buffer " << k;
}

TEST(HeaderQueueTest, KeepsOrderAndCapacity) {
  platform::THeaderQueue q;
  TWaveHeader h[platform::THeaderQueue::Capacity + 1];
  TWaveHeader* out = nullptr;
  EXPECT_FALSE(q.Pop(out));
  for (std::size_t round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < platform::THeaderQueue::Capacity; ++i) ASSERT_TRUE(q.Push(&h[i]));
    EXPECT_FALSE(q.Push(&h[platform::THeaderQueue::Capacity])) << "full";
    for (std::size_t i = 0; i < platform::THeaderQueue::Capacity; ++i) {
      ASSERT_TRUE(q.Pop(out));
      EXPECT_EQ(out, &h[i]);
    }
    EXPECT_FALSE(q.Pop(out));
  }
}

// Two producers (the user-interface thread at start and the notification
// thread) and the audio callback as consumer: every header arrives once, and
// each producer's headers in its own order.
TEST(HeaderQueueTest, ConcurrentProducersAndConsumer) {
  platform::THeaderQueue q;
  constexpr int PerProducer = 5000;
  static TWaveHeader headers[2][4];
  std::atomic<bool> go{false};
  auto producer = [&](int p) {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < PerProducer; ++i) {
      TWaveHeader* h = &headers[p][i % 4];
      while (!q.Push(h)) std::this_thread::yield();
    }
  };
  std::thread a(producer, 0), b(producer, 1);
  go.store(true);
  int got[2] = {0, 0};
  int outOfOrder = 0;
  TWaveHeader* out = nullptr;
  while (got[0] + got[1] < 2 * PerProducer) {
    if (!q.Pop(out)) {
      std::this_thread::yield();
      continue;
    }
    const int p = out >= &headers[1][0] ? 1 : 0;
    if (out != &headers[p][got[p] % 4]) ++outOfOrder;
    ++got[p];
  }
  a.join();
  b.join();
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(got[0], PerProducer);
  EXPECT_FALSE(q.Pop(out));
}

}  // namespace
