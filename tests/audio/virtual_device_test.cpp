// The virtual sound device on its own: it pulls periods of the sizes it is
// given, on a thread of its own, stepped or at the pace of real hardware.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/virtual_audio_device.h"
#include "support/bounded_wait.h"

namespace {

using platform::TVirtualAudioDevice;

// What the pulls saw.
struct TLog {
  // Pull holds it while it appends on the device's thread; the tests read the vectors without it,
  // but only after Close.
  std::mutex Mutex;
  std::vector<unsigned> Frames;
  std::vector<std::thread::id> Threads;
  // Runs on across calls, so a sample's value is its place in the stream and a lost, repeated or
  // swapped period shows.
  int16_t Next = 0;
};

void Pull(int16_t* Out, unsigned Frames, bool, void* User) noexcept {
  auto* log = static_cast<TLog*>(User);
  std::lock_guard<std::mutex> lock(log->Mutex);
  log->Frames.push_back(Frames);
  log->Threads.push_back(std::this_thread::get_id());
  for (unsigned i = 0; i < Frames; ++i) Out[i] = log->Next++;
}

TEST(VirtualDeviceTest, StepPullsThePeriodsInTurnOnItsOwnThread) {
  TVirtualAudioDevice::TOptions options;
  // None of these is the 128 frames asked for in Open, so the log shows which sizes win. After the
  // third the list starts over: five steps pull 97, 1, 256, 97, 1.
  options.Periods = {97, 1, 256};
  TVirtualAudioDevice dev(options);
  TLog log;
  ASSERT_TRUE(dev.Open(Pull, &log, 128, 3));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(dev.Step());
  dev.Close();
  EXPECT_FALSE(dev.Step()) << "closed: nothing is pulled";
  EXPECT_EQ(log.Frames, (std::vector<unsigned>{97, 1, 256, 97, 1}));
  for (std::thread::id t : log.Threads) EXPECT_NE(t, std::this_thread::get_id());
  // Played keeps every period, in order, as the callback filled it.
  const std::vector<int16_t> all = dev.PlayedSamples();
  ASSERT_EQ(all.size(), 97u + 1 + 256 + 97 + 1);
  // The 452 samples stay far below 32767, so the counter does not wrap here.
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], static_cast<int16_t>(i));
  EXPECT_EQ(dev.Played().size(), 5u);
  EXPECT_EQ(dev.PlayedFrames(), all.size());
}

TEST(VirtualDeviceTest, WithoutPeriodsItPullsTheFramesAskedAndAFailedOpenPullsNothing) {
  TVirtualAudioDevice dev;
  TLog log;
  ASSERT_TRUE(dev.Open(Pull, &log, 128, 3));
  EXPECT_FALSE(dev.Open(Pull, &log, 128, 3)) << "open already";
  ASSERT_TRUE(dev.Step());
  dev.Close();
  EXPECT_EQ(log.Frames, (std::vector<unsigned>{128}));

  TVirtualAudioDevice::TOptions failing;
  failing.FailOpen = true;
  TVirtualAudioDevice missing(failing);
  const platform::TStatus opened = missing.Open(Pull, &log, 128, 3);
  EXPECT_FALSE(opened);
  EXPECT_FALSE(opened.Reason().empty());
  EXPECT_FALSE(missing.Step());
  // A refused open counts as a call too.
  EXPECT_EQ(missing.OpenCalls(), 1);
}

TEST(VirtualDeviceTest, RealTimePacingPullsUntilClosed) {
  TVirtualAudioDevice::TOptions options;
  options.Pacing = TVirtualAudioDevice::TPacing::RealTime;
  // Periods are still counted but their samples are not kept: PlayedCount rises while Played stays
  // empty.
  options.KeepPlayed = false;
  TVirtualAudioDevice dev(options);
  TLog log;
  ASSERT_TRUE(dev.Open(Pull, &log, 256, 3));
  EXPECT_FALSE(dev.Step()) << "paced in real time: no stepping";
  // Asks for a count, not a rate, so a slow machine passes as long as three periods come within 60
  // s.
  EXPECT_TRUE(testwait::WaitFor([&] { return dev.PlayedCount() >= 3; }, 60.0))
      << "waited 60 s for three periods pulled; " << dev.PlayedCount() << " were";
  dev.Close();
  // Read after Close, so a later rise could only come from a pull that outlived it; the sleep
  // below gives such a pull time to show.
  const std::size_t pulled = dev.PlayedCount();
  EXPECT_GE(pulled, 3u);
  EXPECT_TRUE(dev.Played().empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(dev.PlayedCount(), pulled) << "nothing is pulled after the close";
}

}  // namespace
