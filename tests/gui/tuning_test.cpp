// The surface with a tuning, through the whole program: at strength 0 and
// 100 with the chromatic scale every note the mouse, the fingers and the
// webcam hand on is what the smooth and standard tone ranges have always
// played; in between each contact glides to the scale on its own; the
// surface paints the scale's lanes; instrument files keep their bytes; and
// the settings window's controls set the tuning.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QTemporaryDir>
#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/note_sink.h"
#include "gui_fixture.h"
#include "instrument/instrument_file.h"
#include "platform/qt_shell.h"
#include "tuning/surface.h"
#include "tuning/tuning_settings.h"
#include "webcam/webcam_tracker.h"

namespace {

using namespace guitest;

using guitest::GuiTest;
using mainwindow::TContact;

// Every note operation, its values as their bits.
struct TNoteLog final : waves::TNoteSink {
  std::vector<std::string> Lines;
  static std::string Bits(float X) { return std::to_string(std::bit_cast<uint32_t>(X)); }
  void NoteOn(int32_t Id, float F, float V) override {
    Lines.push_back("on " + std::to_string(Id) + " " + Bits(F) + " " + Bits(V));
  }
  void NoteMove(int32_t Id, float F, float V) override {
    Lines.push_back("move " + std::to_string(Id) + " " + Bits(F) + " " + Bits(V));
  }
  void NoteOff(int32_t Id) override { Lines.push_back("off " + std::to_string(Id)); }
  void ReleaseAll() override { Lines.push_back("all"); }
};

void Contacts(std::initializer_list<TContact> List) {
  MainWindow()->PlayContacts(std::span<const TContact>(List.begin(), List.size()));
}

// The same gestures at both ends of the strength, in three playing ranges,
// against the surface's and the tracker's own arithmetic (the smooth and
// standard tone ranges as they have always been computed).
TEST_F(GuiTest, AtStrengthZeroAndOneHundredEveryNoteIsAsItAlwaysWas) {
  SettingsWindow()->InputList->setCurrentIndex(1);  // the webcam, beside the mouse
  SettingsWindow()->InputChosen();
  ASSERT_NE(Program->Webcam(), nullptr);
  TNoteLog played, expected;
  dynamic_cast<waves::TNoteTee&>(Program->Notes()).SetEcho(&played);
  Play();
  mainwindow::TMainWindow* w = MainWindow();
  webcam::TWebcamTracker& tracker = Program->Webcam()->Tracker();
  mainwindow::TWebcamNotes& webcamNotes = Program->Webcam()->Notes();
  const int W = w->width(), T = w->Toolbar->height(), S = w->StatusBar->y();
  const QPoint path[] = {{650, 368}, {651, 368}, {0, 68},   {1299, 667}, {1450, 20}, {-30, 690},
                         {4, 300},   {12, 300},  {20, 300}, {333, 444},  {1298, 69}};
  const int ranges[][2] = {{0, 98}, {24, 60}, {1, 97}};
  for (const bool standard : {false, true}) {
    for (const auto& range : ranges) {
      const int L = range[0], H = range[1];
      SCOPED_TRACE(testing::Message() << (standard ? "standard " : "smooth ") << L << ".." << H);
      Settings().SetPosition(settings::HighestNote, 98);
      Settings().SetPosition(settings::LowestNote, L);
      Settings().SetPosition(settings::HighestNote, H);
      if (standard)
        w->SetNoteRange();
      else
        w->SetSmoothRange();
      ASSERT_EQ(Program->Tuning().Strength(), standard ? 100 : 0);
      auto hz = [&](QPoint p) { return surface::FrequencyAt(std::clamp(p.x(), 0, W - 1), W, L, H, standard); };
      auto volume = [&](QPoint p) { return surface::VolumeAt(std::clamp(p.y(), T, S - 1), T, S); };

      // The mouse: a press, a drag along the path and out of the band, the release.
      const int32_t before = w->MouseNoteId;
      w->SurfacePress(path[0].x(), path[0].y());
      expected.NoteOff(before);
      expected.NoteOn(w->MouseNoteId, hz(path[0]), volume(path[0]));
      for (const QPoint& p : path) {
        w->SurfaceDrag(p.x(), p.y());
        expected.NoteMove(w->MouseNoteId, hz(p), volume(p));
      }
      w->SurfaceRelease(0, 0);
      expected.NoteOff(w->MouseNoteId);

      // Two fingers, one still while the other goes along the path.
      Input().TouchActive = true;
      Contacts({{7, 650, 368, TContact::Down}, {9, 4, 300, TContact::Down}});
      expected.NoteOff(7);
      expected.NoteOn(7, hz({650, 368}), volume({650, 368}));
      expected.NoteOff(9);
      expected.NoteOn(9, hz({4, 300}), volume({4, 300}));
      for (const QPoint& p : path) {
        Contacts({{7, 650, 368, TContact::Still}, {9, p.x(), p.y(), TContact::Moved}});
        expected.NoteMove(9, hz(p), volume(p));
      }
      Contacts({{7, 650, 368, TContact::Up}, {9, 1, 1, TContact::Up}});
      expected.NoteOff(7);
      expected.NoteOff(9);
      Input().TouchActive = false;

      // The webcam's note across a 320 x 240 picture: its frequency as the
      // tracker works it out.
      int32_t webcamId = webcamNotes.WebcamNoteId;
      bool sounding = false;
      for (float Pf = 2.0f; Pf <= 321.0f; Pf += 17.3f) {
        const webcam::TWebcamValues v = webcam::WebcamValues(Settings(), 40, Pf, 320, 240);
        tracker.WebcamVolume = v.Volume;
        tracker.WebcamXFraction = v.XFraction;
        if (!sounding) {
          webcamNotes.Handle(webcam::TWebcamEvent::NoteOn);
          expected.NoteOff(webcamId);
          webcamId = webcamNotes.WebcamNoteId;
          expected.NoteOn(webcamId, v.Frequency, v.Volume);
          sounding = true;
        } else {
          webcamNotes.Handle(webcam::TWebcamEvent::NoteMove);
          expected.NoteMove(webcamId, v.Frequency, v.Volume);
        }
      }
      webcamNotes.Handle(webcam::TWebcamEvent::NoteOff);
      expected.NoteOff(webcamId);

      EXPECT_FALSE(w->Glides().Timer().isActive()) << "nothing to glide at the ends";
      ASSERT_EQ(played.Lines.size(), expected.Lines.size());
      for (std::size_t i = 0; i < played.Lines.size(); ++i) ASSERT_EQ(played.Lines[i], expected.Lines[i]) << i;
      played.Lines.clear();
      expected.Lines.clear();
    }
  }
  dynamic_cast<waves::TNoteTee&>(Program->Notes()).SetEcho(nullptr);
}

// D minor pentatonic (D F G A C) at 60 %: the mouse and each finger start
// where they touch and, resting, each glides on its own to its nearest note
// of the scale; the timer runs only while one glides.
TEST_F(GuiTest, BetweenTheEndsEachContactGlidesToItsNote) {
  tuning::TTuningSettings& tuning = Program->Tuning();
  ASSERT_TRUE(tuning.SetBuiltinScale("minor-pentatonic"));
  tuning.SetRoot(62);
  tuning.SetStrength(60);
  EXPECT_FALSE(Settings().StandardToneRange());
  mainwindow::TMainWindow* w = MainWindow();
  double now = 5.0;
  w->Glides().Clock = [&] { return now; };
  Play();
  // On the full range at 1300 pixels, column 640 is 0.28 semitone above A4
  // (nearest A4, 440 Hz), column 600 0.73 below G4 (nearest G4).
  const float a4Raw = surface::FrequencyAt(640, 1300, 0, 98, false);
  const float g4Raw = surface::FrequencyAt(600, 1300, 0, 98, false);
  EXPECT_EQ(w->SurfaceFrequency(640), a4Raw) << "a new contact plays where it is";
  w->SurfacePress(640, 300);
  Input().TouchActive = true;
  Contacts({{3, 600, 200, TContact::Down}});
  const int32_t mouse = w->MouseNoteId;
  EXPECT_EQ(SoundingVoice(mouse)->Slot, waves::NearestSlot(a4Raw));
  EXPECT_EQ(SoundingVoice(3)->Slot, waves::NearestSlot(g4Raw));
  EXPECT_TRUE(w->Glides().Timer().isActive());

  now += 0.02;  // part of the way
  w->Glides().Tick();
  const int halfway = SoundingVoice(mouse)->Slot;
  EXPECT_LT(halfway, waves::NearestSlot(a4Raw));
  EXPECT_GT(halfway, waves::NearestSlot(440.0f));
  now += 1.0;
  w->Glides().Tick();
  EXPECT_EQ(SoundingVoice(mouse)->Slot, waves::NearestSlot(440.0f));
  EXPECT_EQ(SoundingVoice(3)->Slot, waves::NearestSlot(392.0f)) << "G4";
  EXPECT_FALSE(w->Glides().Timer().isActive()) << "both rest on their notes";
  // A tremor of a pixel (0.08 semitone) passes only as far as the glide
  // cannot follow it, and the resting mouse is back on its note at the
  // next tick.
  now += 0.01;
  w->SurfaceDrag(641, 300);
  EXPECT_LE(std::abs(SoundingVoice(mouse)->Slot - waves::NearestSlot(440.0f)), 1);
  now += 0.1;
  w->Glides().Tick();
  EXPECT_EQ(SoundingVoice(mouse)->Slot, waves::NearestSlot(440.0f));

  // At 100 % a new touch plays the note at once; the smooth button makes
  // the next one play where it is.
  w->SetNoteRange();
  EXPECT_EQ(w->SurfaceFrequency(600), tuning::PlayedFrequency(-2.0L));
  Contacts({{4, 640, 200, TContact::Down}});
  EXPECT_EQ(SoundingVoice(4)->Slot, waves::NearestSlot(440.0f));
  w->SetSmoothRange();
  EXPECT_EQ(tuning.Strength(), 0);
  EXPECT_EQ(w->SurfaceFrequency(640), a4Raw);
}

// The last frequency each note was sent, as the sink saw it.
struct TLastFrequency final : waves::TNoteSink {
  std::map<int32_t, float> Of;
  std::vector<float> Moves;  // every frequency sent, in order
  void NoteOn(int32_t Id, float F, float) override {
    Of[Id] = F;
    Moves.push_back(F);
  }
  void NoteMove(int32_t Id, float F, float) override {
    Of[Id] = F;
    Moves.push_back(F);
  }
  void NoteOff(int32_t) override {}
  void ReleaseAll() override {}
};

double PitchOf(float Hz) { return 12.0 * std::log2(static_cast<double>(Hz) / 440.0); }

// The first column of the full range on the 1300-pixel surface whose nearest
// note in the tuning is Above, with the column before it nearest Below: the
// two columns either side of the middle between the two notes.
int MiddleColumn(double Below, double Above) {
  const tuning::TTuning& t = Program->Tuning().Tuning();
  for (int x = 1; x < 1300; ++x) {
    const double before = surface::SurfacePitch(t, surface::RangePosition(x - 1, 1300, 0, 98), 0).Target;
    const double here = surface::SurfacePitch(t, surface::RangePosition(x, 1300, 0, 98), 0).Target;
    if (before == Below && here == Above) return x;
  }
  ADD_FAILURE() << "no column between " << Below << " and " << Above;
  return -1;
}

// C major from C4: the mouse comes to rest on the column just on F4's side
// of the middle between F4 and G4, then trembles a pixel either way across
// it, then stays on G4's side. Its note glides to F4, never towards G4, and
// stays on F4 to the bit, whatever the strength between the ends.
TEST_F(GuiTest, AMouseRestingAtTheMiddleStaysOnItsNote) {
  tuning::TTuningSettings& tuning = Program->Tuning();
  ASSERT_TRUE(tuning.SetBuiltinScale("major"));
  ASSERT_EQ(tuning.Root(), 60);
  const double f4 = -4.0, g4 = -2.0;
  mainwindow::TMainWindow* w = MainWindow();
  ASSERT_EQ(w->width(), 1300);
  const int g = MiddleColumn(f4, g4), f = g - 1;
  TLastFrequency sent;
  dynamic_cast<waves::TNoteTee&>(Program->Notes()).SetEcho(&sent);
  double now = 100.0;
  w->Glides().Clock = [&] { return now; };
  Play();
  for (const bool slides : {false, true}) {
    for (int strength : {30, 60, 90}) {
      SCOPED_TRACE(testing::Message() << (slides ? "slides in" : "lands") << ", strength " << strength);
      SettingsWindow()->StrengthSlider->setValue(strength);
      ASSERT_EQ(tuning.Strength(), strength);
      sent.Moves.clear();
      auto step = [&](int X) {
        now += 0.01;
        w->SurfaceDrag(X, 300);
        w->Glides().Tick();
      };
      if (slides) {
        w->SurfacePress(f - 40, 300);
        for (int x = f - 40; x <= f; x += 2) step(x);
        for (int i = 0; i < 15; ++i) step(f);  // a stop before the tremor
      } else {
        w->SurfacePress(f, 300);
      }
      const int32_t mouse = w->MouseNoteId;
      const std::size_t rested = sent.Moves.size();
      for (int i = 0; i < 200; ++i) step(i % 3 == 0 ? g : f);
      for (int i = 0; i < 300; ++i) step(g);
      // From the rest on, every pitch sent keeps at least the finger's
      // distance from G4; a column's pitch is within a pixel of the finger's.
      const double pixel = 98.0 / 1299.0;
      for (std::size_t k = rested; k < sent.Moves.size(); ++k)
        ASSERT_GE(std::fabs(PitchOf(sent.Moves[k]) - g4), std::fabs(-48.0 + surface::RangePosition(g, 1300, 0, 98) - g4) - 1e-4)
            << "move " << k - rested << " turned towards G4: " << sent.Moves[k] << " Hz (" << pixel << ")";
      EXPECT_EQ(sent.Of[mouse], tuning::PlayedFrequency(f4)) << "not on F4 at the end";
      ASSERT_NE(SoundingVoice(mouse), nullptr);
      EXPECT_EQ(SoundingVoice(mouse)->Slot, waves::NearestSlot(tuning::PlayedFrequency(f4)));
      w->SurfaceRelease(g, 300);
    }
  }
  dynamic_cast<waves::TNoteTee&>(Program->Notes()).SetEcho(nullptr);
}

// A change of the rounding strength in the settings window reaches the
// mouse's note already held still, 0.45 semitone above a note: from 0 it
// starts gliding, from a slow glide it speeds up (arriving when the new rate
// says), and from a fast one it slows down; at the ends the next move plays
// where the finger is (0) or the note (100).
TEST_F(GuiTest, AChangedStrengthReachesTheNotesHeld) {
  tuning::TTuningSettings& tuning = Program->Tuning();
  ASSERT_TRUE(tuning.SetBuiltinScale("chromatic"));
  mainwindow::TMainWindow* w = MainWindow();
  ASSERT_EQ(w->width(), 1300);
  // The column nearest 0.45 semitone above A4 (pitch 0).
  int column = 0;
  for (int x = 0; x < 1300; ++x)
    if (std::fabs(surface::RangePosition(x, 1300, 0, 98) - 48.45) < std::fabs(surface::RangePosition(column, 1300, 0, 98) - 48.45))
      column = x;
  const double raw = surface::RangePosition(column, 1300, 0, 98) - 48.0;
  ASSERT_NEAR(raw, 0.45, 0.04);
  TLastFrequency sent;
  dynamic_cast<waves::TNoteTee&>(Program->Notes()).SetEcho(&sent);
  double now = 10.0;
  w->Glides().Clock = [&] { return now; };
  Play();
  struct TCase {
    int From, To;
    double Before;  // seconds at From before the change
  };
  const TCase cases[] = {{0, 50, 0.2}, {0, 95, 0.2}, {5, 90, 0.5}, {70, 8, 0.002}, {40, 0, 5.0}, {0, 100, 0.2}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.From << " to " << c.To);
    SettingsWindow()->StrengthSlider->setValue(c.From);
    w->SurfacePress(column, 300);
    const int32_t mouse = w->MouseNoteId;
    now += c.Before;
    w->Glides().Tick();
    const double at = PitchOf(sent.Of[mouse]);
    if (c.From == 0) {
      EXPECT_NEAR(at, raw, 1e-4) << "strength 0 plays where the finger is";
    }
    SettingsWindow()->StrengthSlider->setValue(c.To);
    ASSERT_EQ(tuning.Strength(), c.To);
    if (c.To == 0 || c.To == 100) {
      w->SurfaceDrag(column, 300);
      EXPECT_EQ(sent.Of[mouse], tuning::PlayedFrequency(c.To == 0 ? raw : 0.0));
    } else {
      // The timer moves it, on the clock the test turns.
      const double changed = now;
      const bool arrived = QTest::qWaitFor(
          [&] {
            now += 0.01;
            return sent.Of[mouse] == tuning::PlayedFrequency(0.0);
          },
          30000);
      ASSERT_TRUE(arrived) << "the held note never reached A4; it is at " << PitchOf(sent.Of[mouse]);
      const double takes = std::fabs(at) / (0.1 * std::pow(1000.0, (c.To - 1) / 98.0));
      // The timer's ticks see the clock in steps of 10 ms, or of a few of
      // them when the machine is busy.
      EXPECT_GE(now - changed, takes - 0.011) << "arrived sooner than the new strength's rate";
      EXPECT_LE(now - changed, takes + 0.1) << "arrived later than the new strength's rate";
    }
    w->SurfaceRelease(column, 300);
  }
  dynamic_cast<waves::TNoteTee&>(Program->Notes()).SetEcho(nullptr);
}

