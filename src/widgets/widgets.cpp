/*
 * Draws and adapts small Qt widgets, passes their events to the owner through optional callbacks,
 * and describes them to screen readers. The constructors of the picture button, paint box, status
 * bar and track bar install one accessibility factory, which picks an adapter by the object's
 * dynamic type. An adapter keeps no copy of the state: it reads the widget when asked and acts
 * through the widget's own methods or callbacks. In the other direction, setters store the new
 * state first and then raise the accessibility event, so a reader that asks back gets the new
 * value. The list, spin boxes and track bar take the wheel only while focused.
 */
#include "widgets/widgets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QSvgRenderer>
#include <QToolTip>
#include <QHelpEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

// Rounds down rather than toward zero: 12.9 gives 12, and -0.4 gives -1, which is outside the
// control, where a plain cast would give 0, its first pixel.
int PixelOf(double Coordinate) { return static_cast<int>(std::floor(Coordinate)); }

// Call it last in a paint event, so that nothing covers the frame. The painter's pen, brush and
// hints are put back afterwards, but a transform already set on it applies to the frame too.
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
// with the press action, and its checked state when it stands for one.
class TImageButtonAccessible final : public QAccessibleWidget {
 public:
  explicit TImageButtonAccessible(TImageButton* Button) : QAccessibleWidget(Button, QAccessible::Button) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    const auto* b = static_cast<const TImageButton*>(widget());
    s.checkable = b->IsCheckable();
    s.checked = b->IsChecked();
    return s;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& Action) override {
    // Click itself does not look at the enabled state, so a disabled button has to be refused
    // here.
    if (Action == pressAction() && widget()->isEnabled()) static_cast<TImageButton*>(widget())->Click();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// A control with a value, as a slider: the value in the units shown.
class TValueAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit TValueAccessible(QWidget* Widget) : QAccessibleWidget(Widget, QAccessible::Slider) {}
  void* interface_cast(QAccessible::InterfaceType Type) override {
    // The class has two bases, and the caller gets a bare void pointer; the cast moves it to the
    // value interface part of the object, which a plain "this" would miss.
    if (Type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(Type);
  }
  QString text(QAccessible::Text Kind) const override {
    if (Kind == QAccessible::Value) return ValueText();
    return QAccessibleWidget::text(Kind);
  }
  virtual QString ValueText() const = 0;
};

class TPaintBoxAccessible final : public TValueAccessible {
 public:
  explicit TPaintBoxAccessible(TPaintBox* Box) : TValueAccessible(Box) {}
  QString ValueText() const override { return Slider().Text ? Slider().Text() : QString::number(Slider().Value()); }
  QVariant currentValue() const override { return Slider().Value ? Slider().Value() : 0.0; }
  void setCurrentValue(const QVariant& Value) override {
    // Without a setter, or while the box is disabled, the request is dropped. std::clamp needs
    // Minimum to be no greater than Maximum, so whoever fills in the slider must keep them in that
    // order.
    if (Slider().SetValue && widget()->isEnabled())
      Slider().SetValue(std::clamp(Value.toDouble(), Slider().Minimum, Slider().Maximum));
  }
  QVariant maximumValue() const override { return Slider().Maximum; }
  QVariant minimumValue() const override { return Slider().Minimum; }
  QVariant minimumStepSize() const override { return Slider().Step; }

 private:
  // The dereference relies on the factory, which makes this adapter only for a box whose Slider()
  // is not null; MakeSlider only ever turns that state on, so it stays valid.
  const TAccessibleValue& Slider() const { return *static_cast<const TPaintBox*>(widget())->Slider(); }
};

class TTrackBarAccessible final : public TValueAccessible {
 public:
  explicit TTrackBarAccessible(TTrackBar* Bar) : TValueAccessible(Bar) {}
  QString ValueText() const override { return Bar().ValueText ? Bar().ValueText(Bar().value()) : QString::number(Bar().value()); }
  QVariant currentValue() const override { return Shown(Bar().value()); }
  // The position whose shown value is nearest.
  void setCurrentValue(const QVariant& Value) override {
    const double want = Value.toDouble();
    // ShownValue may be any function of the position, so every position is tried instead of
    // computing one back. On a tie the lower position stays: with positions 0 to 3 shown as 0, 2,
    // 4 and 6, a wish for 5 picks position 2.
    int best = Bar().minimum();
    for (int p = Bar().minimum(); p <= Bar().maximum(); ++p)
      if (std::fabs(Shown(p) - want) < std::fabs(Shown(best) - want)) best = p;
    static_cast<TTrackBar*>(widget())->setValue(best);
  }
  // The shown value may fall as the position rises, so the ends are compared: a bar shown as 100
  // down to 10 reports 100 as its maximum. This expects the extremes to be at the two ends.
  QVariant maximumValue() const override { return std::max(Shown(Bar().minimum()), Shown(Bar().maximum())); }
  QVariant minimumValue() const override { return std::min(Shown(Bar().minimum()), Shown(Bar().maximum())); }
  // The step is the shown distance between the first two positions. A bar with a single position
  // has no second one to ask about and reports 0.
  QVariant minimumStepSize() const override {
    return Bar().maximum() > Bar().minimum() ? std::fabs(Shown(Bar().minimum() + 1) - Shown(Bar().minimum())) : 0.0;
  }

 private:
  const TTrackBar& Bar() const { return *static_cast<const TTrackBar*>(widget()); }
  double Shown(int Position) const { return Bar().ShownValue ? Bar().ShownValue(Position) : Position; }
};

// The status bar reads as its text.
class TStatusBarAccessible final : public QAccessibleWidget {
 public:
  explicit TStatusBarAccessible(TStatusBar* Bar) : QAccessibleWidget(Bar, QAccessible::StatusBar) {}
  QString text(QAccessible::Text Kind) const override {
    if (Kind == QAccessible::Name || Kind == QAccessible::Value)
      return static_cast<const TStatusBar*>(widget())->SimpleText().trimmed();
    return QAccessibleWidget::text(Kind);
  }
};

// The controls have no meta-object of their own, so Qt asks by the name of
// the Qt class they derive from; the windows are plain widgets, which Qt
// would offer as fillers.
QAccessibleInterface* Accessible(const QString& ClassName, QObject* Object) {
  if (auto* button = dynamic_cast<TImageButton*>(Object)) return new TImageButtonAccessible(button);
  // A box that is no slider falls through to null, which leaves it to Qt's default handling. The
  // casts come before the class name test because a paint box or button is also reported as
  // "QWidget".
  if (auto* box = dynamic_cast<TPaintBox*>(Object); box && box->Slider()) return new TPaintBoxAccessible(box);
  if (auto* bar = dynamic_cast<TTrackBar*>(Object)) return new TTrackBarAccessible(bar);
  if (auto* status = dynamic_cast<TStatusBar*>(Object)) return new TStatusBarAccessible(status);
  if (ClassName == QLatin1String("QWidget") && Object->isWidgetType() && static_cast<QWidget*>(Object)->isWindow())
    return new QAccessibleWidget(static_cast<QWidget*>(Object), QAccessible::Window);
  return nullptr;
}

void EnsureAccessibility() {
  // The initialiser of a function static runs once, so each control's constructor can call this
  // and the factory is still installed a single time.
  static const bool installed = [] {
    QAccessible::installFactory(Accessible);
    return true;
  }();
  (void)installed;
}

}  // namespace

