// GoogleTest with a QApplication on the offscreen platform, English number
// separators and a home folder of its own (the documents folder is created
// there). The offscreen screen is 1920 x 1080 unless HARMOVEN_TEST_SCREEN
// says otherwise ("1366x768", or "2732x1536@2" for a device pixel ratio of
// 2); QT_SCALE_FACTOR scales on top of it, as on a desktop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// The offscreen platform's own configuration file, naming one screen.
bool ConfigureScreen(const QTemporaryDir& Home) {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (!platform.isEmpty() && platform != "offscreen") return true;
  QString screen = qEnvironmentVariable("HARMOVEN_TEST_SCREEN", QStringLiteral("1920x1080"));
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("^(\\d+)x(\\d+)(?:@([0-9.]+))?$")).match(screen);
  if (!m.hasMatch()) {
    std::fprintf(stderr, "HARMOVEN_TEST_SCREEN must be WIDTHxHEIGHT[@RATIO], not %s\n", qPrintable(screen));
    return false;
  }
  const QString dpr = m.captured(3).isEmpty() ? QStringLiteral("1") : m.captured(3);
  const QString path = Home.filePath(QStringLiteral("offscreen-screen.json"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(QStringLiteral("{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": %1, \"height\": %2,"
                            " \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": %3}]}")
                 .arg(m.captured(1), m.captured(2), dpr)
                 .toUtf8());
  file.close();
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).toLocal8Bit());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("LC_ALL", "en_US.UTF-8");
  QTemporaryDir home;
  qputenv("HOME", home.path().toLocal8Bit());
  qunsetenv("XDG_DOCUMENTS_DIR");
  qunsetenv("XDG_CONFIG_HOME");
  if (!ConfigureScreen(home)) return 2;
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
