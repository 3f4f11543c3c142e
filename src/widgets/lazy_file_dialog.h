#pragma once
// A file dialog that is made when it is first used. Making one lists a folder
// and loads the icon theme, which took a good part of the program's start for
// dialogs that most sessions never open.
#include <QFileDialog>
#include <QString>
#include <functional>

class TLazyFileDialog {
 public:
  using TMake = std::function<QFileDialog*(QWidget* Parent, const QString& Caption)>;
  // The dialog will be a child of Parent, titled Caption, made by Make (a
  // plain QFileDialog without), then set up by Setup.
  void Define(QWidget* Parent, const QString& Caption, std::function<void(QFileDialog&)> Setup, TMake Make = {}) {
    FParent = Parent;
    FCaption = Caption;
    FSetup = std::move(Setup);
    FMake = std::move(Make);
  }
  QFileDialog* Get() {
    if (!FDialog) {
      FDialog = FMake ? FMake(FParent, FCaption) : new QFileDialog(FParent, FCaption);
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
  TMake FMake;
  QFileDialog* FDialog = nullptr;  // owned by FParent
};
