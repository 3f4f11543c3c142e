/*
 * Puts text in a Qt box, directly or through the application object's event queue, so a
 * QApplication must exist first.
 */
#include "mainwindow/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace {

void ShowBox(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(ApplicationTitle), text, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

}  // namespace

void TMessageBoxSink::ShowMessage(const std::string& text) {
  const QString message = QString::fromStdString(text);
  if (QThread::currentThread() == qApp->thread()) {
    ShowBox(message);
  } else {
    // The lambda holds its own copy of the text, since the caller may return before it runs.
    QMetaObject::invokeMethod(qApp, [message] { ShowBox(message); }, Qt::QueuedConnection);
  }
}