// The screen's colour at a point of the band.
QColor At(const QImage& Screen, int X, int Y) { return Screen.pixelColor(X, Y); }

TEST_F(GuiTest, TheSurfaceShowsTheScalesLanesAndTheRoot) {
  ASSERT_TRUE(guitest::Still());
  const QImage plain = guitest::Screen();
  tuning::TTuningSettings& tuning = Program->Tuning();
  ASSERT_TRUE(tuning.SetBuiltinScale("minor-pentatonic"));
  tuning.SetRoot(62);
  const auto lanes = surface::ScaleLanes(tuning.Tuning(), 1300, 0, 98);
  ASSERT_FALSE(lanes.empty());
  // D4, the root, and A4, a note of the scale, at their columns.
  const auto lane = [&](double Pitch) {
    return *std::find_if(lanes.begin(), lanes.end(), [&](const surface::TLane& l) { return l.Note.Pitch == Pitch; });
  };
  const surface::TLane d4 = lane(-7.0), a4 = lane(0.0);
  ASSERT_TRUE(d4.Note.IsRoot);
  EXPECT_EQ(d4.Note.Name, "D4");
  const int d4x = static_cast<int>(std::lround(d4.X)), a4x = static_cast<int>(std::lround(a4.X));
  const QColor root(230, 110, 0), note(40, 90, 200);
  const int middle = 300;
  for (const bool standard : {false, true}) {
    SCOPED_TRACE(standard ? "standard" : "smooth");
    standard ? MainWindow()->SetNoteRange() : MainWindow()->SetSmoothRange();
    guitest::Pump();
    const QImage screen = guitest::Screen();
    EXPECT_EQ(At(screen, d4x, middle), root);
    EXPECT_EQ(At(screen, a4x, middle), note);
    EXPECT_NE(At(screen, a4x + 3, middle), note) << "a line, not a band";
  }
  // Only the scale's notes: the key stripes give way. The root's lane, from
  // half way to C4 to half way to F4, covers the black stripes of C#4 and
  // D#4 and the white ones of D4 and E4 alike.
  tuning.SetScaleNotesOnly(true);
  guitest::Pump();
  const QImage only = guitest::Screen();
  for (int x = d4.X1 + 1; x < d4.X2; ++x) {
    if (std::abs(x - d4x) <= 1) continue;  // the root's line
    ASSERT_EQ(At(only, x, middle), QColor(255, 226, 190)) << x;
  }

  // The chromatic scale from C at 440 Hz again: the picture of old.
  tuning.SetScaleNotesOnly(false);
  ASSERT_TRUE(tuning.SetBuiltinScale("chromatic"));
  tuning.SetRoot(60);
  MainWindow()->SetSmoothRange();
  guitest::Pump();
  EXPECT_EQ(guitest::Screen(), plain);
}

