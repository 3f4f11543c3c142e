// Every window's controls as a screen reader and a keyboard reach them: each
// control that can be operated has a name through QAccessible (and a picture
// button its hint), Tab reaches every one in reading order, and Space, Enter
// or the press action work a button.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAbstractSpinBox>
#include <QApplication>
#include <algorithm>
#include <string>
#include <vector>

#include "gui_fixture.h"
#include "mainwindow/volume_bar.h"

namespace {

using namespace guitest;

bool Operable(QWidget* W, QAccessibleInterface* A) {
  static const QAccessible::Role roles[] = {QAccessible::Button,      QAccessible::PushButton, QAccessible::CheckBox,
                                            QAccessible::RadioButton, QAccessible::ComboBox,   QAccessible::Slider,
                                            QAccessible::SpinBox,     QAccessible::EditableText, QAccessible::Dial};
  const bool control = std::find(std::begin(roles), std::end(roles), A->role()) != std::end(roles);
  return control || (W->focusPolicy() & Qt::TabFocus);
}

std::string Describe(QWidget* W) {
  return std::string(W->metaObject()->className()) + " '" + W->accessibleName().toStdString() + "' at (" +
         std::to_string(W->mapTo(W->window(), QPoint(0, 0)).x()) + ", " +
         std::to_string(W->mapTo(W->window(), QPoint(0, 0)).y()) + ")";
}

// The window's own controls that show, not those of its popups.
std::vector<QWidget*> Controls(QWidget* Window) {
  std::vector<QWidget*> controls;
  for (QWidget* w : Window->findChildren<QWidget*>()) {
    if (w->window() != Window || !w->isVisibleTo(Window)) continue;
    // A spin box's text field is part of the spin box, which has the focus.
    if (qobject_cast<QAbstractSpinBox*>(w->parentWidget())) continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    if (a && Operable(w, a)) controls.push_back(w);
  }
  return controls;
}

QRect Place(QWidget* W) { return QRect(W->mapTo(W->window(), QPoint(0, 0)), W->size()); }

// A reads before B: on one row (more than half of the lower one shared) from
// the left, else from the top.
bool ReadsBefore(const QRect& A, const QRect& B) {
  const int shared = std::min(A.bottom(), B.bottom()) - std::max(A.top(), B.top());
  if (shared > std::min(A.height(), B.height()) / 2) return A.left() < B.left();
  return A.center().y() < B.center().y();
}

// The widgets Tab visits from the window, once round.
std::vector<QWidget*> TabRound(QWidget* Window) {
  Window->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(Window, 30000));
  Window->setFocus(Qt::OtherFocusReason);
  std::vector<QWidget*> visited;
  for (int i = 0; i < 100; ++i) {
    QWidget* from = QApplication::focusWidget();
    QTest::keyClick(from ? from : Window, Qt::Key_Tab);
    QWidget* to = QApplication::focusWidget();
    if (!to || std::find(visited.begin(), visited.end(), to) != visited.end()) break;
    visited.push_back(to);
  }
  return visited;
}

TEST_F(GuiTest, EveryControlHasANameAndTabReachesItInReadingOrder) {
  // The webcam's panel out too (no camera here: only the video file entry).
  SettingsWindow()->InputList->setCurrentIndex(1);
  SettingsWindow()->InputChosen();
  ASSERT_TRUE(SettingsWindow()->WebcamPanel->isVisibleTo(SettingsWindow()));
  for (QWidget* window : std::initializer_list<QWidget*>{MainWindow(), SettingsWindow(), InstrumentWindow()}) {
    SCOPED_TRACE(window->windowTitle().toStdString());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));
    const std::vector<QWidget*> controls = Controls(window);
    ASSERT_GE(controls.size(), 4u);
    for (QWidget* w : controls) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
      EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty()) << Describe(w) << " has no name";
      if (dynamic_cast<TImageButton*>(w)) {
        EXPECT_EQ(a->role(), QAccessible::Button) << Describe(w);
        EXPECT_FALSE(w->toolTip().isEmpty()) << Describe(w) << ": a picture needs its hint";
      }
    }
    const std::vector<QWidget*> round = TabRound(window);
    for (QWidget* w : controls) {
      // Tab passes over a control that cannot be used now (Undo with nothing to undo).
      if (!w->isEnabled()) continue;
      EXPECT_NE(std::find(round.begin(), round.end(), w), round.end()) << "Tab never reaches " << Describe(w);
    }
    QWidget* before = nullptr;
    for (QWidget* w : round) {
      if (w == window) continue;
      if (before) {
        EXPECT_TRUE(ReadsBefore(Place(before), Place(w))) << Describe(w) << " after " << Describe(before);
      }
      before = w;
    }
  }
}

TEST_F(GuiTest, SpaceEnterAndThePressActionWorkTheToolbar) {
  ASSERT_TRUE(guitest::Still());
  MainWindow()->SettingsButton->setFocus(Qt::TabFocusReason);
  QTest::keyClick(MainWindow()->SettingsButton, Qt::Key_Space);
  EXPECT_TRUE(SettingsWindow()->isVisible());
  QTest::keyClick(MainWindow()->NotesButton, Qt::Key_Return);
  EXPECT_TRUE(Settings().StandardToneRange());
  QTest::keyClick(MainWindow()->SmoothButton, Qt::Key_Enter);
  EXPECT_FALSE(Settings().StandardToneRange());

  // Play by the press action; the focus goes on to Pause in its place.
  MainWindow()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(MainWindow(), 30000));
  MainWindow()->PlayButton->setFocus(Qt::TabFocusReason);
  QAccessibleInterface* play = QAccessible::queryAccessibleInterface(MainWindow()->PlayButton);
  ASSERT_NE(play->actionInterface(), nullptr);
  play->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(MainWindow()->Playing());
  EXPECT_TRUE(MainWindow()->PauseButton->hasFocus());
  QTest::keyClick(MainWindow()->PauseButton, Qt::Key_Space);
  EXPECT_FALSE(MainWindow()->Playing());
  EXPECT_TRUE(MainWindow()->PlayButton->hasFocus());

  // The volume bar from the keyboard, and a note key through a focused button.
  MainWindow()->VolumeBar->setFocus(Qt::TabFocusReason);
  QTest::keyClick(MainWindow()->VolumeBar, Qt::Key_Home);
  EXPECT_EQ(MainWindow()->VolumePosition, 0);
  QTest::keyClick(MainWindow()->VolumeBar, Qt::Key_Right);
  EXPECT_EQ(MainWindow()->VolumePosition, 190);
  EXPECT_EQ(Engine().MasterGain(), volumebar::PositionGain(190));
  QTest::keyClick(MainWindow()->VolumeBar, Qt::Key_End);
  EXPECT_EQ(MainWindow()->VolumePosition, volumebar::FullPosition);
  Play();
  QTest::keyPress(MainWindow()->SmoothButton, Qt::Key_Z);
  EXPECT_EQ(SoundingVoices(), 1) << "the window plays the keys a button leaves";
  QTest::keyRelease(MainWindow()->SmoothButton, Qt::Key_Z);
  EXPECT_EQ(SoundingVoices(), 0);
}

}  // namespace
