// The instruments to browse: the bundled ones and the player's own in one
// list, searched, stepped through with the buttons and Page Up and Page
// Down, favourites kept for the next start, MIDI program change choosing
// from the list, and a choice heard at once by a held note.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QLabel>
#include <cmath>

#include "browser/instrument_browser.h"
#include "gui_fixture.h"
#include "instrument/instrument_file.h"
#include "midi/midi_control.h"
#include "platform/qt_shell.h"
#include "widgets/number_text.h"

namespace {

using namespace guitest;

browser::TInstrumentBrowser& Browser() { return Program->BrowserWindow(); }

// The bundled instruments as the folder lists them, by name without regard
// to case: what the list starts with.
QStringList BundledByName() {
  QStringList names;
  for (const QFileInfo& f : QDir(platform::BundledInstrumentsFolder())
                                .entryInfoList({QStringLiteral("*.hmv")}, QDir::Files, QDir::Name | QDir::IgnoreCase))
    names << f.completeBaseName();
  return names;
}

QStringList Rows() {
  QStringList rows;
  for (int i = 0; i < Browser().List->count(); ++i) rows << Browser().List->item(i)->text();
  return rows;
}

// The engine plays exactly the instrument of File.
bool Plays(const QString& File) {
  auto want = std::make_unique<instrument::TInstrumentFile>();
  if (!instrument::ReadInstrumentFile(QFile::encodeName(File).toStdString(), *want)) return false;
  for (int s = 0; s < waves::SlotCount; ++s)
    if (Engine().SpectrumValue(s) != want->Spectrum[s]) return false;
  return Engine().MainSlot() == want->MainSlot;
}

QString Bundled(const QString& Name) { return platform::BundledInstrumentsFolder() + "/" + Name + ".hmv"; }

class BrowserTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    ASSERT_FALSE(platform::BundledInstrumentsFolder().isEmpty()) << "the build makes them before the tests";
    // The player's own folder, with one instrument saved in a sub-folder and
    // one damaged file.
    const QString mine = platform::HarmovenSynthFolder();
    ASSERT_TRUE(QDir().mkpath(mine + "leads"));
    Engine().ClearSpectrum();
    Engine().SetSpectrum(1500, 0.8f);
    Engine().SetMainSlot(1500);
    FOwn = mine + "leads/My Lead.hmv";
    ASSERT_TRUE(instrument::SaveInstrument(QFile::encodeName(FOwn).toStdString(), Engine(), Settings()));
    FDamaged = mine + "broken.hmv";
    QFile bad(FDamaged);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(".hmv\x01\0\0\0short", 13);
    bad.close();
    Browser().Rescan();
  }
  void TearDown() override {
    QDir(platform::HarmovenSynthFolder()).removeRecursively();
    GuiTest::TearDown();
  }
  QString FOwn, FDamaged;
};

TEST_F(BrowserTest, BundledThenOwnInOneListAndAChoiceIsHeardAtOnce) {
  EXPECT_EQ(Rows(), BundledByName() + QStringList({"broken", "My Lead"}));
  MainWindow()->ToggleBrowserWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Browser()));

  // A note held while the list chooses: it takes each instrument at once.
  Engine().ClearSpectrum();
  ASSERT_TRUE(InstrumentWindow()->ImportFile(Bundled("organ"), true));
  Play();
  Engine().NoteOn(1, waves::SlotFrequency[Engine().MainSlot()], 1.0f);
  auto level = [&] { return guitest::HeldLevel(*FDevice); };
  const double organ = level();
  // The player's own, from its sub-folder: one partial, far softer.
  Browser().List->setCurrentRow(static_cast<int>(Rows().indexOf("My Lead")));
  EXPECT_TRUE(Plays(FOwn));
  EXPECT_EQ(Status(), "Instrument " + QDir::toNativeSeparators(FOwn) + " loaded");
  const double lead = level();
  EXPECT_LT(lead, 0.7 * organ) << "the held note kept the organ";
  // A bundled one.
  Browser().List->setCurrentRow(static_cast<int>(Rows().indexOf("bell")));
  EXPECT_TRUE(Plays(Bundled("bell")));
  EXPECT_GT(std::fabs(level() - lead), 0.05 * lead) << "the held note kept the lead";
  Engine().NoteOff(1);

  // The damaged one is refused with its reason, and what played plays on.
  Browser().List->setCurrentRow(static_cast<int>(Rows().indexOf("My Lead")));
  EXPECT_TRUE(Plays(FOwn));
  Browser().List->setCurrentRow(static_cast<int>(Rows().indexOf("broken")));
  EXPECT_TRUE(Plays(FOwn));
  EXPECT_TRUE(Browser().Result->text().startsWith("Could not load broken: ")) << Browser().Result->text().toStdString();
  EXPECT_EQ(Browser().List->currentRow(), Rows().indexOf("My Lead")) << "the list shows what plays";
}

