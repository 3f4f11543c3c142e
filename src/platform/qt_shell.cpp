/*
 * Answers questions about folders and input devices through Qt, and passes file opening and thread
 * priority on to it. The folder functions build on one another: most paths end in a native
 * separator, so a name can be appended directly, while the instruments folder comes without one.
 */
#include "platform/qt_shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QInputDevice>
#include <QPointingDevice>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

namespace platform {
namespace {

QString WithSeparator(QString path) {
  path = QDir::toNativeSeparators(path);
  if (!path.endsWith(QDir::separator())) path += QDir::separator();
  return path;
}

}  // namespace

QString DocumentsFolder() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (dir.isEmpty()) dir = QDir::homePath();
  // Does nothing when the folder already exists.
  QDir().mkpath(dir);
  return WithSeparator(dir);
}

// Only builds the path and does not create the folder, which is why DialogStartFolder checks that
// it exists.
QString HarmovenSynthFolder() { return DocumentsFolder() + QStringLiteral("HarmovenSynth") + QDir::separator(); }

QString DialogStartFolder() {
  const QString sub = HarmovenSynthFolder();
  return QDir(sub).exists() ? sub : DocumentsFolder();
}

QString ProgramFolder() { return WithSeparator(QCoreApplication::applicationDirPath()); }

QString BundledInstrumentsFolder() {
  const QString relative = QStringLiteral("share/harmoven-synth/instruments");
  // bin/.. when installed; src/mainwindow/../.. in the build tree.
  QDir dir(QCoreApplication::applicationDirPath());
  // Climbs before looking, at most four levels, and stops early at the root. From /opt/x/bin the
  // first candidate is /opt/x/share/harmoven-synth/instruments.
  for (int up = 0; up < 4 && dir.cdUp(); ++up)
    if (dir.exists(relative)) return QDir::toNativeSeparators(dir.absoluteFilePath(relative));
  // Gives an empty string when no data folder has it, and so does this function.
  const QString found = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                               QStringLiteral("harmoven-synth/instruments"),
                                               QStandardPaths::LocateDirectory);
  return QDir::toNativeSeparators(found);
}

bool OpenWithAssociatedProgram(const QString& FileName) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::fromNativeSeparators(FileName)));
}

bool MultiTouchScreenPresent() {
  for (const QInputDevice* device : QInputDevice::devices()) {
    if (device->type() != QInputDevice::DeviceType::TouchScreen) continue;
    auto* pointing = qobject_cast<const QPointingDevice*>(device);
    // A screen that reports a single touch point does not count.
    if (pointing && pointing->maximumPoints() > 1) return true;
  }
  return false;
}

void RaiseThreadPriority() { QThread::currentThread()->setPriority(QThread::HighestPriority); }

}  // namespace platform
