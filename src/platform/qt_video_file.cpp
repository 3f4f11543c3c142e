/*
 * Lets a video file stand in for a camera. Load builds a sink and a media player and waits in a
 * nested event loop for the player's answer; on failure both are dropped again. Start then hooks
 * the inner TQtVideoCapture to the sink and plays from position 0, and Stop unhooks it before the
 * player stops. Whether pictures are streaming is asked of that inner capture, so there is no
 * second flag to keep in step. Start refuses until Load has succeeded.
 */
#include "platform/qt_video_file.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QSize>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <cmath>

#include "platform/qt_video_capture.h"

namespace platform {

// Members go in reverse order of declaration: the frame worker first, then the player, and last
// the sink the player draws into. Keep Sink above Player.
struct TQtVideoFile::TImpl {
  std::unique_ptr<QVideoSink> Sink;
  std::unique_ptr<QMediaPlayer> Player;
  bool Loaded = false;
  std::string Format;  // what the player told of the file
  // Converts the pictures and runs the handler off the GUI thread.
  TQtVideoCapture Frames;
};

TQtVideoFile::TQtVideoFile(std::string FileName, bool Looped)
    : FFileName(std::move(FileName)), FLooped(Looped), F(std::make_unique<TImpl>()) {}

TQtVideoFile::~TQtVideoFile() {
  Stop();
  // The player lets go of the sink before the sink goes.
  F->Player.reset();
}

TStatus TQtVideoFile::Load(double Seconds) {
  if (F->Loaded) return {};
  const QString path = QString::fromStdString(FFileName);
  const QFileInfo info(path);
  if (!info.exists()) return TStatus::Failure("there is no such file");
  if (!info.isFile() || !info.isReadable()) return TStatus::Failure("the file cannot be read");

  F->Player.reset();
  F->Sink = std::make_unique<QVideoSink>();
  F->Player = std::make_unique<QMediaPlayer>();
  QMediaPlayer& player = *F->Player;
  player.setVideoSink(F->Sink.get());
  // No audio output: a file's own sound is not the instrument's.
  player.setLoops(FLooped ? QMediaPlayer::Infinite : QMediaPlayer::Once);

  // The handlers below use this local loop as their context and capture locals by reference, so
  // they must not run after Load returns.
  QEventLoop wait;
  QString error;
  bool done = false;
  // Quitting a loop that is not running yet has no effect, so done also records an answer that
  // arrives inside setSource; without it the wait would last until the timer fires.
  auto finish = [&] {
    done = true;
    wait.quit();
  };
  QObject::connect(&player, &QMediaPlayer::errorOccurred, &wait,
                   [&](QMediaPlayer::Error, const QString& text) {
                     // The first reason is kept: an InvalidMedia status that follows an error does
                     // not replace the player's own text.
                     if (error.isEmpty()) error = text.isEmpty() ? QStringLiteral("it cannot be decoded") : text;
                     finish();
                   });
  QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &wait, [&](QMediaPlayer::MediaStatus status) {
    if (status == QMediaPlayer::InvalidMedia && error.isEmpty()) error = QStringLiteral("it cannot be decoded");
    if (status == QMediaPlayer::InvalidMedia || status == QMediaPlayer::LoadedMedia ||
        status == QMediaPlayer::BufferedMedia)
      finish();
  });
  QTimer bound;
  bound.setSingleShot(true);
  QObject::connect(&bound, &QTimer::timeout, &wait, [&] {
    if (error.isEmpty()) error = QStringLiteral("the media player did not read it within ") +
                                 QString::number(std::lround(Seconds)) + QStringLiteral(" s");
    finish();
  });
  // Set after the connections are made, since the player may signal during this call.
  player.setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
  // The player may have answered already.
  if (!done && error.isEmpty()) {
    // The default 10.0 gives 10000 ms.
    bound.start(static_cast<int>(Seconds * 1000));
    wait.exec(QEventLoop::ExcludeUserInputEvents);
  }
  player.disconnect(&wait);

  if (error.isEmpty() && !player.hasVideo()) error = QStringLiteral("the file holds no picture");
  if (!error.isEmpty()) {
    // The player goes before the sink it points to. Loaded is still false, so a later Load starts
    // over with fresh objects.
    F->Player.reset();
    F->Sink.reset();
    return TStatus::Failure(error.toStdString());
  }
  F->Loaded = true;
  // As much as the backend tells before playing: GStreamer's only the length.
  const QMediaMetaData about = player.metaData();
  // Each known value adds its own leading space and trailing comma, and a missing or zero one adds
  // nothing. A duration of 12500 ms becomes " 12.5 s,".
  QString format = QStringLiteral("Video file");
  const QSize size = about.value(QMediaMetaData::Resolution).toSize();
  if (size.width() > 0 && size.height() > 0)
    format += QStringLiteral(" %1 x %2,").arg(size.width()).arg(size.height());
  const double rate = about.value(QMediaMetaData::VideoFrameRate).toDouble();
  if (rate > 0.0) format += QStringLiteral(" %1 fps,").arg(rate, 0, 'g', 4);
  if (player.duration() > 0) format += QStringLiteral(" %1 s,").arg(player.duration() / 1000.0, 0, 'f', 1);
  F->Format = (format + QStringLiteral(" looped")).toStdString();
  // Connected only now, so trouble while loading is told by Load's result and not by OnEnd. The
  // player is the context, so both connections end with it.
  QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &player, [this](QMediaPlayer::MediaStatus status) {
    if (status == QMediaPlayer::EndOfMedia && Streaming() && OnEnd) OnEnd();
  });
  QObject::connect(&player, &QMediaPlayer::errorOccurred, &player, [this] {
    if (Streaming() && OnEnd) OnEnd();
  });
  return {};
}

bool TQtVideoFile::Loaded() const { return F->Loaded; }

std::vector<std::string> TQtVideoFile::ListDevices() {
  return {"Video file: " + QFileInfo(QString::fromStdString(FFileName)).fileName().toStdString()};
}

bool TQtVideoFile::Open(int Index) {
  Stop();
  // Opening again is cheap, as Load returns at once for a loaded file.
  return Index == 0 && Load();
}

std::vector<std::string> TQtVideoFile::ListFormats() {
  if (!F->Loaded) return {};
  return {F->Format};
}

bool TQtVideoFile::Start(int, TVideoFrameHandler OnFrame) {
  if (!F->Loaded || Streaming()) return false;
  // The sink is hooked up before the player runs, so the first picture is not missed.
  F->Frames.StartFromSink(*F->Sink, std::move(OnFrame));
  F->Player->setPosition(0);
  F->Player->play();
  return true;
}

void TQtVideoFile::Stop() {
  if (!Streaming()) return;
  // No picture reaches the handler once this returns; the player then rests.
  F->Frames.Stop();
  // Streaming() is already false here, so a status change caused by stopping cannot run OnEnd.
  F->Player->stop();
}

bool TQtVideoFile::Streaming() const { return F->Frames.Streaming(); }

QVideoSink* TQtVideoFile::Sink() { return F->Sink.get(); }

}  // namespace platform
