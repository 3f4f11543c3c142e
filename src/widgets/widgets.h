#pragma once
// Small controls shared by the windows: a toolbar panel, picture buttons, a
// paint box, a one-text status bar and a track bar that reports the release
// of the mouse. Events are plain callbacks so the forms can wire their
// handlers by name.
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QFrame>
#include <QSlider>
#include <QString>
#include <QWidget>
#include <functional>

class QPainter;
class QSvgRenderer;

// A panel in the system highlight colour; clicks on it stay with it.
class TPanel : public QWidget {
 public:
  explicit TPanel(QWidget* parent);
  std::function<void()> OnResize;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

// A button that shows an SVG picture, scaled to fit and centred, with its hint
// on hover. Its hint is also its name for screen readers, which see a button
// they can press; Tab reaches it (a click leaves the focus where it was), and
// Space or Enter presses it. Other keys go on to the window.
class TImageButton : public QWidget {
 public:
  TImageButton(QWidget* parent, const QString& Picture, const QString& Hint);
  std::function<void()> OnClick;
  std::function<void()> OnDblClick;
  // Simulates a click (hidden or not), as the toolkit's Click does.
  void Click();
  // Shows the button held down or let go, for a finger the window tracks.
  void SetDown(bool Down);
  // A button that stands for a state (the range mode, a tool) shows it: lit
  // while on, and a toggle with its checked state for screen readers.
  void SetCheckable(bool On);
  void SetChecked(bool On);
  bool IsCheckable() const { return FCheckable; }
  bool IsChecked() const { return FChecked; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QSvgRenderer* FPicture;
  bool FHover = false;
  bool FDown = false;
  bool FCheckable = false;
  bool FChecked = false;
};

// What a screen reader is told of a control that holds a value: the value
// in the units the window shows, as a number and as words, and how to set it.
struct TAccessibleValue {
  std::function<double()> Value;
  std::function<void(double)> SetValue;
  std::function<QString()> Text;
  double Minimum = 0.0;
  double Maximum = 1.0;
  double Step = 0.0;
};

// A surface the owner paints; mouse positions in its own pixels. OnKeyDown
// says whether it took the key (Qt's key code); the others go on.
class TPaintBox : public QWidget {
 public:
  explicit TPaintBox(QWidget* parent);
  std::function<void(QPainter&)> OnPaint;
  std::function<void(int X, int Y)> OnMouseDown;
  std::function<void(int X, int Y)> OnMouseMove;
  std::function<void(int X, int Y)> OnMouseUp;
  std::function<bool(int Key)> OnKeyDown;
  // A box that shows a value (the volume) is a slider for screen readers.
  void MakeSlider(TAccessibleValue Value);
  const TAccessibleValue* Slider() const { return FSlider ? &FValue : nullptr; }
  // Tells screen readers that the value changed.
  void ValueChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  TAccessibleValue FValue;
  bool FSlider = false;
};

// A status bar that shows one text. Screen readers see a status bar named by
// its text, and are told of every new one.
class TStatusBar : public QFrame {
 public:
  explicit TStatusBar(QWidget* parent);
  QString SimpleText() const { return FText; }
  void SetSimpleText(const QString& Text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString FText;
};

// A horizontal track bar. OnMouseUp runs after the bar has taken the release.
class TTrackBar : public QSlider {
 public:
  TTrackBar(QWidget* parent, int Min, int Max, int Position);
  std::function<void(int X, int Y)> OnMouseUp;
  // What a position means where the window shows it: a screen reader hears
  // the words ("42 ms") and gets the number in those units (42), not the
  // bar's step. Unset: the position itself.
  std::function<QString(int Position)> ValueText;
  std::function<double(int Position)> ShownValue;

 protected:
  // The wheel over a bar that has no focus scrolls the window, not the bar.
  void wheelEvent(QWheelEvent* event) override;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// A drop-down list whose choice, when the list is narrower than its text,
// is shown elided with the whole text in its tooltip (the width is the
// player's: the window's), never cut off.
class TComboBox : public QComboBox {
 public:
  explicit TComboBox(QWidget* parent);
  // The tooltip shown when the text fits.
  void SetHint(const QString& Hint);
  bool Elided() const;
  // The width that shows its longest entry whole, now (sizeHint keeps the
  // first one it found).
  int ContentsWidth() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  // The wheel over a list that has no focus scrolls the window, not the list.
  void wheelEvent(QWheelEvent* event) override;

 private:
  QString ShownText() const;
  int TextRoom() const;
  QString FHint;
};

// A spin box that the wheel changes only once it has the focus, so that the
// wheel scrolls the window over it.
class TSpinBox : public QDoubleSpinBox {
 public:
  explicit TSpinBox(QWidget* parent);

 protected:
  void wheelEvent(QWheelEvent* event) override;
};

// The same for whole numbers.
class TIntSpinBox : public QSpinBox {
 public:
  explicit TIntSpinBox(QWidget* parent);

 protected:
  void wheelEvent(QWheelEvent* event) override;
};

// Every top-level window of the program is a frame for screen readers.
void InstallAccessibleWindows();

// Whole pixel of a pointer position: the column or row that holds it.
int PixelOf(double Coordinate);

// The keyboard focus on a control, drawn over what it painted.
void PaintFocusFrame(QPainter& Canvas, const QWidget& Control);
