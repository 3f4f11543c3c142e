/*
 * Shows a text file read-only in a small tool window that its one text widget fills. The
 * constructor builds the widget, sizes the window from its font and then calls Load, which can be
 * called again later to refresh the text.
 */
#include "widgets/guide_window.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "widgets/window_fit.h"

TGuideWindow::TGuideWindow(const QString& FileName, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      FFileName(FileName) {
  setWindowTitle(QStringLiteral("Harmoven Synth Guide"));
  Text = new QPlainTextEdit(this);
  Text->setReadOnly(true);
  // The guide lines its tables up with spaces.
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // A font sized in pixels reports -1 points, so this also gives it a valid size of 10.
  mono.setPointSizeF(std::max(mono.pointSizeF(), 10.0));
  Text->setFont(mono);
  Text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Text->setAccessibleName(QStringLiteral("Guide"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Text);
  // Wide enough for the guide's 80 columns where the screen has room.
  const int columns = Text->fontMetrics().horizontalAdvance(QString(82, QLatin1Char('m')));
  windowfit::SetDesignMinimum(*this, QSize(320, 240));
  resize(columns + 40, 700);
  // Last, because Load writes into Text.
  Load();
}

void TGuideWindow::Load() {
  QFile file(FFileName);
  if (!file.open(QIODevice::ReadOnly)) {
    // The reason takes the guide's place, so the window is not left blank or showing an earlier
    // text.
    Text->setPlainText(QStringLiteral("The guide ") + QDir::toNativeSeparators(FFileName) +
                       QStringLiteral(" could not be read: ") + file.errorString() + QStringLiteral("."));
    return;
  }
  Text->setPlainText(QString::fromUtf8(file.readAll()));
}
