#pragma once
// The save dialog of both windows: it does not list read-only files and does
// not accept one typed in, so a read-only pick never reaches the writer.
#include <QFileDialog>

class TSaveDialog : public QFileDialog {
 public:
  TSaveDialog(QWidget* parent, const QString& caption);

  // True when the chosen name may be written: a new file, or an existing one
  // that is not read-only.
  static bool Writable(const QString& FileName);

  void accept() override;
};
