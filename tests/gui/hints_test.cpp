// What tells a player what is going on: Help where the desktop opens
// nothing, the range buttons showing the mode, a Scala key named by the
// pitch it plays, the paused keys' hint, the root's name readable over the
// piano keys and whole at the window's edges, and the guide telling what
// the first start plays.
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "gui_fixture.h"
#include "instrument/instrument_file.h"
#include "platform/qt_shell.h"
#include "tuning/tuning_settings.h"
#include "widgets/guide_window.h"

namespace {

using namespace guitest;

TEST_F(GuiTest, HelpShowsTheGuideWhereTheDesktopOpensNothing) {
  for (const bool desktop : {true, false}) {
    SCOPED_TRACE(desktop ? "the desktop opens it" : "nothing on the desktop opens it");
    QStringList asked;
    MainWindow()->OpenWithDesktop = [&](const QString& File) {
      asked << File;
      return desktop;
    };
    QTest::mouseClick(MainWindow()->ReadmeButton, Qt::LeftButton);
    ASSERT_EQ(asked, QStringList{platform::ProgramFolder() + "readme.txt"}) << "the desktop is asked first";
    if (desktop) {
      EXPECT_TRUE(!MainWindow()->Guide() || !MainWindow()->Guide()->isVisible());
      continue;
    }
    ASSERT_NE(MainWindow()->Guide(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainWindow()->Guide()));
    QFile readme(platform::ProgramFolder() + "readme.txt");
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    EXPECT_EQ(MainWindow()->Guide()->Text->toPlainText(), QString::fromUtf8(readme.readAll()));
    EXPECT_TRUE(MainWindow()->Guide()->Text->isReadOnly());
  }
}

TEST_F(GuiTest, TheRangeButtonsShowTheModeThatPlays) {
  EXPECT_TRUE(MainWindow()->SmoothButton->IsChecked());
  EXPECT_FALSE(MainWindow()->NotesButton->IsChecked());
  QTest::mouseClick(MainWindow()->NotesButton, Qt::LeftButton);
  EXPECT_TRUE(MainWindow()->NotesButton->IsChecked());
  EXPECT_FALSE(MainWindow()->SmoothButton->IsChecked());
  // Set elsewhere (a loaded instrument, the strength): the buttons follow.
  Settings().SetStandardToneRange(false);
  EXPECT_TRUE(MainWindow()->SmoothButton->IsChecked());
  Program->Tuning().SetStrength(100);
  EXPECT_TRUE(MainWindow()->NotesButton->IsChecked());
  ASSERT_TRUE(InstrumentWindow()->ImportFile(platform::BundledInstrumentsFolder() + "/organ.hmv", true));
  EXPECT_EQ(MainWindow()->NotesButton->IsChecked(), Settings().StandardToneRange());
  EXPECT_NE(MainWindow()->SmoothButton->IsChecked(), Settings().StandardToneRange());
}

TEST_F(GuiTest, PausedKeysSayWhyTheyAreSilent) {
  MainWindow()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(MainWindow()));
  QTest::keyPress(MainWindow(), Qt::Key_Z);
  EXPECT_EQ(SoundingVoices(), 0);
  EXPECT_TRUE(Status().startsWith(" Paused: nothing sounds until you press Play")) << Status().toStdString();
  QTest::keyRelease(MainWindow(), Qt::Key_Z);
}

// With a Scala scale the keys play its degrees, one a key up from the root:
// the status names the pitch each plays, not the key.
TEST_F(GuiTest, AScalaKeyIsNamedByThePitchItPlays) {
  QTemporaryDir dir;
  const QString file = dir.filePath("nineteen.scl");
  QFile scale(file);
  ASSERT_TRUE(scale.open(QIODevice::WriteOnly));
  scale.write("19 equal\n1\n63.15789474\n");
  scale.close();
  tuning::TReadError error;
  ASSERT_TRUE(Program->Tuning().SetScaleFile(QFile::encodeName(file).toStdString(), error));
  MainWindow()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(MainWindow()));
  Play();
  // Z is the root, C4 (261.63 Hz); S is one step of 19 up: 63.16 cents, so
  // 271.35 Hz, nearest C#4 at 36.84 cents below it.
  const struct {
    Qt::Key Key;
    const char* Status;
  } keys[] = {{Qt::Key_Z, "Note: 261.63Hz at volume: 0.700 (C4)"},
              {Qt::Key_S, "Note: 271.35Hz at volume: 0.700 (C#4 -37 cents)"}};
  for (const auto& k : keys) {
    QTest::keyPress(MainWindow(), k.Key);
    EXPECT_EQ(Status(), k.Status);
    QTest::keyRelease(MainWindow(), k.Key);
  }
}

