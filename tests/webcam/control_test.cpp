// Choosing the camera and its format, and starting and stopping the capture,
// against a stand-in camera and stand-in settings lists.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "clip_camera.h"
#include "webcam/webcam_control.h"

namespace {

using webcamtest::TClipCamera;
using Log = std::vector<std::string>;

// Holds in memory what the control puts into the two lists and the status line, with -1 meaning
// nothing selected. Tests also write Camera and Format directly, as a user's pick in the list
// would, before calling the control.
struct TFakeLists final : webcam::TWebcamLists {
  void AddCamera(const std::string& Name) override { Cameras.push_back(Name); }
  int CameraCount() const override { return static_cast<int>(Cameras.size()); }
  void SelectCamera(int Index) override { Camera = Index; }
  // The selection goes with the entries, so an index into the old camera's list cannot carry over
  // to the new one.
  void ClearFormats() override {
    Formats.clear();
    Format = -1;
  }
  void AddFormat(const std::string& Text) override { Formats.push_back(Text); }
  int FormatCount() const override { return static_cast<int>(Formats.size()); }
  void SelectFormat(int Index) override { Format = Index; }
  int SelectedFormat() const override { return Format; }
  void ShowStatus(const std::string& Text) override { Status = Text; }

  std::vector<std::string> Cameras;
  int Camera = -1;
  std::vector<std::string> Formats;
  int Format = -1;
  std::string Status;
};

// The lists differ in length, so format index 2 is valid for the second camera only.
const std::vector<TClipCamera::TDevice> TwoCameras = {
    {"Front camera", {"Video YUYV 640 x 480", "Video YUYV 320 x 240"}},
    {"USB camera", {"Video MJPG 1280 x 720", "Video MJPG 640 x 480", "Video YUYV 160 x 120"}},
};

class ControlTest : public ::testing::Test {
 protected:
  explicit ControlTest(std::vector<TClipCamera::TDevice> Devices = TwoCameras) : Camera(std::move(Devices)) {}

  // What the camera was asked since the last call.
  Log Calls() {
    // Emptying the log lets each check see only the calls made since the previous one; tests also
    // call this just to discard the setup's entries.
    Log calls = Camera.Log;
    Camera.Log.clear();
    return calls;
  }

