#pragma once
// The program's messages as modal message boxes, captioned with its title.
#include <QString>

class QWidget;

constexpr const char* ApplicationTitle = "Brelvik Harmoven Synth";

// On the GUI thread the box is modal and this returns when it is closed;
// from another thread the box is queued to the GUI thread.
void ShowMessageBox(QWidget* Parent, const QString& Text);
