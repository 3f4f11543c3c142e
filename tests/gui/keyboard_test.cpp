// The computer keyboard as a piano on the main window: real key events, the
// notes they send down the note path (where a MIDI output would hear them
// too), the octave and loudness keys, auto-repeat, and keys let go when the
// window is left.
#include <QKeyEvent>
#include <cmath>
#include <vector>

#include "engine/note_sink.h"
#include "engine/tables.h"
#include "gui_fixture.h"
#include "mainwindow/keyboard_keys.h"
#include "tuning/tuning_settings.h"

namespace {

using namespace guitest;

// What the note path carries, beside the engine.
struct TNoteOp {
  char Kind;  // 'n' on, 'f' off
  int32_t Id;
  float Hz;
  float Volume;
  bool operator==(const TNoteOp&) const = default;
};

class TNoteLog final : public waves::TNoteSink {
 public:
  void NoteOn(int32_t Id, float Frequency, float Volume) override { Ops.push_back({'n', Id, Frequency, Volume}); }
  void NoteMove(int32_t Id, float Frequency, float Volume) override { Ops.push_back({'m', Id, Frequency, Volume}); }
  void NoteOff(int32_t Id) override { Ops.push_back({'f', Id, 0, 0}); }
  void ReleaseAll() override {}
  std::vector<TNoteOp> Ops;
};

class KeyboardTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    static_cast<waves::TNoteTee&>(Program->Notes()).SetEcho(&FLog);
  }
  void TearDown() override {
    static_cast<waves::TNoteTee&>(Program->Notes()).SetEcho(nullptr);
    GuiTest::TearDown();
  }
  // A key as the system reports it: Qt's code, a scan code (0: none), and
  // whether it is the system's repeat of a held key.
  static void Key(QEvent::Type Type, int Code, quint32 ScanCode = 0, bool Repeat = false) {
    QKeyEvent event(Type, Code, Qt::NoModifier, ScanCode, 0, 0, QString(), Repeat);
    QCoreApplication::sendEvent(MainWindow(), &event);
  }
  static void Down(int Code, quint32 ScanCode = 0) { Key(QEvent::KeyPress, Code, ScanCode); }
  static void Up(int Code, quint32 ScanCode = 0) { Key(QEvent::KeyRelease, Code, ScanCode); }
  static float NoteHz(int Note) { return waves::NoteFrequency[Note]; }

  TNoteLog FLog;
};

TEST(KeyboardKeys, TwoRowsFromCByLetterOrByPlace) {
  const struct {
    int Letter;
    uint32_t Code;  // set-1
    int Semitone;
  } keys[] = {{'Z', 44, 0}, {'S', 31, 1}, {'X', 45, 2}, {'D', 32, 3}, {'C', 46, 4}, {'V', 47, 5}, {'G', 34, 6},
              {'B', 48, 7}, {'H', 35, 8}, {'N', 49, 9}, {'J', 36, 10}, {'M', 50, 11}, {'Q', 16, 12}, {'2', 3, 13},
              {'W', 17, 14}, {'3', 4, 15}, {'E', 18, 16}, {'R', 19, 17}, {'5', 6, 18}, {'T', 20, 19}, {'6', 7, 20},
              {'Y', 21, 21}, {'7', 8, 22}, {'U', 22, 23}, {'I', 23, 24}, {'A', 30, -1}, {'F', 33, -1}, {'1', 2, -1},
              {'4', 5, -1}, {'O', 24, -1}, {',', 51, -1}};
  for (const auto& k : keys) {
    SCOPED_TRACE(static_cast<char>(k.Letter));
    EXPECT_EQ(mainwindow::keys::LetterSemitone(k.Letter), k.Semitone);
    EXPECT_EQ(mainwindow::keys::PlaceSemitone(k.Code + 8, 8), k.Semitone);
    EXPECT_EQ(mainwindow::keys::PlaceSemitone(k.Code, 0), k.Semitone);
  }
  EXPECT_EQ(mainwindow::keys::ScanCodeOffset("xcb"), 8);
  EXPECT_EQ(mainwindow::keys::ScanCodeOffset("wayland"), 8);
  EXPECT_EQ(mainwindow::keys::ScanCodeOffset("windows"), 0);
  EXPECT_EQ(mainwindow::keys::ScanCodeOffset("offscreen"), -1);
}

