/*
 * Computes where a top-level window may stand and applies it. Place and Centre follow one path:
 * get the frame margins, pick the screen, cut the minimum size to its work area, then fit the
 * client size and the frame, and finally resize and move. Sizes set on a window are those of its
 * client area, while positions and fitting use the outer frame, so Inner and Outer convert between
 * them.
 */
#include "widgets/window_fit.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <climits>

namespace windowfit {

namespace {

// Before the first show the frame is unknown; a title bar of 40 and borders
// of 8 cover the usual window managers, so the real frame fits in it.
const QMargins GuessedFrame(8, 40, 8, 8);

// Never goes below 1 by 1, however small the outer size. With the guessed frame, an 800 by 600
// work area leaves 784 by 552.
QSize Inner(const QSize& Outer, const QMargins& m) {
  return QSize(std::max(1, Outer.width() - m.left() - m.right()), std::max(1, Outer.height() - m.top() - m.bottom()));
}

QSize Outer(const QSize& Inner, const QMargins& m) {
  return QSize(Inner.width() + m.left() + m.right(), Inner.height() + m.top() + m.bottom());
}

// The squared gap between two rectangles, with 0 along an axis where they overlap. Squares are
// enough for comparing, and long long keeps them from overflowing.
long long Distance(const QRect& a, const QRect& b) {
  const int dx = std::max({0, b.left() - a.right(), a.left() - b.right()});
  const int dy = std::max({0, b.top() - a.bottom(), a.top() - b.bottom()});
  return static_cast<long long>(dx) * dx + static_cast<long long>(dy) * dy;
}

}  // namespace

namespace {
// The frame a shown window has, when the window manager has given it one.
bool ShownFrame(const QWidget& Window, QMargins& Margins) {
  if (!Window.windowHandle() || !Window.isVisible()) return false;
  const QRect frame = Window.frameGeometry();
  const QRect client = Window.geometry();
  if (frame == client) return false;
  Margins = QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                     frame.bottom() - client.bottom());
  return true;
}
}  // namespace

// Tries the window's own frame, then that of a shown window of the same type, then of any shown
// window, and last the guess.
QMargins FrameMargins(const QWidget& Window) {
  QMargins m;
  if (ShownFrame(Window, m)) return m;
  // A window not shown yet gets the frame of one that is: the same window
  // manager decorates them alike.
  for (const bool sameKind : {true, false})
    for (const QWidget* other : QApplication::topLevelWidgets())
      if (other != &Window && (!sameKind || other->windowType() == Window.windowType()) && ShownFrame(*other, m))
        return m;
  return GuessedFrame;
}

QScreen* ScreenFor(const QRect& Area) {
  QScreen* best = nullptr;
  // Starting below 0 makes the first screen a candidate even without overlap, so best stays null
  // only when the list is empty. A result of 0 leads on to the search by distance.
  long long most = -1;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect shared = s->availableGeometry().intersected(Area);
    const long long area = shared.isEmpty() ? 0 : static_cast<long long>(shared.width()) * shared.height();
    if (area > most) {
      most = area;
      best = s;
    }
  }
  if (most > 0 || !best) return best ? best : QGuiApplication::primaryScreen();
  long long nearest = LLONG_MAX;
  for (QScreen* s : QGuiApplication::screens()) {
    const long long d = Distance(s->availableGeometry(), Area);
    if (d < nearest) {
      nearest = d;
      best = s;
    }
  }
  return best;
}

QRect FitInside(const QRect& Area, const QRect& Room) {
  // The size is cut first, so that the moves below can always succeed. In a room from 0 to 1919,
  // an area at 1800 that is 400 wide moves to 1520.
  QRect r(Area.topLeft(), Area.size().boundedTo(Room.size()));
  if (r.right() > Room.right()) r.moveRight(Room.right());
  if (r.bottom() > Room.bottom()) r.moveBottom(Room.bottom());
  if (r.left() < Room.left()) r.moveLeft(Room.left());
  if (r.top() < Room.top()) r.moveTop(Room.top());
  return r;
}

void SetDesignMinimum(QWidget& Window, const QSize& Minimum) {
  // The wish is stored apart from the widget's minimum size, which placing overwrites with a cut
  // value; a later move to a larger screen can then restore the full minimum.
  Window.setProperty("designMinimumSize", Minimum);
  Window.setMinimumSize(Minimum);
}

QSize DesignMinimum(const QWidget& Window) {
  const QVariant v = Window.property("designMinimumSize");
  return v.isValid() ? v.toSize() : Window.minimumSize();
}

QSize MinimumOn(const QSize& DesignMinimum, const QScreen& Screen, const QMargins& Margins) {
  return DesignMinimum.boundedTo(Inner(Screen.availableGeometry().size(), Margins));
}

void Place(QWidget& Window, const QPoint& FrameTopLeft) {
  const QMargins m = FrameMargins(Window);
  QScreen* screen = ScreenFor(QRect(FrameTopLeft, Outer(Window.size(), m)));
  if (!screen) {
    Window.move(FrameTopLeft);
    return;
  }
  const QRect room = screen->availableGeometry();
  // The minimum comes before the size: an old, larger minimum would stop the resize below from
  // shrinking the window. Window.size() is read afterwards because setting a minimum can itself
  // enlarge the window.
  Window.setMinimumSize(MinimumOn(DesignMinimum(Window), *screen, m));
  const QSize client = Window.size().boundedTo(Inner(room.size(), m)).expandedTo(Window.minimumSize());
  const QRect frame = FitInside(QRect(FrameTopLeft, Outer(client, m)), room);
  if (client != Window.size()) Window.resize(client);
  // A top-level window's position is its frame's.
  Window.move(frame.topLeft());
}

// For a top-level window pos() is the frame's corner, just what Place expects.
void KeepOnScreen(QWidget& Window) { Place(Window, Window.pos()); }

void Centre(QWidget& Window, QScreen* Screen) {
  if (!Screen) Screen = QGuiApplication::primaryScreen();
  if (!Screen) return;
  const QMargins m = FrameMargins(Window);
  const QRect room = Screen->availableGeometry();
  Window.setMinimumSize(MinimumOn(DesignMinimum(Window), *Screen, m));
  const QSize client = Window.size().boundedTo(Inner(room.size(), m)).expandedTo(Window.minimumSize());
  QRect frame(QPoint(0, 0), Outer(client, m));
  frame.moveCenter(room.center());
  if (client != Window.size()) Window.resize(client);
  Window.move(FitInside(frame, room).topLeft());
}

// A window that straddles two screens gives false, even if all of it is visible.
bool OnAScreen(const QWidget& Window) {
  const QRect frame = Window.frameGeometry();
  for (QScreen* s : QGuiApplication::screens())
    if (s->availableGeometry().contains(frame)) return true;
  return false;
}

}  // namespace windowfit