TEST_F(BrowserTest, SearchAndPageUpAndDownStepThroughWhatIsShown) {
  MainWindow()->ToggleBrowserWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Browser()));
  QTest::keyClicks(Browser().SearchBox, "CHOIR");
  EXPECT_EQ(Rows(), (QStringList{"choir-aah", "choir-ooh"}));
  // The keys on the surface step through the list as it is shown, round
  // its ends; the buttons the same.
  MainWindow()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(MainWindow()));
  const struct {
    int Key;
    const char* Plays;
  } steps[] = {{Qt::Key_PageDown, "choir-aah"}, {Qt::Key_PageDown, "choir-ooh"}, {Qt::Key_PageDown, "choir-aah"},
               {Qt::Key_PageUp, "choir-ooh"}};
  for (const auto& s : steps) {
    QTest::keyClick(MainWindow(), static_cast<Qt::Key>(s.Key));
    EXPECT_TRUE(Plays(Bundled(s.Plays))) << s.Plays;
  }
  QTest::mouseClick(Browser().PreviousButton, Qt::LeftButton);
  EXPECT_TRUE(Plays(Bundled("choir-aah")));
  QTest::mouseClick(Browser().NextButton, Qt::LeftButton);
  EXPECT_TRUE(Plays(Bundled("choir-ooh")));
  // Enter in the search field chooses the first found.
  Browser().SearchBox->clear();
  QTest::keyClicks(Browser().SearchBox, "lead");
  EXPECT_EQ(Rows(), (QStringList{"square-lead", "My Lead"}));
  QTest::keyClick(Browser().SearchBox, Qt::Key_Return);
  EXPECT_TRUE(Plays(Bundled("square-lead")));
  // A step passes over a file that cannot be read.
  Browser().SearchBox->clear();
  Browser().Choose(*Browser().Catalogue().IndexOfName("strings"));
  ASSERT_EQ(Rows().indexOf("broken"), Rows().indexOf("strings") + 1);
  Browser().Step(1);
  EXPECT_TRUE(Plays(FOwn));
}

TEST_F(BrowserTest, FavouritesAreKeptForTheNextStart) {
  const std::size_t flute = *Browser().Catalogue().IndexOfName("flute");
  ASSERT_TRUE(Browser().Choose(flute));
  EXPECT_FALSE(Browser().FavouriteButton->isChecked());
  QTest::mouseClick(Browser().FavouriteButton, Qt::LeftButton);
  EXPECT_TRUE(Browser().IsFavourite(flute));
  EXPECT_TRUE(Rows().contains("\u2605 flute"));
  Restart();
  Browser().Rescan();
  EXPECT_TRUE(Browser().IsFavourite(*Browser().Catalogue().IndexOfName("flute")));
  Browser().FavouritesOnly->setChecked(true);
  EXPECT_EQ(Rows(), QStringList{"\u2605 flute"});
  // Taken back the same way.
  Browser().Choose(*Browser().Catalogue().IndexOfName("flute"));
  QTest::mouseClick(Browser().FavouriteButton, Qt::LeftButton);
  EXPECT_TRUE(Rows().isEmpty());
  Restart();
  EXPECT_FALSE(Browser().IsFavourite(*Browser().Catalogue().IndexOfName("flute")));
}

// What a MIDI controller sends: a program change chooses that entry of the
// list (program 1 is the first), and each note is named in the status bar.
// The parser is fed as the MIDI system's thread feeds it; the windows take
// it up a few times a second.
TEST_F(BrowserTest, MidiProgramChangeChoosesFromTheListAndNotesAreNamed) {
  const QStringList names = BundledByName();
  midi::TMidiInput& midi = Program->Midi().Parser();
  for (const int program : {3, 0, 9}) {
    SCOPED_TRACE(program);
    const uint8_t change[] = {0xC5, static_cast<uint8_t>(program)};
    midi.Feed(change, sizeof change);
    const QString file = Bundled(names[program]);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Plays(file); }, 10000)) << "program " << program << " is not "
                                                                     << names[program].toStdString();
  }
  // Beyond the list: nothing changes, and the browser says why.
  const uint8_t beyond[] = {0xC0, 120};
  midi.Feed(beyond, sizeof beyond);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Browser().Result->text().startsWith("No instrument for MIDI program 121"); },
                              10000))
      << Browser().Result->text().toStdString();
  EXPECT_TRUE(Plays(Bundled(names[9])));

  const uint8_t note[] = {0x90, 69, 100};
  midi.Feed(note, sizeof note);
  const QString named = "Note: 440.00Hz at volume: " + Fmt3((100.0 / 127) * (100.0 / 127)) + " (A4, from MIDI)";
  EXPECT_TRUE(QTest::qWaitFor([&] { return Status() == named; }, 10000)) << Status().toStdString();
  const uint8_t off[] = {0x80, 69, 0};
  midi.Feed(off, sizeof off);
}

}  // namespace
