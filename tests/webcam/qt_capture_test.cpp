// The Qt camera adapter: without a camera (as on the build machines) and,
// where one is plugged in, streaming from it.
#include <gtest/gtest.h>

#include <QCameraDevice>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <mutex>
#include <thread>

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