// Windows have no constructor here that would install the factory. Calling this before or after
// controls exist makes no difference to the installation.
void InstallAccessibleWindows() { EnsureAccessibility(); }

TPanel::TPanel(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  // The active highlight colour is set for every colour group, so the panel does not change colour
  // when its window loses activation. The fill uses the Window role, which is why that role is
  // replaced.
  pal.setColor(QPalette::Window, pal.color(QPalette::Active, QPalette::Highlight));
  setPalette(pal);
  // Presses on the toolbar belong to the toolbar, not to the surface below it.
  setAttribute(Qt::WA_NoMousePropagation);
}

void TPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (OnResize) OnResize();
}

// The renderer is a child of the button and is deleted with it, so FPicture needs no cleanup.
TImageButton::TImageButton(QWidget* parent, const QString& Picture, const QString& Hint)
    : QWidget(parent), FPicture(new QSvgRenderer(Picture, this)) {
  EnsureAccessibility();
  setToolTip(Hint);
  setAccessibleName(Hint);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_NoMousePropagation);
  setCursor(Qt::PointingHandCursor);
  resize(64, 66);
}

// Mouse release, keyboard and screen reader all end here. It runs OnClick whatever the enabled
// state, so callers that care must check first.
void TImageButton::Click() {
  if (OnClick) OnClick();
}

