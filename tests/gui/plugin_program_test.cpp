// The program's MIDI input and the LV2 plugin choose the same instrument
// for the same MIDI program: the program lists its folders through Qt, the
// plugin (which never loads Qt) finds them itself, from its bundle and the
// player's user-dirs.dirs. Both are played here in one process, in a home
// whose documents folder user-dirs.dirs names, holding the player's own
// instruments and a damaged file.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStandardPaths>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "browser/instrument_browser.h"
#include "gui_fixture.h"
#include "instrument/instrument_file.h"
#include "lv2_host.h"
#include "midi/midi_control.h"
#include "platform/qt_shell.h"

namespace {

using namespace guitest;

std::vector<unsigned char> FileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ProgramAndPlugin : public GuiTest {
 protected:
  void SetUp() override {
    // The desktop's rule, as a player's session has it.
    QStandardPaths::setTestModeEnabled(false);
    const QString home = QDir::homePath();
    FUserDirs = home + "/.config/user-dirs.dirs";
    ASSERT_TRUE(QDir().mkpath(home + "/.config"));
    QFile dirs(FUserDirs);
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papiers\"\n");
    dirs.close();
    FOwn = home + "/Papiers/HarmovenSynth";
    ASSERT_TRUE(QDir().mkpath(FOwn + "/leads"));
    // Two of the player's own, each unlike any bundled one, and a damaged one.
    instrument::TInstrumentFile file;
    const std::string bell = (QDir::fromNativeSeparators(platform::BundledInstrumentsFolder()) + "/bell.hmv").toStdString();
    ASSERT_TRUE(instrument::ReadInstrumentFile(bell, file));
    for (const auto& [name, slot] : {std::pair{QStringLiteral("/leads/My Lead.hmv"), 2000}, {"/Zither.hmv", 2600}}) {
      file.Spectrum[slot] = 0.75f;
      const std::vector<unsigned char> bytes = instrument::InstrumentFileBytes(file);
      QFile out(FOwn + name);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    }
    QFile bad(FOwn + "/broken.hmv");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(".hmv\x01\0\0\0short", 13);
    bad.close();
    GuiTest::SetUp();
  }
  void TearDown() override {
    GuiTest::TearDown();
    QDir(QDir::homePath() + "/Papiers").removeRecursively();
    QFile::remove(FUserDirs);
  }
  QString FUserDirs, FOwn;
};

TEST_F(ProgramAndPlugin, TheSameProgramChangeChoosesTheSameInstrument) {
  browser::TInstrumentBrowser& list = Program->BrowserWindow();
  const std::size_t size = list.Catalogue().Size();
  ASSERT_GE(size, 12u);
  ASSERT_EQ(QString::fromStdString(list.Catalogue()[size - 1].Path), FOwn + "/Zither.hmv")
      << "the program does not list the documents folder user-dirs.dirs names";
  lv2host::TInstance plugin(48000);
  ASSERT_NE(plugin.Instance, nullptr);
  plugin.Run(256);

  midi::TMidiInput& midi = Program->Midi().Parser();
  for (const int program : {0, 4, static_cast<int>(size) - 4, static_cast<int>(size) - 3, static_cast<int>(size) - 2,
                            static_cast<int>(size) - 1, static_cast<int>(size), 127}) {
    SCOPED_TRACE("program " + std::to_string(program + 1));
    // The program, as a controller plays it.
    list.Result->clear();
    const uint8_t change[] = {0xC0, static_cast<uint8_t>(program)};
    midi.Feed(change, sizeof change);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list.Result->text().isEmpty(); }, 10000)) << "the program did not answer";
    const bool chose = list.Result->text().endsWith(" plays.");
    // The plugin, as a host's track plays it.
    const std::vector<unsigned char> before = plugin.SavedInstrument();
    const std::size_t logged = plugin.Logged.size(), notified = plugin.Notified.size();
    plugin.Run(256, {{10, {0xC0, static_cast<uint8_t>(program)}, ""}});
    plugin.Run(256);
    if (!chose) {
      EXPECT_EQ(plugin.SavedInstrument(), before) << "the program chose nothing: " << list.Result->text().toStdString();
      EXPECT_EQ(plugin.Logged.size(), logged + 1);
      EXPECT_EQ(plugin.Notified.size(), notified);
      continue;
    }
    ASSERT_TRUE(list.Current().has_value());
    const std::string path = list.Catalogue()[*list.Current()].Path;
    ASSERT_EQ(plugin.Notified.size(), notified + 1) << "the plugin chose nothing, the program " << path;
    EXPECT_EQ(std::filesystem::canonical(plugin.Notified.back()), std::filesystem::canonical(path));
    EXPECT_EQ(plugin.SavedInstrument(), FileBytes(path));
    // And the two play the same spectrum.
    instrument::TInstrumentFile played;
    const std::vector<unsigned char> bytes = plugin.SavedInstrument();
    ASSERT_TRUE(instrument::ParseInstrumentFile(bytes.data(), bytes.size(), played));
    EXPECT_EQ(played.MainSlot, Engine().MainSlot());
    int differing = 0;
    for (int s = 0; s < waves::SlotCount; ++s) differing += played.Spectrum[s] != Engine().SpectrumValue(s);
    EXPECT_EQ(differing, 0) << "slots the program and the plugin play differently";
  }
}

}  // namespace
