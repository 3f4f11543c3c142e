#pragma once
// The program's messages as modal message boxes, captioned with its title.
#include <QString>

class QWidget;

constexpr const char* ApplicationTitle = "Brelvik Harmoven Synth";

// On the GUI thread the box is modal and this returns when it is closed;
// from another thread the box is queued to the GUI thread. Detail, when
// given, stands below the message (which file it was about).
void ShowMessageBox(QWidget* Parent, const QString& Text, const QString& Detail = QString());

// The detail line that names a file: "File: NAME".
QString FileDetail(const QString& FileName);