void TImageButton::SetDown(bool Down) {
  if (FDown == Down) return;
  FDown = Down;
  update();
}

void TImageButton::SetCheckable(bool On) { FCheckable = On; }

void TImageButton::SetChecked(bool On) {
  if (FChecked == On) return;
  FChecked = On;
  update();
  // This state is a mask of what changed, not the new value: checked is true here even when the
  // button was just switched off. The reader then fetches the value through IsChecked.
  QAccessible::State changed;
  changed.checked = true;
  QAccessibleStateChangeEvent event(this, changed);
  QAccessible::updateAccessibility(&event);
}

void TImageButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (FHover || FDown || FChecked) {
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()).adjusted(3, 4, -3, -4), 8, 8);
    // Held down wins over checked, and checked over hovering: the white fill has an alpha of 90,
    // 70 or 45.
    painter.fillPath(frame, QColor(255, 255, 255, FDown ? 90 : FChecked ? 70 : 45));
    if (FChecked) {
      // On: a light edge and a bar under the picture, seen without hovering.
      painter.setPen(QPen(QColor(255, 255, 255, 220), 2));
      painter.drawPath(frame);
      painter.fillRect(QRectF(width() * 0.3, height() - 9.0, width() * 0.4, 3.0), QColor(255, 255, 255, 235));
    }
  }
  // Proportional and centred in the button, with a little air around it.
  QSizeF picture = FPicture->defaultSize();
  // A picture that reports no size is laid out as a square, since an empty size has no proportions
  // to keep.
  if (picture.isEmpty()) picture = QSizeF(1, 1);
  // At the initial 64 by 66 pixels the room is 48 by 48; a 100 by 50 picture is scaled to 48 by 24
  // and centred, so it starts 21 pixels from the top.
  const QRectF room = QRectF(rect()).adjusted(8, 9, -8, -9);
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
      // A held key clicks once. Its repeats are still consumed here, so they do not travel on to
      // the parent.
      if (!event->isAutoRepeat()) Click();
      return;
    default:
      event->ignore();
  }
}

// PaintFocusFrame looks at hasFocus while painting, so gaining or losing the focus needs a repaint
// to show.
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
  // The state is kept before it is cleared, because a click needs both a press that began here and
  // a release inside the button; dragging off and letting go cancels it.
  const bool wasDown = FDown;
  FDown = false;
  update();
  if (wasDown && rect().contains(event->position().toPoint())) Click();
}

// This replaces Qt's default, which treats the second press as an ordinary one. FDown therefore
// stays false, and the release that follows makes no second click: a double click runs OnClick
// once, then OnDblClick.
void TImageButton::mouseDoubleClickEvent(QMouseEvent*) {
  if (OnDblClick) OnDblClick();
}

TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent) {
  EnsureAccessibility();
  setAttribute(Qt::WA_NoMousePropagation);
}

// Call it before a screen reader first asks about the box: Qt keeps the interface it got for an
// object, so a later change of role would go unnoticed.
void TPaintBox::MakeSlider(TAccessibleValue Value) {
  FValue = std::move(Value);
  FSlider = true;
}

