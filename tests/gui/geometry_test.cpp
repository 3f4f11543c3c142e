// The windows on the screen the test is given (HARMOVEN_TEST_SCREEN, and
// QT_SCALE_FACTOR on top): CTest runs this binary on a laptop's 1366 x 768
// and on 1920 x 1080, each at 1, 1.25, 1.5 and 2 times, and on a screen of
// device pixel ratio 2. Every window opens whole on the screen, no larger
// than it, no text in it is cut, and a place kept from a run on a larger
// screen comes back on this one.
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QStandardPaths>

#include "browser/instrument_browser.h"
#include "gui_fixture.h"
#include "widgets/guide_window.h"
#include "widgets/window_fit.h"

namespace {

using namespace guitest;

QRect Room() { return QGuiApplication::primaryScreen()->availableGeometry(); }

std::string Describe(const QRect& r) {
  return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
         std::to_string(r.y());
}

std::string Screen() {
  const QScreen* s = QGuiApplication::primaryScreen();
  return "screen " + Describe(s->availableGeometry()) + " at scale " + std::to_string(s->devicePixelRatio());
}

// The window's frame lies on the screen, and so does its smallest size.
void ExpectOnScreen(QWidget* Window) {
  SCOPED_TRACE(Window->windowTitle().toStdString());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window));
  const QRect frame = Window->frameGeometry();
  EXPECT_TRUE(Room().contains(frame)) << Describe(frame) << " is not on the " << Screen();
  EXPECT_LE(Window->minimumWidth(), Room().width()) << Screen();
  EXPECT_LE(Window->minimumHeight(), Room().height()) << Screen();
}

// No label, button or list of the window shows less than its text: a label
// wraps within its height, a list shows its choice whole unless the choice is
// wider than the window could make it (then it is elided, its tooltip whole).
void ExpectNothingCut(QWidget* Window) {
  SCOPED_TRACE(Window->windowTitle().toStdString());
  for (QLabel* l : Window->findChildren<QLabel*>()) {
    if (!l->isVisibleTo(Window) || l->text().isEmpty()) continue;
    const QRect room = l->contentsRect();
    if (l->wordWrap())
      EXPECT_LE(l->heightForWidth(room.width()), l->height() + 1) << '"' << l->text().toStdString() << "\" wraps past "
                                                                  << l->height() << " px on the " << Screen();
    else
      EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), room.width())
          << '"' << l->text().toStdString() << "\" is cut on the " << Screen();
  }
  for (QAbstractButton* b : Window->findChildren<QAbstractButton*>()) {
    if (!b->isVisibleTo(Window) || b->text().isEmpty()) continue;
    EXPECT_LE(b->sizeHint().width(), b->width()) << '"' << b->text().toStdString() << "\" on the " << Screen();
  }
  for (TComboBox* c : Window->findChildren<TComboBox*>()) {
    if (!c->isVisibleTo(Window) || !c->Elided()) continue;
    const int room = c->parentWidget()->width() - 24;
    EXPECT_GT(c->ContentsWidth(), room) << '"' << c->currentText().toStdString() << "\" is elided in a list that "
                                        << "could show it whole, on the " << Screen();
  }
}

class GeometryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("harmoven-geometry-test"));
    QSettings().clear();
    FProgram = MakeProgram(&FOptions, nullptr);
    Program = FProgram.get();
  }
  void TearDown() override {
    FProgram.reset();
    Program = nullptr;
    QSettings().clear();
  }
  std::unique_ptr<app::TProgram> FProgram;
  platform::TVirtualAudioDevice::TOptions FOptions;
};

