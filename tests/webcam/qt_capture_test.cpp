// The Qt camera adapter: without a camera (as on the build machines), fed
// frames through a video sink of the test's own, and, where one is plugged
// in, streaming from the camera.
#include <gtest/gtest.h>

#include <QCameraDevice>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/qt_video_capture.h"

namespace {

TEST(QtVideoCapture, WithoutACameraListsNothingAndStartsNothing) {
  if (!QMediaDevices::videoInputs().isEmpty()) GTEST_SKIP() << "this machine has a camera";
  bool called = false;
  auto handler = [&](const platform::TVideoFrame&) { called = true; };

  platform::TQtVideoCapture unlisted;  // opening lists first
  EXPECT_FALSE(unlisted.Open(0));
  EXPECT_FALSE(unlisted.Start(0, handler));

  platform::TQtVideoCapture capture;
  EXPECT_TRUE(capture.ListDevices().empty());
  EXPECT_FALSE(capture.Open(0));
  EXPECT_FALSE(capture.Open(-1));
  EXPECT_TRUE(capture.ListFormats().empty());
  EXPECT_FALSE(capture.Start(-1, handler));
  EXPECT_FALSE(capture.Streaming());
  capture.Stop();
  EXPECT_FALSE(called);
}

// Paints every pixel of a blue-green-red-alpha frame the colour 0xRRGGBB.
void Paint(QVideoFrame& frame, uint32_t rgb) {
  ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
  for (int y = 0; y < frame.height(); ++y) {
    uint8_t* row = frame.bits(0) + y * frame.bytesPerLine(0);
    for (int x = 0; x < frame.width(); ++x) {
      const uint8_t bgra[4] = {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 255};
      std::memcpy(row + 4 * x, bgra, 4);
    }
  }
  frame.unmap();
}

// A 4 x 2 frame as a camera might give it, one colour throughout.
QVideoFrame BgraFrame(uint32_t rgb) {
  QVideoFrame frame(QVideoFrameFormat(QSize(4, 2), QVideoFrameFormat::Format_BGRA8888));
  Paint(frame, rgb);
  return frame;
}

// What the handler saw, and a gate that holds it inside while the test acts.
struct TSeen {
  std::mutex M;
  std::condition_variable Changed;
  std::vector<uint32_t> Colours;  // of the last pixel, as 0xRRGGBB
  bool AllRgb = true, OffGui = true, Hold = false, Inside = false;
  int Returned = 0;