  // Camera, Lists and Frames are declared before Control because members are constructed in that
  // order and Control is given them.
  TClipCamera Camera;
  TFakeLists Lists;
  // Atomic because the handler counts on the camera's streaming thread while the test reads on its
  // own.
  std::atomic<int> Frames{0};
  // The last callback writes into the camera's own log, so its place among stop, open and start
  // can be checked in one sequence.
  webcam::TWebcamControl Control{Camera, Lists, [this](const platform::TVideoFrame&) { ++Frames; },
                                 [this] { Camera.Log.push_back("settle"); }};
};

TEST_F(ControlTest, SetupListsTheCamerasAndTheFirstCamerasFormatsAndStaysIdle) {
  Control.SetupWebcam();
  EXPECT_EQ(Lists.Cameras, (std::vector<std::string>{"Front camera", "USB camera"}));
  EXPECT_EQ(Lists.Camera, 0);
  EXPECT_EQ(Lists.Formats, TwoCameras[0].Formats);
  EXPECT_EQ(Lists.Format, 0);
  EXPECT_FALSE(Control.Capturing());
  EXPECT_EQ(Calls(), (Log{"list", "open 0"}));
  EXPECT_TRUE(Lists.Status.empty());
}

TEST_F(ControlTest, PickingTheSecondCameraWhileCapturingRestartsFromIt) {
  Control.SetupWebcam();
  Control.StartCapture();
  ASSERT_TRUE(Camera.Push(webcamtest::TClipFrame(8, 8)));
  // No waiting is needed: Push returns only after the handler has returned for the frame.
  EXPECT_EQ(Frames, 1);
  Calls();

  Lists.Camera = 1;
  Control.SelectWebcam(1);
  // One settle follows the stop and another the open. Open also calls Stop, but that logs nothing
  // once the stream has ended.
  EXPECT_EQ(Calls(), (Log{"stop", "settle", "open 1", "settle", "start 1 0"}));
  EXPECT_EQ(Lists.Formats, TwoCameras[1].Formats);
  EXPECT_EQ(Lists.Format, 0);
  EXPECT_TRUE(Control.Capturing());
  // The frames of the new camera reach the same handler, off this thread.
  ASSERT_TRUE(Camera.Push(webcamtest::TClipFrame(8, 8)));
  EXPECT_EQ(Frames, 2);
  for (std::thread::id id : Camera.HandlerThreads()) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(ControlTest, PickingACameraWhileIdleOnlyChangesTheNextStart) {
  Control.SetupWebcam();
  Calls();
  Control.SelectWebcam(1);
  EXPECT_EQ(Calls(), (Log{"open 1"}));
  EXPECT_EQ(Lists.Formats, TwoCameras[1].Formats);
  EXPECT_FALSE(Control.Capturing());
  Control.StartCapture();
  // No second open: the camera opened by the pick is still open.
  EXPECT_EQ(Calls(), (Log{"start 1 0"}));
}

TEST_F(ControlTest, PickingAFormatWhileIdleStartsNothingAndTheNextPlayUsesIt) {
  Control.SetupWebcam();
  Control.SelectWebcam(1);
  Calls();
  Lists.Format = 2;
  Control.RestartCapture();
  EXPECT_TRUE(Calls().empty());
  EXPECT_FALSE(Control.Capturing());
  Control.StartCapture();
  EXPECT_EQ(Calls(), (Log{"start 1 2"}));
}

TEST_F(ControlTest, PickingAFormatWhileCapturingRestartsInIt) {
  Control.SetupWebcam();
  Control.StartCapture();
  Calls();
  Lists.Format = 1;
  Control.RestartCapture();
  // A format change keeps the device open, so only the stream is stopped, settled and started
  // again.
  EXPECT_EQ(Calls(), (Log{"stop", "settle", "start 0 1"}));
  EXPECT_TRUE(Control.Capturing());
}

TEST_F(ControlTest, PlayAndPauseStartAndStopAndNoFrameArrivesAfterTheStop) {
  Control.SetupWebcam();
  Calls();
  Control.StartCapture();
  Control.StartCapture();  // already running: nothing more
  ASSERT_TRUE(Camera.Push(webcamtest::TClipFrame(8, 8)));
  Control.StopCapture();
  Control.StopCapture();
  EXPECT_EQ(Calls(), (Log{"start 0 0", "stop"}));
  // After the stop there is no streaming thread, so Push refuses the frame and the count stays at
  // 1.
  EXPECT_FALSE(Camera.Push(webcamtest::TClipFrame(8, 8)));
  EXPECT_EQ(Frames, 1);
}

TEST_F(ControlTest, WithoutASelectedFormatTheCameraRunsInItsDefault) {
  Control.SetupWebcam();
  Lists.Format = -1;
  Calls();
  Control.StartCapture();
  // The camera logs -1 for an index outside its formats, and starts all the same.
  EXPECT_EQ(Calls(), (Log{"start 0 -1"}));
}

// With no devices, Open fails for every index (0 < 0 is already false) and Start refuses because
// nothing is open.
class NoCameraTest : public ControlTest {
 protected:
  NoCameraTest() : ControlTest({}) {}
};

TEST_F(NoCameraTest, ListsStayEmptyThePlayerIsToldAndNothingStarts) {
  Control.SetupWebcam();
  EXPECT_TRUE(Lists.Cameras.empty());
  EXPECT_TRUE(Lists.Formats.empty());
  EXPECT_EQ(Lists.Camera, -1);
  EXPECT_EQ(Lists.Format, -1);
  EXPECT_EQ(Lists.Status, webcam::NoCameraText);
  Control.StartCapture();
  EXPECT_FALSE(Control.Capturing());
  Control.RestartCapture();
  Control.StopCapture();
  Control.SelectWebcam(0);  // a stale index: no camera behind it
  Control.StartCapture();
  EXPECT_FALSE(Control.Capturing());
  EXPECT_TRUE(Lists.Formats.empty());
}

}  // namespace
