#pragma once
// The player's guide (readme.txt) in a window of the program's own: the Help
// button shows it here where the desktop has nothing set up to open a text
// file, so a press on Help always shows something.
#include <QString>
#include <QWidget>

class QPlainTextEdit;

class TGuideWindow : public QWidget {
 public:
  TGuideWindow(const QString& FileName, QWidget* parent);
  // Reads the file again; a file that cannot be read is said in its place.
  void Load();
  QPlainTextEdit* Text;

 private:
  QString FFileName;
};
