#pragma once
// A stand-in for the system's cameras: named devices with their formats, a
// log of what the webcam code asked of them, and a streaming thread of its
// own that hands over the frames a test pushes, one at a time, as a camera
// would.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/video_capture.h"

namespace webcamtest {

// A 24-bit picture, rows top down, packed.
struct TClipFrame {
  int W = 0;
  int H = 0;
  std::vector<uint8_t> Px;
  TClipFrame(int W_, int H_) : W(W_), H(H_), Px(static_cast<size_t>(W_) * H_ * 3, 0) {}
  // A bright square of Size pixels with its top left corner at (X, Y).
  TClipFrame& Block(int X, int Y, int Size) {
    for (int r = Y; r < Y + Size && r < H; ++r)
      for (int k = X; k < X + Size && k < W; ++k)
        for (int c = 0; c < 3; ++c) Px[(static_cast<size_t>(r) * W + k) * 3 + c] = 240;
    return *this;
  }
};

class TClipCamera final : public platform::TVideoCapture {
 public:
  struct TDevice {
    std::string Name;
    std::vector<std::string> Formats;
  };

  explicit TClipCamera(std::vector<TDevice> Devices) : FDevices(std::move(Devices)) {}
  ~TClipCamera() override { Stop(); }

  std::vector<std::string> ListDevices() override {
    Log.push_back("list");
    std::vector<std::string> names;
    for (const TDevice& d : FDevices) names.push_back(d.Name);
    return names;
  }
  bool Open(int Index) override {
    Stop();
    Log.push_back("open " + std::to_string(Index));
    FOpen = Index >= 0 && Index < static_cast<int>(FDevices.size()) ? Index : -1;
    return FOpen >= 0;
  }
  std::vector<std::string> ListFormats() override {
    return FOpen >= 0 ? FDevices[FOpen].Formats : std::vector<std::string>{};
  }
  bool Start(int FormatIndex, platform::TVideoFrameHandler OnFrame) override {
    if (FOpen < 0 || Streaming()) return false;
    const int format = FormatIndex >= 0 && FormatIndex < static_cast<int>(FDevices[FOpen].Formats.size())
                           ? FormatIndex
                           : -1;
    Log.push_back("start " + std::to_string(FOpen) + " " + std::to_string(format));
    FHandler = std::move(OnFrame);
    FStopping = false;
    FThread = std::thread([this] { Run(); });
    return true;
  }
  void Stop() override {
    if (!Streaming()) return;
    Log.push_back("stop");
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FStopping = true;
    }
    FWake.notify_all();
    FThread.join();
    FQueue.clear();
  }
  bool Streaming() const override { return FThread.joinable(); }

  // Hands Frame to the streaming thread; returns once the frame handler has
  // returned for it. False, and nothing handed over, when not streaming.
  bool Push(const TClipFrame& Frame) {
    if (!Streaming()) return false;
    std::unique_lock<std::mutex> lock(FMutex);
    const uint64_t ticket = ++FPushed;
    FQueue.push_back(Frame);
    FWake.notify_all();
    FWake.wait(lock, [&] { return FDelivered >= ticket; });
    return true;
  }

  // The threads the handler ran on, one entry per frame.
  std::vector<std::thread::id> HandlerThreads() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FHandlerThreads;
  }

  std::vector<std::string> Log;  // GUI-thread calls, in order

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(FMutex);
    for (;;) {
      FWake.wait(lock, [this] { return FStopping || !FQueue.empty(); });
      if (FStopping) return;
      TClipFrame frame = std::move(FQueue.front());
      FQueue.pop_front();
      lock.unlock();
      FHandler(platform::TVideoFrame{frame.Px.data(), frame.W, frame.H, frame.W * 3});
      lock.lock();
      FHandlerThreads.push_back(std::this_thread::get_id());
      ++FDelivered;
      FWake.notify_all();
    }
  }

  std::vector<TDevice> FDevices;
  int FOpen = -1;
  platform::TVideoFrameHandler FHandler;
  mutable std::mutex FMutex;
  std::condition_variable FWake;
  std::deque<TClipFrame> FQueue;
  uint64_t FPushed = 0;
  uint64_t FDelivered = 0;
  bool FStopping = false;
  std::vector<std::thread::id> FHandlerThreads;
  std::thread FThread;
};

}  // namespace webcamtest