// The root's name is white on orange over the piano keys, and the names at
// the window's two edges are drawn whole inside it.
TEST_F(GuiTest, TheRootsNameIsReadableOverThePianoKeysAndWholeAtTheEdges) {
  ASSERT_TRUE(Program->Tuning().SetBuiltinScale("major"));
  // C4 to C6, C the root: a root's lane at each edge.
  Settings().SetPosition(settings::LowestNote, 39);
  Settings().SetPosition(settings::HighestNote, 63);
  MainWindow()->SetNoteRange();
  ASSERT_TRUE(guitest::Still());
  ASSERT_TRUE(QTest::qWaitFor([] { return !Screen().isNull(); }, 5000));
  const QImage screen = Screen();
  const QColor orange(230, 110, 0);
  const int S = MainWindow()->StatusBar->y();
  // Each root's box: the orange pixels at the foot of the band near an edge.
  for (const bool left : {true, false}) {
    SCOPED_TRACE(left ? "left edge, C4" : "right edge, C6");
    QRect box;
    const int x0 = left ? 0 : screen.width() - 80;
    for (int y = S - 40; y < S; ++y)
      for (int x = x0; x < x0 + 80; ++x)
        if (screen.pixelColor(x, y) == orange) box |= QRect(x, y, 1, 1);
    ASSERT_FALSE(box.isEmpty()) << "no root name at the edge";
    int fill = 0;
    QRect text;
    for (int y = box.top(); y <= box.bottom(); ++y)
      for (int x = box.left(); x <= box.right(); ++x) {
        const QColor c = screen.pixelColor(x, y);
        fill += c == orange;
        if (c.red() > 240 && c.green() > 240 && c.blue() > 240) text |= QRect(x, y, 1, 1);
      }
    EXPECT_GT(fill, box.width() * box.height() / 3) << "the box is not filled orange";
    ASSERT_FALSE(text.isEmpty()) << "the box holds no white name";
    // The name has the box's margin on both sides: nothing of it is cut by
    // the window's edge.
    EXPECT_GE(text.left() - box.left(), 2);
    EXPECT_GE(box.right() - text.right(), 2);
    if (left) EXPECT_EQ(box.left(), 0);
    else EXPECT_EQ(box.right(), screen.width() - 1);
  }
}

// The first start plays the bundled organ, whose range is the piano's C2 to
// C7 in the standard tone range; the guide says so, and tells of the
// latency and the sound output's choices.
TEST(Guide, TellsWhatTheFirstStartPlaysAndTheSoundChoices) {
  auto organ = std::make_unique<instrument::TInstrumentFile>();
  ASSERT_TRUE(instrument::ReadInstrumentFile(
      QFile::encodeName(platform::BundledInstrumentsFolder() + "/organ.hmv").toStdString(), *organ));
  // Note indices from A0: C2 is 15, C7 is 75.
  ASSERT_EQ(organ->Positions[settings::LowestNote], 15);
  ASSERT_EQ(organ->Positions[settings::HighestNote], 75);
  ASSERT_EQ(organ->ToneRange, 1);
  QFile readme(QString(HARMOVEN_SYNTH_DIR) + "/readme.txt");
  ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(readme.readAll());
  EXPECT_TRUE(text.contains("C2 to C7")) << "the first start's range";
  EXPECT_FALSE(text.contains("(A0 to B8 at start")) << "what a first start no longer shows";
  for (const char* topic : {"LATENCY", "standard", "lowest", "Sound system", "Device", "Computer keyboard",
                            "Video file", "INSTRUMENTS TO BROWSE", "Page Up", "program change", "favourite",
                            "SCREEN READERS", "clips"})
    EXPECT_TRUE(text.contains(QString::fromLatin1(topic), Qt::CaseInsensitive)) << topic;
}

}  // namespace
