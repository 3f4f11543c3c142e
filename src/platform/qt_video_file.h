#pragma once
// A video file played as a camera: Qt Multimedia's media player decodes it
// into a video sink at the file's own frame rate, over and over, and the
// pictures reach the frame handler the way a camera's do (through
// TQtVideoCapture::StartFromSink: 24-bit RGB, on a thread of their own,
// with the picture's time in the file). Its one device is the file, with one
// format.
#include <functional>
#include <memory>
#include <string>

#include "platform/status.h"
#include "platform/video_capture.h"

class QVideoSink;

namespace platform {

class TQtVideoFile final : public TVideoCapture {
 public:
  // Looped: from the start again at the end, for as long as it streams;
  // else once, and OnEnd runs at the end.
  explicit TQtVideoFile(std::string FileName, bool Looped = true);
  ~TQtVideoFile() override;  // stops streaming

  // Opens the file and waits, at most Seconds (events of the player's input
  // held back), until the player has read it or given up. A file that is
  // missing, cannot be decoded or holds no picture fails with the reason.
  // Loading again after a success changes nothing.
  TStatus Load(double Seconds = 10.0);
  bool Loaded() const;
  const std::string& FileName() const { return FFileName; }

  // "Video file: NAME", the file's name without its folder.
  std::vector<std::string> ListDevices() override;
  // Device 0 loads the file (see Load); false when it cannot be played.
  bool Open(int Index) override;
  std::vector<std::string> ListFormats() override;
  // From the start of the file, looping; the one format whatever the index.
  bool Start(int FormatIndex, TVideoFrameHandler OnFrame) override;
  void Stop() override;
  bool Streaming() const override;

  // On the GUI thread while streaming, when a file played once has reached
  // its end, or when the player gives up on the file.
  std::function<void()> OnEnd;

  // Where the decoded pictures arrive, for something that watches them as
  // well (a benchmark timing their way to the notes); null before Load.
  QVideoSink* Sink();

 private:
  struct TImpl;
  std::string FFileName;
  bool FLooped;
  std::unique_ptr<TImpl> F;
};

}  // namespace platform
