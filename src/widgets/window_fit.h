#pragma once
// Top-level windows on the screens that are there now: a window is never
// larger than the work area of its screen, never placed where no screen is,
// and its minimum size never asks for more than the screen holds. Sizes and
// positions are Qt's logical pixels, so this holds at every scale factor.
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace windowfit {

// What the window manager adds around Window: its own once the window has
// been shown with a frame, a generous title bar and border before.
QMargins FrameMargins(const QWidget& Window);

// The screen that holds the most of Area; with none, the one nearest to it;
// null only when there is no screen at all.
QScreen* ScreenFor(const QRect& Area);

// Area moved, then cut where it is larger, to lie inside Room.
QRect FitInside(const QRect& Area, const QRect& Room);

// The smallest Window should be where a screen has the room (its design
// minimum); each placing below sets its minimum size to this, cut to the
// screen it lands on. Unset: the minimum size it has.
void SetDesignMinimum(QWidget& Window, const QSize& Minimum);
QSize DesignMinimum(const QWidget& Window);

// DesignMinimum cut to what Screen's work area holds around a frame of
// Margins.
QSize MinimumOn(const QSize& DesignMinimum, const QScreen& Screen, const QMargins& Margins);

// Places Window with its frame's top left at FrameTopLeft (screen
// coordinates) on the screen it mostly lands on: its minimum size cut to that
// screen, its size cut to the work area, and moved in where it would stick
// out.
void Place(QWidget& Window, const QPoint& FrameTopLeft);

// The same where the window is now: for a place brought back from a run on
// other screens.
void KeepOnScreen(QWidget& Window);

// Window in the middle of Screen's work area (the primary screen when null),
// cut to it.
void Centre(QWidget& Window, QScreen* Screen);

// Whether Window's frame lies wholly on one screen's work area.
bool OnAScreen(const QWidget& Window);

}  // namespace windowfit
