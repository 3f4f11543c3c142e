/*
 * Keeps read-only files out of a save in two places, a proxy model that hides them and a check in
 * accept(), both deciding by Writable().
 */
#include "widgets/save_dialog.h"

#include <QFileSystemModel>
#include <QSortFilterProxyModel>

#include "platform/file_io.h"
#include "widgets/message_box.h"

namespace {

// Hides files marked read-only; folders stay, to be walked through.
class TWritableFilesOnly : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    // With any other source model there is no path to test, so the row stays visible.
    if (!files) return true;
    const QModelIndex index = files->index(row, 0, parent);
    if (files->isDir(index)) return true;
    return TSaveDialog::Writable(files->filePath(index));
  }
};

}  // namespace

TSaveDialog::TSaveDialog(QWidget* parent, const QString& caption) : QFileDialog(parent, caption) {
  // The filter needs Qt's own dialog; a platform dialog would bypass it.
  setOption(QFileDialog::DontUseNativeDialog);
  setAcceptMode(QFileDialog::AcceptSave);
  setFileMode(QFileDialog::AnyFile);
  // The dialog is the proxy's parent and deletes it.
  setProxyModel(new TWritableFilesOnly(this));
}

bool TSaveDialog::Writable(const QString& FileName) {
  return !platform::IsReadOnlyFile(FileName.toStdString());
}

void TSaveDialog::accept() {
  const QStringList files = selectedFiles();
  if (!files.isEmpty() && !Writable(files.first())) {
    ShowMessageBox(this, "\"" + files.first() + "\" is read-only.\nPlease choose another file name.");
    // Leaving without the base accept() keeps the dialog open, so another name can be chosen.
    return;
  }
  QFileDialog::accept();
}
