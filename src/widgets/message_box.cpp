/*
 * Shows a message at once on the GUI thread, or queues it there from another thread and returns
 * without waiting.
 */
#include "widgets/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

namespace {

void ShowBox(QWidget* Parent, const QString& Text) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(ApplicationTitle), Text, QMessageBox::Ok,
                  Parent ? Parent : QApplication::activeWindow());
  box.exec();
}

}  // namespace

void ShowMessageBox(QWidget* Parent, const QString& Text) {
  if (QThread::currentThread() == qApp->thread()) {
    ShowBox(Parent, Text);
    return;
  }
  // Turns null if the parent dies before the queued call runs; ShowBox then takes the active
  // window.
  QPointer<QWidget> parent(Parent);
  QMetaObject::invokeMethod(qApp, [parent, Text] { ShowBox(parent, Text); }, Qt::QueuedConnection);
}