// The box does not watch its value, so the owner calls this after changing it. On a box that is no
// slider it does nothing.
void TPaintBox::ValueChanged() {
  if (!FSlider || !FValue.Value) return;
  QAccessibleValueChangeEvent event(this, FValue.Value());
  QAccessible::updateAccessibility(&event);
}

void TPaintBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (OnPaint) OnPaint(painter);
  PaintFocusFrame(painter, *this);
}

// An unset callback counts as a key not taken. Keys arrive only while the box has the focus, and
// the constructor sets no focus policy, so an owner that wants keys must set one.
void TPaintBox::keyPressEvent(QKeyEvent* event) {
  if (!(OnKeyDown && OnKeyDown(event->key()))) event->ignore();
}

void TPaintBox::focusInEvent(QFocusEvent*) { update(); }

void TPaintBox::focusOutEvent(QFocusEvent*) { update(); }

void TPaintBox::mousePressEvent(QMouseEvent* event) {
  if (OnMouseDown) OnMouseDown(PixelOf(event->position().x()), PixelOf(event->position().y()));
}

// Mouse tracking is off by default in Qt, so unless the owner turns it on, moves are reported only
// while a button is held.
void TPaintBox::mouseMoveEvent(QMouseEvent* event) {
  if (OnMouseMove) OnMouseMove(PixelOf(event->position().x()), PixelOf(event->position().y()));
}

void TPaintBox::mouseReleaseEvent(QMouseEvent* event) {
  if (OnMouseUp) OnMouseUp(PixelOf(event->position().x()), PixelOf(event->position().y()));
}

TStatusBar::TStatusBar(QWidget* parent) : QFrame(parent) {
  EnsureAccessibility();
  setAttribute(Qt::WA_NoMousePropagation);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Active, QPalette::Button));
  setPalette(pal);
}

void TStatusBar::SetSimpleText(const QString& Text) {
  // Setting the same text again neither repaints nor has it read out a second time.
  if (Text == FText) return;
  FText = Text;
  setToolTip(Text);
  update();
  // Read out as it changes: what a click did, why nothing sounds.
  QAccessibleEvent event(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
}

void TStatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawLine(0, 0, width(), 0);
  painter.setPen(palette().color(QPalette::WindowText));
  const QRect room = rect().adjusted(4, 1, -8, 0);
  const QFontMetrics metrics = fontMetrics();
  // A text too long for one line takes two when the bar is tall enough, so
  // a long hint is read whole; the rest of a second line is elided.
  if (metrics.horizontalAdvance(FText) > room.width() && 2 * metrics.height() <= room.height() + 2) {
    // Moves back from the end to the last space whose preceding text fits; cut is the index just
    // after that space. If "Stop the" fits but "Stop the note" does not, cut is 9: "Stop the" goes
    // on top and "note" below.
    int cut = static_cast<int>(FText.size());
    while (cut > 0 && (FText[cut - 1] != QLatin1Char(' ') ||
                       metrics.horizontalAdvance(FText.left(cut - 1)) > room.width()))
      --cut;
    // 0 means that no space was suitable, and 1 that only a leading space was; either would leave
    // the top line empty, so the text is elided on one line instead.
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
  EnsureAccessibility();
  setFocusPolicy(Qt::StrongFocus);
  // The range must come before the value, since QSlider clamps to the range it has: under its
  // default of 0 to 99, a position of 120 would become 99.
  setRange(Min, Max);
  setPageStep(5);
  setSingleStep(1);
  setValue(Position);
  // A groove and a handle big enough for a finger on a touch screen.
  const QString accent = palette().color(QPalette::Active, QPalette::Highlight).name();
  // The handle is 24 pixels plus a 2 pixel border on each side, 28 in all, so a radius of 14 makes
  // it round. Its margins of -10 let it stand out above and below the 8 pixel groove: 8 + 10 + 10
  // = 28.
  setStyleSheet(QStringLiteral(
      "QSlider::groove:horizontal { height: 8px; margin: 0 14px; border-radius: 4px; background: #d5dbe1; }"
      "QSlider::sub-page:horizontal { margin-left: 14px; border-radius: 4px; background: %1; }"
      "QSlider::handle:horizontal { width: 24px; height: 24px; margin: -10px -12px; border-radius: 14px;"
      " background: white; border: 2px solid %1; }"
      "QSlider::handle:horizontal:hover { background: #eaf2fa; }").arg(accent));
}

void TTrackBar::wheelEvent(QWheelEvent* event) {
  if (hasFocus())
    QSlider::wheelEvent(event);
  else
    event->ignore();
}

void TTrackBar::mouseReleaseEvent(QMouseEvent* event) {
  QSlider::mouseReleaseEvent(event);
  if (OnMouseUp) OnMouseUp(PixelOf(event->position().x()), PixelOf(event->position().y()));
}

// StrongFocus leaves out focus by wheel, which Qt's lists and spin boxes may otherwise accept; the
// wheel would then focus the control first and pass the hasFocus test in wheelEvent.
TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) { setFocusPolicy(Qt::StrongFocus); }

