#include "platform/qt_video_capture.h"

#include <QCamera>
#include <QCameraDevice>
#include <QCameraFormat>
#include <QImage>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {
namespace {

QString RateText(float rate) { return QString::number(static_cast<double>(rate), 'g', 4); }

std::string FormatText(const QCameraFormat& f) {
  QString text = QStringLiteral("Video %1 %2 x %3")
                     .arg(QVideoFrameFormat::pixelFormatToString(f.pixelFormat()))
                     .arg(f.resolution().width())
                     .arg(f.resolution().height());
  if (f.maxFrameRate() > 0.0f) {
    text += QStringLiteral(", ");
    if (f.minFrameRate() > 0.0f && f.minFrameRate() < f.maxFrameRate())
      text += RateText(f.minFrameRate()) + QStringLiteral("-");
    text += RateText(f.maxFrameRate()) + QStringLiteral(" fps");
  }
  return text.toStdString();
}

// Qt's own conversion; a null picture when the frame cannot be converted.
QImage ToRgb24(const QVideoFrame& Frame) {
  QImage picture = Frame.toImage();
  if (picture.isNull()) return picture;
  if (picture.format() != QImage::Format_RGB888) picture = picture.convertToFormat(QImage::Format_RGB888);
  return picture;
}

// Converts the frames to RGB and runs the frame handler, on its own thread.
// Qt may hand frames over on the GUI thread, which must never convert or
// wait for the analysis, so the delivery only keeps the frame (a reference,
// no copy of the pixels). A frame still waiting when the next comes is
// dropped unconverted, since only the newest movement matters.
class TFrameWorker {
 public:
  explicit TFrameWorker(TVideoFrameHandler OnFrame) : FOnFrame(std::move(OnFrame)) {
    FThread = std::thread([this] { Run(); });
  }
  ~TFrameWorker() { Finish(); }

  // Any thread.
  void Offer(const QVideoFrame& Frame) {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (FFinishing) return;
      FPending = Frame;
      FHasPending = true;
    }
    FWake.notify_one();
  }

  // Returns once the handler has returned for the last time.
  void Finish() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FFinishing = true;
      FHasPending = false;
      FPending = QVideoFrame();
    }
    FWake.notify_one();
    if (FThread.joinable()) FThread.join();
  }

 private:
  void Run() {
    for (;;) {
      QVideoFrame pending;
      {
        std::unique_lock<std::mutex> lock(FMutex);
        FWake.wait(lock, [this] { return FFinishing || FHasPending; });
        if (FFinishing) return;
        pending = std::move(FPending);
        FPending = QVideoFrame();
        FHasPending = false;
      }
      const QImage picture = ToRgb24(pending);
      TVideoFrame frame;
      frame.Time = pending.startTime();
      pending = QVideoFrame();  // the camera may reuse its buffer now
      if (!picture.isNull()) {
        frame.Pixels = picture.constBits();
        frame.Width = picture.width();
        frame.Height = picture.height();
        frame.BytesPerLine = static_cast<int>(picture.bytesPerLine());
      }
      FOnFrame(frame);
    }
  }

  TVideoFrameHandler FOnFrame;
  std::mutex FMutex;
  std::condition_variable FWake;
  QVideoFrame FPending;
  bool FHasPending = false;
  bool FFinishing = false;
  std::thread FThread;
};

}  // namespace

struct TQtVideoCapture::TImpl {
  QList<QCameraDevice> Devices;
  bool Listed = false;
  QCameraDevice Device;  // null: none open
  QList<QCameraFormat> Formats;

  std::unique_ptr<QCamera> Camera;
  std::unique_ptr<QVideoSink> Sink;
  std::unique_ptr<QMediaCaptureSession> Session;
  std::shared_ptr<TFrameWorker> Worker;
  QMetaObject::Connection FrameConnection;
};

TQtVideoCapture::TQtVideoCapture() : F(std::make_unique<TImpl>()) {}

TQtVideoCapture::~TQtVideoCapture() { Stop(); }

std::vector<std::string> TQtVideoCapture::ListDevices() {
  F->Devices = QMediaDevices::videoInputs();
  F->Listed = true;
  std::vector<std::string> names;
  names.reserve(F->Devices.size());
  for (const QCameraDevice& d : F->Devices) names.push_back(d.description().toStdString());
  return names;
}

bool TQtVideoCapture::Open(int Index) {
  Stop();
  if (!F->Listed) ListDevices();
  F->Device = QCameraDevice();
  F->Formats.clear();
  if (Index < 0 || Index >= F->Devices.size()) return false;
  F->Device = F->Devices.at(Index);
  F->Formats = F->Device.videoFormats();
  return true;
}

std::vector<std::string> TQtVideoCapture::ListFormats() {
  std::vector<std::string> lines;
  lines.reserve(F->Formats.size());
  for (const QCameraFormat& f : F->Formats) lines.push_back(FormatText(f));
  return lines;
}

bool TQtVideoCapture::Start(int FormatIndex, TVideoFrameHandler OnFrame) {
  if (F->Device.isNull() || Streaming()) return false;
  F->Camera = std::make_unique<QCamera>(F->Device);
  if (FormatIndex >= 0 && FormatIndex < F->Formats.size()) F->Camera->setCameraFormat(F->Formats.at(FormatIndex));
  F->Sink = std::make_unique<QVideoSink>();
  F->Session = std::make_unique<QMediaCaptureSession>();
  F->Session->setCamera(F->Camera.get());
  F->Session->setVideoSink(F->Sink.get());
  StartFromSink(*F->Sink, std::move(OnFrame));
  F->Camera->start();
  return true;
}

bool TQtVideoCapture::StartFromSink(QVideoSink& Sink, TVideoFrameHandler OnFrame) {
  if (Streaming()) return false;
  F->Worker = std::make_shared<TFrameWorker>(std::move(OnFrame));
  // Direct, so the frame is handed on from whichever thread Qt delivers on;
  // the worker converts and analyses.
  std::shared_ptr<TFrameWorker> worker = F->Worker;
  F->FrameConnection = QObject::connect(
      &Sink, &QVideoSink::videoFrameChanged, &Sink, [worker](const QVideoFrame& frame) { worker->Offer(frame); },
      Qt::DirectConnection);
  return true;
}

void TQtVideoCapture::Stop() {
  if (!Streaming()) return;
  QObject::disconnect(F->FrameConnection);
  if (F->Camera) F->Camera->stop();
  // A delivery still running on Qt's thread holds its own reference and
  // finds the worker finishing; nothing reaches the handler after this.
  F->Worker->Finish();
  F->Session.reset();
  F->Sink.reset();
  F->Camera.reset();
  F->Worker.reset();
}

bool TQtVideoCapture::Streaming() const { return F->Worker != nullptr; }

}  // namespace platform
