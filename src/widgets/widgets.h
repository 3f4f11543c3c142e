#pragma once
// Small controls shared by the windows: a toolbar panel, picture buttons, a
// paint box, a one-text status bar and a track bar that reports the release
// of the mouse. Events are plain callbacks so the forms can wire their
// handlers by name.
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

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// A status bar that shows one text.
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

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// Whole pixel of a pointer position: the column or row that holds it.
int PixelOf(double Coordinate);

// The keyboard focus on a control, drawn over what it painted.
void PaintFocusFrame(QPainter& Canvas, const QWidget& Control);