TEST_F(GeometryTest, EveryWindowOpensWholeOnTheScreen) {
  MainWindow()->show();
  ExpectOnScreen(MainWindow());
  // The toolbar's two groups never meet.
  EXPECT_LT(MainWindow()->BrowserButton->geometry().right(), MainWindow()->SmoothButton->x()) << Screen();
  // From the main window where it opens, and from the far corner of the
  // screen, the tool windows open whole.
  for (const bool corner : {false, true}) {
    SCOPED_TRACE(corner ? "main window in the bottom right corner" : "main window where it opens");
    if (corner) {
      windowfit::Place(*MainWindow(), Room().bottomRight());
      ExpectOnScreen(MainWindow());
    }
    MainWindow()->OpenWithDesktop = [](const QString&) { return false; };
    MainWindow()->ToggleSettingsWindow();
    MainWindow()->ToggleInstrumentWindow();
    MainWindow()->ToggleBrowserWindow();
    MainWindow()->OpenReadme();
    ASSERT_NE(MainWindow()->Guide(), nullptr);
    for (QWidget* w : std::initializer_list<QWidget*>{SettingsWindow(), InstrumentWindow(), &Program->BrowserWindow(),
                                                       MainWindow()->Guide()}) {
      ASSERT_TRUE(w->isVisible());
      ExpectOnScreen(w);
    }
    // The webcam's panel makes the settings window taller: still whole.
    if (!Input().WebcamActive) {
      SettingsWindow()->ChooseInput(settingswindow::TSettingsWindow::ikWebcam);
      ASSERT_TRUE(Input().WebcamActive);
      ExpectOnScreen(SettingsWindow());
    }
    for (QWidget* w : std::initializer_list<QWidget*>{SettingsWindow(), InstrumentWindow(), &Program->BrowserWindow(),
                                                       MainWindow()->Guide()})
      w->hide();
  }
}

TEST_F(GeometryTest, NoTextIsCut) {
  MainWindow()->show();
  ExpectOnScreen(MainWindow());
  MainWindow()->ToggleSettingsWindow();
  MainWindow()->ToggleBrowserWindow();
  MainWindow()->ToggleInstrumentWindow();
  for (QWidget* w : std::initializer_list<QWidget*>{SettingsWindow(), &Program->BrowserWindow(), InstrumentWindow()}) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ExpectNothingCut(w);
  }
  // The settings window as narrow as it goes, its webcam panel out.
  SettingsWindow()->ChooseInput(settingswindow::TSettingsWindow::ikWebcam);
  SettingsWindow()->resize(SettingsWindow()->minimumWidth(), SettingsWindow()->height());
  ExpectNothingCut(SettingsWindow());
  // Too short for its controls, it scrolls: the last one can be reached.
  if (SettingsWindow()->height() < SettingsWindow()->maximumHeight()) {
    SettingsWindow()->Scroll->ensureWidgetVisible(SettingsWindow()->StrengthSlider);
    const QRect seen(SettingsWindow()->StrengthSlider->mapTo(SettingsWindow(), QPoint(0, 0)),
                     SettingsWindow()->StrengthSlider->size());
    EXPECT_TRUE(SettingsWindow()->Scroll->geometry().contains(seen)) << Screen();
  }
}

// A run on a larger screen (or at a smaller scale) kept places and sizes
// this screen cannot hold: the windows come back whole on this one, and the
// tool windows that were open open again.
TEST_F(GeometryTest, PlacesKeptFromALargerScreenComeBackOnThisOne) {
  const QRect room = Room();
  MainWindow()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(MainWindow()));
  // A place beyond the right and bottom edges, and a size larger than the
  // screen, as another screen's saveGeometry keeps them.
  MainWindow()->setMinimumSize(1, 1);
  MainWindow()->setGeometry(room.right() - 200, room.bottom() - 100, room.width() + 600, room.height() + 400);
  const QByteArray far = MainWindow()->saveGeometry();
  {
    QSettings store;
    store.setValue(QStringLiteral("windows/main"), far);
    store.setValue(QStringLiteral("windows/settings"), far);
    store.setValue(QStringLiteral("windows/instrument"), far);
    store.setValue(QStringLiteral("windows/settingsOpen"), true);
    store.setValue(QStringLiteral("windows/instrumentOpen"), true);
    store.setValue(QStringLiteral("input/method"), QStringLiteral("mouse"));
  }
  FProgram.reset();
  FProgram = MakeProgram(&FOptions, nullptr);
  Program = FProgram.get();
  Program->Session().Restore(false);
  MainWindow()->show();
  Program->Session().ShowRestoredWindows();
  for (QWidget* w : std::initializer_list<QWidget*>{MainWindow(), SettingsWindow(), InstrumentWindow()}) {
    EXPECT_TRUE(w->isVisible()) << w->windowTitle().toStdString() << " was open and did not open again";
    ExpectOnScreen(w);
  }
}

}  // namespace