// Instrument files keep their format: a bundled instrument of either range
// mode loads and saves to the same bytes, whatever the strength was before.
TEST_F(GuiTest, BundledInstrumentsLoadAndSaveByteForByte) {
  Program->Tuning().SetStrength(60);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct {
    const char* Name;
    int Strength;  // after loading
  } const cases[] = {{"flute", 60}, {"organ", 100}, {"flute", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString bundled = platform::BundledInstrumentsFolder() + "/" + c.Name + ".hmv";
    QFile original(bundled);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    ASSERT_TRUE(InstrumentWindow()->ImportFile(bundled, true));
    EXPECT_EQ(Program->Tuning().Strength(), c.Strength);
    const QString saved = dir.filePath(QString(c.Name) + ".hmv");
    ASSERT_TRUE(instrument::SaveInstrument(QFile::encodeName(saved).toStdString(), Engine(), Settings()));
    QFile copy(saved);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), bytes);
  }
}

// A file written for the test.
QString WriteFile(const QTemporaryDir& Dir, const QString& Name, const QByteArray& Text) {
  const QString path = Dir.filePath(Name);
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(Text);
  return path;
}

// The player opens a list and picks an entry, with the keys as a hand would.
void Pick(QComboBox* Box, const QString& Text) {
  const int index = Box->findText(Text);
  ASSERT_GE(index, 0) << Text.toStdString();
  Box->showPopup();
  QAbstractItemView* list = Box->view();
  list->setCurrentIndex(Box->model()->index(index, 0));
  QTest::keyClick(list, Qt::Key_Return);
}

