/*
 * Turns Qt's events into optional callbacks and paints the controls from a little state of their
 * own. Changes of hover, press, focus or text only ask for a repaint, and paintEvent draws what
 * holds by then. Presses of a picture button by mouse, keyboard or screen reader meet in Click(),
 * so one OnClick serves them all. Pointer positions go through PixelOf before they reach a
 * callback.
 */
#include "widgets/widgets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <cmath>

// Rounds down rather than toward zero: -0.5 gives -1, where a plain cast would give 0 and place a
// pointer left of the control in its first column.
int PixelOf(double Coordinate) { return static_cast<int>(std::floor(Coordinate)); }

void PaintFocusFrame(QPainter& Canvas, const QWidget& Control) {
  if (!Control.hasFocus()) return;
  Canvas.save();
  Canvas.setRenderHint(QPainter::Antialiasing);
  Canvas.setBrush(Qt::NoBrush);
  // Light under dark, to be seen on the toolbar's colour and on white alike.
  const QRectF frame = QRectF(Control.rect()).adjusted(2, 2, -2, -2);
  Canvas.setPen(QPen(Qt::white, 3));
  Canvas.drawRoundedRect(frame, 6, 6);
  Canvas.setPen(QPen(Qt::black, 1, Qt::DotLine));
  Canvas.drawRoundedRect(frame, 6, 6);
  Canvas.restore();
}

namespace {

// What a screen reader sees of a picture button: a button named by its hint,
// with the press action.
class TImageButtonAccessible final : public QAccessibleWidget {
 public:
  explicit TImageButtonAccessible(TImageButton* Button) : QAccessibleWidget(Button, QAccessible::Button) {}
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& Action) override {
    // Click() itself does not look at the enabled state, so it is checked here. The cast holds
    // because the constructor takes nothing but a TImageButton.
    if (Action == pressAction() && widget()->isEnabled()) static_cast<TImageButton*>(widget())->Click();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// The button has no meta-object of its own, so Qt asks for a QWidget.
QAccessibleInterface* ImageButtonAccessible(const QString&, QObject* Object) {
  // The factory is asked about other widgets too; null leaves them to Qt's other factories.
  if (auto* button = dynamic_cast<TImageButton*>(Object)) return new TImageButtonAccessible(button);
  return nullptr;
}

}  // namespace

TPanel::TPanel(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  // Taken from the active group and set for all groups, so the panel keeps its colour when its
  // window is inactive.
  pal.setColor(QPalette::Window, pal.color(QPalette::Active, QPalette::Highlight));
  setPalette(pal);
  // Presses on the toolbar belong to the toolbar, not to the surface below it.
  setAttribute(Qt::WA_NoMousePropagation);
}

void TPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (OnResize) OnResize();
}

TImageButton::TImageButton(QWidget* parent, const QString& Picture, const QString& Hint)
    : QWidget(parent), FPicture(new QSvgRenderer(Picture, this)) {
  // The initialiser of a local static runs once, so the first button registers the factory for all
  // later ones.
  static const bool accessible = [] {
    QAccessible::installFactory(ImageButtonAccessible);
    return true;
  }();
  (void)accessible;
  setToolTip(Hint);
  setAccessibleName(Hint);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_NoMousePropagation);
  setCursor(Qt::PointingHandCursor);
  resize(64, 66);
}

void TImageButton::Click() {
  if (OnClick) OnClick();
}

void TImageButton::SetDown(bool Down) {
  if (FDown == Down) return;
  FDown = Down;
  update();
}

void TImageButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (FHover || FDown) {
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()).adjusted(3, 4, -3, -4), 8, 8);
    painter.fillPath(frame, QColor(255, 255, 255, FDown ? 90 : 45));
  }
  // Proportional and centred in the button, with a little air around it.
  QSizeF picture = FPicture->defaultSize();
  // A picture without a size cannot be scaled in proportion; it is treated as square.
  if (picture.isEmpty()) picture = QSizeF(1, 1);
  const QRectF room = QRectF(rect()).adjusted(8, 9, -8, -9);
  // At the default 64 x 66 the room is 48 x 48, so a 100 x 50 picture becomes 48 x 24 with 12
  // pixels free above and below it.
  picture.scale(room.size(), Qt::KeepAspectRatio);
  QRectF target(QPointF(0, 0), picture);
  target.moveCenter(room.center());
  if (!isEnabled()) painter.setOpacity(0.35);  // nothing to do now
  if (FDown) target.translate(0, 1);
  FPicture->render(&painter, target);
  PaintFocusFrame(painter, *this);
}

void TImageButton::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A held key presses once; its repeats are swallowed here, not passed on to the window.
      if (!event->isAutoRepeat()) Click();
      return;
    default:
      event->ignore();
  }
}

void TImageButton::focusInEvent(QFocusEvent*) { update(); }

void TImageButton::focusOutEvent(QFocusEvent*) { update(); }

void TImageButton::enterEvent(QEnterEvent*) {
  FHover = true;
  update();
}

void TImageButton::leaveEvent(QEvent*) {
  FHover = false;
  update();
}

void TImageButton::mousePressEvent(QMouseEvent*) {
  FDown = true;
  update();
}

