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
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w, 30000));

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
  EXPECT_EQ(asked, QStringList({"Open a Scala scale", "Open a Scala scale", "Open a Scala scale",
                                "Open a Scala keyboard map", "Open a Scala keyboard map"}));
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