// The settings window's tuning controls set the tuning and follow it; a
// Scala file that cannot be read is refused with its line and changes
// nothing.
TEST_F(GuiTest, SettingsTuningControls) {
  settingswindow::TSettingsWindow* w = SettingsWindow();
  tuning::TTuningSettings& tuning = Program->Tuning();
  for (QWidget* control : std::initializer_list<QWidget*>{w->ScaleList, w->MapList, w->RootList, w->A4Box,
                                                          w->StrengthSlider, w->ScaleNotesOnlyBox})
    EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
  EXPECT_EQ(w->ScaleList->currentText(), "Chromatic");
  EXPECT_EQ(w->ScaleList->itemText(w->ScaleList->count() - 1), "Scala file...");
  EXPECT_EQ(w->MapList->currentText(), "No keyboard map");
  EXPECT_EQ(w->RootList->currentText(), "C4");
  EXPECT_EQ(w->A4Box->value(), 440.0);
  EXPECT_EQ(w->StrengthLabel->text(), "  Rounding Strength: 0% (smooth range)");
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));

  Pick(w->ScaleList, "Minor pentatonic");
  EXPECT_EQ(tuning.ScaleId(), "minor-pentatonic");
  Pick(w->RootList, "D4");
  EXPECT_EQ(tuning.Root(), 62);
  w->A4Box->setValue(442.5);
  EXPECT_EQ(tuning.A4Hz(), 442.5);
  w->StrengthSlider->setValue(60);
  EXPECT_EQ(tuning.Strength(), 60);
  EXPECT_EQ(w->StrengthLabel->text(), "  Rounding Strength: 60%");
  w->ScaleNotesOnlyBox->click();
  EXPECT_TRUE(tuning.ScaleNotesOnly());
  // The toolbar's buttons move the slider.
  MainWindow()->SetNoteRange();
  EXPECT_EQ(w->StrengthSlider->value(), 100);
  EXPECT_EQ(w->StrengthLabel->text(), "  Rounding Strength: 100% (standard tone range)");

  QTemporaryDir dir;
  const QString bad = WriteFile(dir, "bad.scl", "Broken\n3\n100.0\n5/0\n");
  const QString good = WriteFile(dir, "nineteen.scl", "19 equal\n1\n63.15789474\n");
  // Saved on Windows, with the comments Scala files usually start with.
  const QString badWindows = WriteFile(dir, "bad-windows.scl", "! bad-windows.scl\r\n!\r\nBroken\r\n2\r\n100.0\r\n5/0\r\n");
  const QString goodWindows =
      WriteFile(dir, "windows.scl", "! windows.scl\r\n!\r\nFive from Windows\r\n 1\r\n! the period\r\n2/1\r\n");
  const QString map = WriteFile(dir, "white.kbm", "0\n0\n127\n60\n69\n440.0\n0\n");
  const QString badMap = WriteFile(dir, "bad.kbm", "0\n0\n200\n");
  QString answer;
  QStringList asked;
  w->ExecuteDialog = [&](QFileDialog& Dialog) {
    asked << Dialog.windowTitle();
    return answer;
  };
  struct TCase {
    const char* What;
    QComboBox* List;
    const char* Entry;
    QString File;
    const char* Says;  // the message box's text contains this; empty: no box
    const char* Shown;  // the list's entry afterwards
  };
  const TCase cases[] = {
      {"cancelled", w->ScaleList, "Scala file...", "", "", "Minor pentatonic"},
      {"a bad scale", w->ScaleList, "Scala file...", bad, "line 4: ", "Minor pentatonic"},
      {"a bad scale saved on Windows", w->ScaleList, "Scala file...", badWindows, "line 6: ", "Minor pentatonic"},
      {"a good scale saved on Windows", w->ScaleList, "Scala file...", goodWindows, "",
       "Five from Windows (windows.scl)"},
      {"a good scale", w->ScaleList, "Scala file...", good, "", "19 equal (nineteen.scl)"},
      {"a bad map", w->MapList, "Keyboard map...", badMap, "line 3: ", "No keyboard map"},
      {"a good map", w->MapList, "Keyboard map...", map, "", "white.kbm"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    answer = c.File;
    QString told;
    if (*c.Says) guitest::AnswerMessageBox(QMessageBox::Ok, &told);
    Pick(c.List, c.Entry);
    if (*c.Says) {
      EXPECT_TRUE(told.contains(c.File)) << told.toStdString();
      EXPECT_TRUE(told.contains(c.Says)) << told.toStdString();
    }
    EXPECT_EQ(c.List->currentText(), c.Shown);
  }
  EXPECT_EQ(asked, QStringList({"Open a Scala scale", "Open a Scala scale", "Open a Scala scale", "Open a Scala scale",
                                "Open a Scala scale", "Open a Scala keyboard map", "Open a Scala keyboard map"}));
  EXPECT_EQ(tuning.ScaleFile(), QFile::encodeName(good).toStdString());
  EXPECT_EQ(tuning.MapFile(), QFile::encodeName(map).toStdString());
  EXPECT_FALSE(w->RootList->isEnabled()) << "the map places the keys";
  EXPECT_FALSE(w->A4Box->isEnabled());
  Pick(w->MapList, "No keyboard map");
  EXPECT_EQ(tuning.MapFile(), "");
  EXPECT_TRUE(w->RootList->isEnabled());
  Pick(w->ScaleList, "Chromatic");
  EXPECT_EQ(tuning.ScaleFile(), "");
  EXPECT_EQ(w->ScaleList->findText("19 equal (nineteen.scl)"), -1);
}

}  // namespace