// Several keys at once, each its own note at its exact pitch, at the fixed
// loudness, in both range modes; a repeat plays nothing and lets nothing go.
TEST_F(KeyboardTest, KeysPlayTheirNotesTogetherThroughTheNotePath) {
  Play();
  const int c4 = mainwindow::keys::OctaveC(4);
  EXPECT_EQ(waves::NoteName[c4], std::string("C4"));
  for (const bool notes : {false, true}) {
    SCOPED_TRACE(notes ? "standard tone range" : "smooth range");
    Settings().SetStandardToneRange(notes);
    FLog.Ops.clear();
    Down(Qt::Key_Z);
    Down(Qt::Key_E);
    Key(QEvent::KeyRelease, Qt::Key_Z, 0, true);  // the system's repeat
    Key(QEvent::KeyPress, Qt::Key_Z, 0, true);
    Down(Qt::Key_7);
    Down(Qt::Key_I);
    ASSERT_EQ(FLog.Ops.size(), 4u);
    const int semitones[] = {0, 16, 22, 24};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(FLog.Ops[i].Kind, 'n');
      EXPECT_EQ(FLog.Ops[i].Hz, NoteHz(c4 + semitones[i])) << i;
      EXPECT_EQ(FLog.Ops[i].Volume, 0.7f) << i;
      const waves::TVoice* voice = SoundingVoice(FLog.Ops[i].Id);
      ASSERT_NE(voice, nullptr) << i;
      EXPECT_EQ(voice->Slot, waves::NearestSlot(NoteHz(c4 + semitones[i])));
    }
    EXPECT_EQ(FLog.Ops[3].Id, MainWindow()->LastNoteId()) << "ids from the mouse's counter";
    EXPECT_EQ(Status(), "Note: 1,046.50Hz at volume: 0.700 (C6)");
    Up(Qt::Key_E);
    EXPECT_EQ(FLog.Ops.back(), (TNoteOp{'f', FLog.Ops[1].Id, 0, 0}));
    EXPECT_EQ(SoundingVoices(), 3);
    EXPECT_EQ(Status(), "Note released (E5)");
    for (int k : {Qt::Key_Z, Qt::Key_7, Qt::Key_I}) Up(k);
    EXPECT_EQ(SoundingVoices(), 0);
  }
  // A key that plays nothing, and a shortcut, send nothing.
  FLog.Ops.clear();
  Down(Qt::Key_A);
  QTest::keyClick(MainWindow(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(FLog.Ops.empty());
}

// The keys play the tuning as a MIDI keyboard does: A4 tuned to 432 Hz.
TEST_F(KeyboardTest, KeysPlayTheTuning) {
  Play();
  Program->Tuning().SetA4Hz(432.0);
  Down(Qt::Key_N);  // A4
  Down(Qt::Key_Z);  // C4
  ASSERT_EQ(FLog.Ops.size(), 2u);
  EXPECT_EQ(FLog.Ops[0].Hz, 432.0f);
  EXPECT_NEAR(FLog.Ops[1].Hz, 432.0 * std::pow(2.0, -9.0 / 12.0), 1e-3);
  Up(Qt::Key_N);
  Up(Qt::Key_Z);
  Program->Tuning().SetA4Hz(440.0);
  Down(Qt::Key_N);
  EXPECT_EQ(FLog.Ops.back().Hz, NoteHz(mainwindow::keys::OctaveC(4) + 9));
  Up(Qt::Key_N);
}

TEST_F(KeyboardTest, ArrowsMoveTheOctaveAndTheLoudnessWithinTheirLimits) {
  Play();
  const int held = mainwindow::keys::OctaveC(4);
  Down(Qt::Key_Z);  // held through the changes, and let go as it was played
  Down(Qt::Key_Left);
  EXPECT_EQ(Status(), "Keyboard: Z plays C3 and Q plays C4, at volume: 0.700");
  Down(Qt::Key_Up);
  Down(Qt::Key_Up);
  EXPECT_EQ(Status(), "Keyboard: Z plays C3 and Q plays C4, at volume: 0.900");
  Down(Qt::Key_Q);
  EXPECT_EQ(FLog.Ops.back().Hz, NoteHz(held));
  EXPECT_FLOAT_EQ(FLog.Ops.back().Volume, 0.9f);
  Up(Qt::Key_Q);
  Up(Qt::Key_Z);
  EXPECT_EQ(Status(), "Note released (C4)");
  EXPECT_EQ(SoundingVoices(), 0);
  // A repeated arrow does nothing; the ends hold.
  Key(QEvent::KeyPress, Qt::Key_Left, 0, true);
  EXPECT_EQ(MainWindow()->KeyboardOctave, 3);
  for (int i = 0; i < 9; ++i) Down(Qt::Key_Left), Down(Qt::Key_Down);
  EXPECT_EQ(MainWindow()->KeyboardOctave, mainwindow::keys::LowestOctave);
  EXPECT_EQ(MainWindow()->KeyboardLoudness, mainwindow::keys::LowestLoudness);
  Down(Qt::Key_Z);
  EXPECT_EQ(FLog.Ops.back().Hz, NoteHz(mainwindow::keys::OctaveC(1)));
  Up(Qt::Key_Z);
  for (int i = 0; i < 9; ++i) Down(Qt::Key_Right), Down(Qt::Key_Up);
  EXPECT_EQ(Status(), "Keyboard: Z plays C6 and Q plays C7, at volume: 1.000");
  Down(Qt::Key_I);
  EXPECT_EQ(FLog.Ops.back().Hz, NoteHz(mainwindow::keys::OctaveC(6) + 24));
  Up(Qt::Key_I);
}

// Where the platform's scan codes are known, a key plays by its place: on
// a French keyboard the letter W sits where Z is.
TEST_F(KeyboardTest, ScanCodesTellThePlaceOfAKey) {
  Play();
  MainWindow()->KeyboardScanCodeOffset = 8;
  Down(Qt::Key_W, 44 + 8);
  ASSERT_EQ(FLog.Ops.size(), 1u);
  EXPECT_EQ(FLog.Ops[0].Hz, NoteHz(mainwindow::keys::OctaveC(4)));
  Down(Qt::Key_Z, 17 + 8);  // and Z where W is: D above
  EXPECT_EQ(FLog.Ops.back().Hz, NoteHz(mainwindow::keys::OctaveC(4) + 14));
  Up(Qt::Key_Ampersand, 44 + 8);  // the place comes up, whatever its letter says now
  EXPECT_EQ(FLog.Ops.back(), (TNoteOp{'f', FLog.Ops[0].Id, 0, 0}));
  Up(Qt::Key_Z, 17 + 8);
  EXPECT_EQ(SoundingVoices(), 0);
}

TEST_F(KeyboardTest, PausedKeysAreSilentAndLeavingTheWindowLetsKeysGo) {
  Down(Qt::Key_Z);
  EXPECT_TRUE(FLog.Ops.empty()) << "not playing";
  Up(Qt::Key_Z);
  Play();
  ASSERT_TRUE(guitest::Still());
  Down(Qt::Key_Z);
  Down(Qt::Key_X);
  ASSERT_EQ(SoundingVoices(), 2);
  // The window is left while the keys are down: it never sees them come up.
  SettingsWindow()->show();
  SettingsWindow()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(SettingsWindow(), 30000));
  EXPECT_EQ(SoundingVoices(), 0);
  Up(Qt::Key_Z);
  Up(Qt::Key_X);
  EXPECT_EQ(FLog.Ops.size(), 4u) << "each note let go once";
}

}  // namespace