void TImageButton::mouseReleaseEvent(QMouseEvent* event) {
  // Remembered before the state is cleared, since a release counts as a click only after a press
  // on this button. Letting go outside the button cancels the click.
  const bool wasDown = FDown;
  FDown = false;
  update();
  if (wasDown && rect().contains(event->position().toPoint())) Click();
}

void TImageButton::mouseDoubleClickEvent(QMouseEvent*) {
  // Qt sends this in place of the second press, so FDown stays false and the second release does
  // not click: a double click gives one OnClick, then one OnDblClick.
  if (OnDblClick) OnDblClick();
}

TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_NoMousePropagation); }

void TPaintBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (OnPaint) OnPaint(painter);
  PaintFocusFrame(painter, *this);
}

void TPaintBox::keyPressEvent(QKeyEvent* event) {
  // Without a handler the key counts as not taken and goes on to the parent.
  if (!(OnKeyDown && OnKeyDown(event->key()))) event->ignore();
}

void TPaintBox::focusInEvent(QFocusEvent*) { update(); }

void TPaintBox::focusOutEvent(QFocusEvent*) { update(); }

void TPaintBox::mousePressEvent(QMouseEvent* event) {
  if (OnMouseDown) OnMouseDown(PixelOf(event->position().x()), PixelOf(event->position().y()));
}

void TPaintBox::mouseMoveEvent(QMouseEvent* event) {
  if (OnMouseMove) OnMouseMove(PixelOf(event->position().x()), PixelOf(event->position().y()));
}

void TPaintBox::mouseReleaseEvent(QMouseEvent* event) {
  if (OnMouseUp) OnMouseUp(PixelOf(event->position().x()), PixelOf(event->position().y()));
}

TStatusBar::TStatusBar(QWidget* parent) : QFrame(parent) {
  setAttribute(Qt::WA_NoMousePropagation);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Active, QPalette::Button));
  setPalette(pal);
}

void TStatusBar::SetSimpleText(const QString& Text) {
  if (Text == FText) return;
  FText = Text;
  setToolTip(Text);
  update();
}

void TStatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawLine(0, 0, width(), 0);
  painter.setPen(palette().color(QPalette::WindowText));
  const QRect room = rect().adjusted(4, 1, -8, 0);
  // The two pixels of tolerance let slightly tight lines through: with a font 15 pixels high, two
  // lines need a room of 28, not 30.
  const QFontMetrics metrics = fontMetrics();
  // A text too long for one line takes two when the bar is tall enough, so
  // a long hint is read whole; the rest of a second line is elided.
  if (metrics.horizontalAdvance(FText) > room.width() && 2 * metrics.height() <= room.height() + 2) {
    int cut = static_cast<int>(FText.size());
    // Walks back to the last space whose preceding text fits the width. If "Play the note" is too
    // wide but "Play the" fits, cut goes from 13 to 9: the top line gets the first 8 characters,
    // the bottom line starts at "note", and the space between is dropped.
    while (cut > 0 && (FText[cut - 1] != QLatin1Char(' ') ||
                       metrics.horizontalAdvance(FText.left(cut - 1)) > room.width()))
      --cut;
    // Zero means no space was usable, and one means a leading space that would leave the top line
    // empty; both fall through to the single elided line.
    if (cut > 1) {
      const int half = room.height() / 2;
      const QRect top(room.left(), room.top(), room.width(), half);
      const QRect bottom(room.left(), room.top() + half, room.width(), room.height() - half);
      painter.drawText(top, Qt::AlignLeft | Qt::AlignVCenter, FText.left(cut - 1));
      painter.drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter,
                       metrics.elidedText(FText.mid(cut), Qt::ElideRight, room.width()));
      return;
    }
  }
  painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(FText, Qt::ElideRight, room.width()));
}

TTrackBar::TTrackBar(QWidget* parent, int Min, int Max, int Position) : QSlider(Qt::Horizontal, parent) {
  setRange(Min, Max);
  setPageStep(5);
  setSingleStep(1);
  // Set after the range, because the slider clamps its value to the range in force.
  setValue(Position);
  // A groove and a handle big enough for a finger on a touch screen.
  const QString accent = palette().color(QPalette::Active, QPalette::Highlight).name();
  // The accent's name is written into the sheet once, so a later change of palette does not
  // recolour the bar.
  setStyleSheet(QStringLiteral(
      "QSlider::groove:horizontal { height: 8px; margin: 0 14px; border-radius: 4px; background: #d5dbe1; }"
      "QSlider::sub-page:horizontal { margin-left: 14px; border-radius: 4px; background: %1; }"
      "QSlider::handle:horizontal { width: 24px; height: 24px; margin: -10px -12px; border-radius: 14px;"
      " background: white; border: 2px solid %1; }"
      "QSlider::handle:horizontal:hover { background: #eaf2fa; }").arg(accent));
}

void TTrackBar::mouseReleaseEvent(QMouseEvent* event) {
  // The base class goes first so that a callback reading value() sees the slider after the
  // release.
  QSlider::mouseReleaseEvent(event);
  if (OnMouseUp) OnMouseUp(PixelOf(event->position().x()), PixelOf(event->position().y()));
}
