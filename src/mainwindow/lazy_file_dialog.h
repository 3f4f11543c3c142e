#pragma once
// A file dialog that is made when it is first used. Making one lists a folder
// and loads the icon theme, which took a good part of the program's start for
// dialogs that most sessions never open.
#include <QFileDialog>
#include <QString>
#include <functional>

class TLazyFileDialog {
 public:
  // The dialog will be a child of Parent, titled Caption, then set up by Setup.
  void Define(QWidget* Parent, const QString& Caption, std::function<void(QFileDialog&)> Setup) {
    FParent = Parent;
    FCaption = Caption;
    FSetup = std::move(Setup);
  }
  QFileDialog* Get() {
    if (!FDialog) {
      FDialog = new QFileDialog(FParent, FCaption);
      if (FSetup) FSetup(*FDialog);
    }
    return FDialog;
  }
  QFileDialog* operator->() { return Get(); }
  QFileDialog& operator*() { return *Get(); }
  bool Made() const { return FDialog != nullptr; }

 private:
  QWidget* FParent = nullptr;
  QString FCaption;
  std::function<void(QFileDialog&)> FSetup;
  QFileDialog* FDialog = nullptr;  // owned by FParent
};
