#pragma once
// Video capture on Qt Multimedia: the cameras of QMediaDevices, streamed
// through a QMediaCaptureSession into a QVideoSink. The sink's delivery only
// hands each frame on; a thread of this adapter converts it to 24-bit RGB
// and runs the handler there, never on the GUI thread.
#include <memory>

#include "platform/video_capture.h"

class QVideoSink;

namespace platform {

class TQtVideoCapture final : public TVideoCapture {
 public:
  TQtVideoCapture();
  ~TQtVideoCapture() override;  // stops streaming

  std::vector<std::string> ListDevices() override;
  bool Open(int Index) override;
  std::vector<std::string> ListFormats() override;
  bool Start(int FormatIndex, TVideoFrameHandler OnFrame) override;
  void Stop() override;
  bool Streaming() const override;

  // Streams the frames that something else puts into Sink (a media player,
  // a test) as Start streams the camera's. Sink must outlive the streaming;
  // Stop ends it. False while streaming.
  bool StartFromSink(QVideoSink& Sink, TVideoFrameHandler OnFrame);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

}  // namespace platform
