/*
 * Shows a modal box with an OK button at once on the GUI thread, or posts it there from another
 * thread, and builds the line that names a file.
 */
#include "widgets/message_box.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

namespace {

void ShowBox(QWidget* Parent, const QString& Text, const QString& Detail) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(ApplicationTitle), Text, QMessageBox::Ok,
                  Parent ? Parent : QApplication::activeWindow());
  if (!Detail.isEmpty()) box.setInformativeText(Detail);
  box.exec();
}

}  // namespace

void ShowMessageBox(QWidget* Parent, const QString& Text, const QString& Detail) {
  if (QThread::currentThread() == qApp->thread()) {
    ShowBox(Parent, Text, Detail);
    return;
  }
  // The caller does not wait for the box, so the parent may be gone by then; the pointer is null
  // in that case and ShowBox takes the active window.
  QPointer<QWidget> parent(Parent);
  QMetaObject::invokeMethod(qApp, [parent, Text, Detail] { ShowBox(parent, Text, Detail); }, Qt::QueuedConnection);
}

QString FileDetail(const QString& FileName) { return QStringLiteral("File: ") + QDir::toNativeSeparators(FileName); }
