#pragma once
// Video capture devices, as the webcam input needs them: list the cameras,
// open one and list its formats, stream its frames as 24-bit RGB pictures,
// stop. Plain C++ so the webcam code can be tested against a stand-in.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// One frame: Height rows of Width pixels, 3 bytes each (RGB), row 0 the top
// of the picture, each row BytesPerLine bytes apart. Pixels is null when the
// frame could not be converted to RGB; the sizes are then 0. Valid only
// during the call that hands it over.
struct TVideoFrame {
  const uint8_t* Pixels = nullptr;
  int Width = 0;
  int Height = 0;
  int BytesPerLine = 0;
  int64_t Time = -1;  // microseconds from the start of the stream; -1 when not known
};

// Called once per frame, never on the GUI thread, never for two frames at
// once.
using TVideoFrameHandler = std::function<void(const TVideoFrame&)>;

// All operations are for the GUI thread.
class TVideoCapture {
 public:
  virtual ~TVideoCapture() = default;

  // The display names of the capture devices. The order stays the same until
  // the next listing, so Open(i) opens the device named at index i.
  virtual std::vector<std::string> ListDevices() = 0;

  // Opens device Index of the last listing (listing first if there was none)
  // in place of the open one. False, and no device open, when there is no
  // such device. Stops a running stream first.
  virtual bool Open(int Index) = 0;

  // One line per format of the open device's capture output, in the
  // device's order; empty without an open device.
  virtual std::vector<std::string> ListFormats() = 0;

  // Streams from the open device in format FormatIndex of ListFormats, or in
  // the device's default when FormatIndex is -1 or not a listed format.
  // Nothing happens without an open device or while streaming; false then.
  virtual bool Start(int FormatIndex, TVideoFrameHandler OnFrame) = 0;

  // Returns only once no further frame will be handed over. Nothing happens
  // when not streaming.
  virtual void Stop() = 0;

  virtual bool Streaming() const = 0;
};

}  // namespace platform
