#pragma once
// Video capture on Qt Multimedia: the cameras of QMediaDevices, streamed
// through a QMediaCaptureSession into a QVideoSink. Qt converts every frame
// to 24-bit RGB; the frames reach the handler on a thread of this adapter,
// never on the GUI thread.
#include <memory>

#include "platform/video_capture.h"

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

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

}  // namespace platform
