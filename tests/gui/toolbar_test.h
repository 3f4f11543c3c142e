#pragma once
// Helpers of the toolbar tests that need Qt's meta-object system.
#include <QList>
#include <QObject>
#include <QUrl>

// Receives the URLs the desktop would open.
class TUrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> Urls;
 public slots:
  void Open(const QUrl& url) { Urls << url; }
};