void TComboBox::wheelEvent(QWheelEvent* event) {
  if (hasFocus())
    QComboBox::wheelEvent(event);
  else
    event->ignore();
}

TSpinBox::TSpinBox(QWidget* parent) : QDoubleSpinBox(parent) { setFocusPolicy(Qt::StrongFocus); }

TIntSpinBox::TIntSpinBox(QWidget* parent) : QSpinBox(parent) { setFocusPolicy(Qt::StrongFocus); }

void TIntSpinBox::wheelEvent(QWheelEvent* event) {
  if (hasFocus())
    QSpinBox::wheelEvent(event);
  else
    event->ignore();
}

void TSpinBox::wheelEvent(QWheelEvent* event) {
  if (hasFocus())
    QDoubleSpinBox::wheelEvent(event);
  else
    event->ignore();
}

void TComboBox::SetHint(const QString& Hint) {
  FHint = Hint;
  setToolTip(Hint);
}

QString TComboBox::ShownText() const {
  return currentIndex() < 0 && !placeholderText().isEmpty() ? placeholderText() : currentText();
}

// The style decides how much the arrow and frame take, so it is asked for the text field. Painting
// and Elided both use this width, which keeps the tooltip in step with what is drawn.
int TComboBox::TextRoom() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).width() - 2;
}

int TComboBox::ContentsWidth() const {
  const QFontMetrics metrics = fontMetrics();
  // The placeholder counts as an entry, as it is shown while nothing is chosen. Measuring runs
  // through the whole list on each call, so the result follows added items and font changes.
  int text = metrics.horizontalAdvance(placeholderText());
  for (int i = 0; i < count(); ++i) text = std::max(text, metrics.horizontalAdvance(itemText(i)));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  return style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(text + 4, metrics.height()), this).width();
}

bool TComboBox::Elided() const { return fontMetrics().horizontalAdvance(ShownText()) > TextRoom(); }

void TComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  if (currentIndex() < 0 && !placeholderText().isEmpty()) {
    option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
    option.currentText = placeholderText();
  }
  // Only the style option's copy is shortened; the item's own text stays whole for ShownText and
  // the tooltip.
  option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, TextRoom());
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

bool TComboBox::event(QEvent* event) {
  // An elided choice is read whole in the tooltip, with the hint after it.
  if (event->type() == QEvent::ToolTip) {
    // The tooltip is worked out at the moment it is asked for, as the width or the choice may have
    // changed since. It must be set before the base class handles the event, because that is what
    // displays it.
    const QString tip = Elided() ? ShownText() + (FHint.isEmpty() ? QString() : QStringLiteral("\n") + FHint) : FHint;
    setToolTip(tip);
  }
  return QComboBox::event(event);
}