  // Waits, at most a generous while, until Ready holds; false if it never did.
  template <typename Ready>
  bool WaitFor(std::unique_lock<std::mutex>& lock, Ready ready) {
    return Changed.wait_for(lock, std::chrono::seconds(60), ready);
  }
};

TEST(QtVideoCapture, FramesFromASinkAreConvertedOnTheWorkerAndStopWaitsForIt) {
  QVideoSink sink;
  TSeen seen;
  const std::thread::id gui = std::this_thread::get_id();
  platform::TQtVideoCapture capture;
  ASSERT_TRUE(capture.StartFromSink(sink, [&](const platform::TVideoFrame& f) {
    std::unique_lock<std::mutex> lock(seen.M);
    seen.OffGui = seen.OffGui && std::this_thread::get_id() != gui;
    const bool rgb = f.Pixels && f.Width == 4 && f.Height == 2 && f.BytesPerLine >= 12;
    seen.AllRgb = seen.AllRgb && rgb;
    if (rgb) {
      const uint8_t* p = f.Pixels + f.BytesPerLine + 9;  // the bottom-right pixel
      seen.Colours.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
    seen.Inside = true;
    seen.Changed.notify_all();
    seen.WaitFor(lock, [&] { return !seen.Hold; });
    seen.Inside = false;
    ++seen.Returned;
    seen.Changed.notify_all();
  }));
  EXPECT_TRUE(capture.Streaming());
  EXPECT_FALSE(capture.StartFromSink(sink, [](const platform::TVideoFrame&) {}));

  // The first frame holds the worker inside the handler.
  {
    std::lock_guard<std::mutex> lock(seen.M);
    seen.Hold = true;
  }
  sink.setVideoFrame(BgraFrame(0x112233));
  {
    std::unique_lock<std::mutex> lock(seen.M);
    ASSERT_TRUE(seen.WaitFor(lock, [&] { return seen.Inside; }));
  }
  // Meanwhile two more come; only the newest is kept, and kept as the frame
  // itself: the test paints it after the delivery, before the worker converts
  // it. Converted on delivery, the worker would get the old colour.
  sink.setVideoFrame(BgraFrame(0xFF0000));
  QVideoFrame newest = BgraFrame(0x00FF00);
  sink.setVideoFrame(newest);
  Paint(newest, 0x0000FF);
  {
    std::unique_lock<std::mutex> lock(seen.M);
    seen.Hold = false;
    seen.Changed.notify_all();
    ASSERT_TRUE(seen.WaitFor(lock, [&] { return seen.Returned == 2; }));
    EXPECT_EQ(seen.Colours, (std::vector<uint32_t>{0x112233, 0x0000FF}));
    EXPECT_TRUE(seen.AllRgb);
    EXPECT_TRUE(seen.OffGui);
  }

  // Stop returns only once the handler has returned.
  {
    std::lock_guard<std::mutex> lock(seen.M);
    seen.Hold = true;
  }
  sink.setVideoFrame(BgraFrame(0x445566));
  {
    std::unique_lock<std::mutex> lock(seen.M);
    ASSERT_TRUE(seen.WaitFor(lock, [&] { return seen.Inside; }));
  }
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> lock(seen.M);
    seen.Hold = false;
    seen.Changed.notify_all();
  });
  capture.Stop();
  {
    std::lock_guard<std::mutex> lock(seen.M);
    EXPECT_EQ(seen.Returned, 3) << "Stop came back while the handler still ran";
  }
  release.join();
  EXPECT_FALSE(capture.Streaming());
  // Nothing reaches the handler after Stop.
  sink.setVideoFrame(BgraFrame(0x778899));
  QCoreApplication::processEvents();
  std::lock_guard<std::mutex> lock(seen.M);
  EXPECT_EQ(seen.Returned, 3);
  EXPECT_EQ(seen.Colours.size(), 3u);
}

TEST(QtVideoCapture, CameraFramesArriveAsRgbOffTheGuiThreadUntilStopped) {
  if (QMediaDevices::videoInputs().isEmpty()) GTEST_SKIP() << "no camera";
  platform::TQtVideoCapture capture;
  ASSERT_FALSE(capture.ListDevices().empty());
  ASSERT_TRUE(capture.Open(0));
  EXPECT_FALSE(capture.ListFormats().empty());

  std::mutex m;
  int frames = 0;
  bool wellFormed = true, offGui = true;
  const std::thread::id gui = std::this_thread::get_id();
  ASSERT_TRUE(capture.Start(-1, [&](const platform::TVideoFrame& f) {
    std::lock_guard<std::mutex> lock(m);
    ++frames;
    wellFormed = wellFormed && f.Pixels && f.Width > 0 && f.Height > 0 && f.BytesPerLine >= 3 * f.Width;
    offGui = offGui && std::this_thread::get_id() != gui;
  }));
  QElapsedTimer waited;  // a guard against a silent camera, not a measure
  waited.start();
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::lock_guard<std::mutex> lock(m);
    if (frames >= 3 || waited.elapsed() > 10000) break;
  }
  capture.Stop();
  int atStop;
  {
    std::lock_guard<std::mutex> lock(m);
    atStop = frames;
    EXPECT_GE(atStop, 3);
    EXPECT_TRUE(wellFormed);
    EXPECT_TRUE(offGui);
  }
  QCoreApplication::processEvents();
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(frames, atStop);
}

}  // namespace
