// The main window's side of the webcam's events: notes, status texts and the
// position marker, against a stand-in window.
#include <gtest/gtest.h>

#include <QImage>
#include <QLocale>
#include <QPainter>
#include <bit>
#include <cstdint>

#include "engine/engine.h"
#include "engine/note_sink.h"
#include "engine/tables.h"
#include "engine/voices.h"
#include "mainwindow/note_glides.h"
#include "mainwindow/webcam_view.h"
#include "settings/settings_store.h"
#include "tuning/tuning_settings.h"

namespace mainwindow {
void PrintTo(const TWebcamMarkerRect& r, std::ostream* os) {
  *os << "(" << r.X1 << ".." << r.X2 << ", " << r.Y1 << ".." << r.Y2 << ")";
}
}  // namespace mainwindow

namespace {

using mainwindow::TWebcamMarkerRect;
using webcam::TWebcamEvent;

TEST(WebcamMarker, BoxIsCentredWhereTheMouseWouldPlayTheSameNote) {
  struct {
    float XFraction, Volume;
    TWebcamMarkerRect Box;
  } const cases[] = {
      {0.5f, 0.5f, {644, 656, 362, 374}},  // 643.5 and 367.5 to the even neighbours
      {0.0f, 1.0f, {-6, 6, 62, 74}},       // top left of the band
      {1.0f, 0.0f, {1293, 1305, 661, 673}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.XFraction << ", " << c.Volume);
    EXPECT_EQ(mainwindow::WebcamMarkerBox(c.XFraction, c.Volume, 1300, 68, 668), c.Box);
  }
}

QRgb Pixel(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

TEST(WebcamMarker, ExclusiveOrDrawingTwiceRestoresTheSurface) {
  const TWebcamMarkerRect box{44, 56, 44, 56};
  struct {
    QRgb Surface;
    QColor Brush;
    QRgb Ring, Centre;
  } const cases[] = {
      {0xFFFFFF, Qt::black, 0x00FFFF, 0xFFFFFF},  // smooth range on white: cyan ring
      {0x000000, Qt::black, 0xFF0000, 0x000000},  // on a grid line: red ring
      {0xFFFFFF, Qt::white, 0x00FFFF, 0x000000},  // white key brush: inside inverted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.Surface);
    QImage image(100, 100, QImage::Format_RGB32);
    image.fill(c.Surface);
    const QImage before = image.copy();
    {
      QPainter p(&image);
      mainwindow::PaintWebcamMarker(p, box, c.Brush);
    }
    EXPECT_EQ(Pixel(image, 41, 50), c.Ring);  // under the pen, outside the filling
    EXPECT_EQ(Pixel(image, 50, 50), c.Centre);
    EXPECT_EQ(Pixel(image, 10, 10), c.Surface);
    // The pen stays within the marker's bounds.
    const QRect bounds = mainwindow::WebcamMarkerBounds(box);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x)
        if (!bounds.contains(x, y)) {
          ASSERT_EQ(Pixel(image, x, y), c.Surface) << x << ", " << y;
        }
    {
      QPainter p(&image);
      mainwindow::PaintWebcamMarker(p, box, c.Brush);
    }
    EXPECT_EQ(image, before);
  }
}

TEST(WebcamMarker, BrushIsTheOneTheSurfacePaintLeft) {
  settings::TSettings settings;
  EXPECT_EQ(mainwindow::SurfaceBrushColor(settings), QColor(Qt::black));
  settings.SetStandardToneRange(true);
  EXPECT_EQ(mainwindow::SurfaceBrushColor(settings), QColor(Qt::white));  // B8
  settings.SetPosition(settings::HighestNote, 97);
  EXPECT_EQ(mainwindow::SurfaceBrushColor(settings), QColor(Qt::black));  // A#8
}

// ---- Events --------------------------------------------------------------

struct TFakeView final : mainwindow::TWebcamView {
  void SetStatusText(const QString& Text) override { Status = Text; }
  int32_t NextNoteId() override { return ++Counter; }
  int ClientWidth() const override { return 1300; }
  int ToolbarHeight() const override { return 68; }
  int StatusBarTop() const override { return 668; }
  void Invalidate(const QRect& Area) override { Invalidated.push_back(Area); }

  QString Status;
  int32_t Counter = 0;
  std::vector<QRect> Invalidated;
};

class NotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
  }
  // The note plays the pitch of the tracker's position: over the whole
  // range (A0 .. B8), 0.5 is A#4 (466.16 Hz), 0.25 a quarter tone above A2
  // (113.22 Hz).
  void Values(float Volume, float XFraction) {
    Tracker.WebcamVolume = Volume;
    Tracker.WebcamXFraction = XFraction;
  }
  // The voices as the next block finds them.
  const waves::TVoice* VoiceOf(int32_t Id) {
    E->ApplyPendingNotes();
    for (int i = 0; i < waves::VoiceCount; ++i)
      if (E->Voice(i).Id == Id && E->Voice(i).State != waves::vsFree) return &E->Voice(i);
    return nullptr;
  }
  static QString NoteText(const char* Hz, const char* Volume) {
    const QString dp = QLocale::system().decimalPoint();
    return "Note: " + QString(Hz).replace('.', dp) + "Hz at volume: " + QString(Volume).replace('.', dp);
  }

  settings::TSettings Settings;
  std::unique_ptr<waves::TEngine> E = MakeEngine();
  waves::TEngineNotes EngineNotes{*E};
  webcam::TWebcamTracker Tracker{Settings, [](TWebcamEvent) {}};
  TFakeView View;
  tuning::TTuningSettings Tuning{Settings};
  mainwindow::TNoteGlides Glides{EngineNotes, Tuning};
  mainwindow::TWebcamNotes Notes{Tracker, View, Glides, Settings};

 private:
  static std::unique_ptr<waves::TEngine> MakeEngine() {
    if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
    return std::make_unique<waves::TEngine>();
  }
};

TEST_F(NotesTest, NoteOnMoveOffPlayWriteTheStatusAndMoveTheMarker) {
  View.Counter = 4;  // the mouse took ids 1 to 4
  Values(0.5f, 0.5f);
  Notes.Handle(TWebcamEvent::NoteOn);
  EXPECT_EQ(Notes.WebcamNoteId, 5);
  const waves::TVoice* v = VoiceOf(5);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->State, waves::vsRamp);
  EXPECT_EQ(v->Slot, waves::NearestSlot(466.1638f));
  EXPECT_EQ(View.Status, NoteText("466.16", "0.500"));
  EXPECT_TRUE(Notes.WebcamMarkerDrawn);
  EXPECT_EQ(Notes.WebcamMarkerRect, (TWebcamMarkerRect{644, 656, 362, 374}));

  // The values are read when the event is handled.
  Values(0.25f, 0.25f);
  Notes.Handle(TWebcamEvent::NoteMove);
  EXPECT_EQ(VoiceOf(5), v);
  EXPECT_EQ(v->Slot, waves::NearestSlot(113.2232f));
  EXPECT_EQ(View.Status, NoteText("113.22", "0.250"));
  EXPECT_EQ(Notes.WebcamMarkerRect, mainwindow::WebcamMarkerBox(0.25f, 0.25f, 1300, 68, 668));
  // The old place and the new one repaint.
  ASSERT_EQ(View.Invalidated.size(), 3u);
  EXPECT_EQ(View.Invalidated[1], mainwindow::WebcamMarkerBounds({644, 656, 362, 374}));
  EXPECT_EQ(View.Invalidated[2], mainwindow::WebcamMarkerBounds(Notes.WebcamMarkerRect));

  Notes.Handle(TWebcamEvent::NoteOff);
  E->ApplyPendingNotes();
  EXPECT_EQ(v->State, waves::vsRelease);
  EXPECT_EQ(View.Status, QString("Note released"));
  EXPECT_FALSE(Notes.WebcamMarkerDrawn);

  // The next note releases nothing more and takes a fresh id.
  Values(1.0f, 0.0f);
  Notes.Handle(TWebcamEvent::NoteOn);
  EXPECT_EQ(Notes.WebcamNoteId, 6);
  EXPECT_NE(VoiceOf(6), nullptr);
  EXPECT_EQ(v->State, waves::vsRelease);
}

TEST_F(NotesTest, NoteOnReleasesAStillSoundingWebcamNote) {
  Values(0.5f, 0.5f);
  Notes.Handle(TWebcamEvent::NoteOn);
  Notes.Handle(TWebcamEvent::NoteOn);
  EXPECT_EQ(VoiceOf(1)->State, waves::vsRelease);
  EXPECT_EQ(VoiceOf(2)->State, waves::vsRamp);
}

TEST_F(NotesTest, MovesAfterAllVoicesWereReleasedMoveNothing) {
  Values(0.5f, 0.5f);
  Notes.Handle(TWebcamEvent::NoteOn);
  E->ReleaseAllVoices();
  Values(0.5f, 0.25f);
  Notes.Handle(TWebcamEvent::NoteMove);
  EXPECT_EQ(VoiceOf(1)->State, waves::vsRelease);
  EXPECT_EQ(VoiceOf(1)->Slot, waves::NearestSlot(466.1638f));
  EXPECT_EQ(View.Status, NoteText("113.22", "0.500"));
}

TEST_F(NotesTest, ARepaintOfTheMarkersPlaceWipesItUntilTheNextMove) {
  Values(0.5f, 0.5f);
  Notes.Handle(TWebcamEvent::NoteOn);
  const QRect first = mainwindow::WebcamMarkerBounds(Notes.WebcamMarkerRect);

  // Its own repaint keeps it; a repaint elsewhere (the volume bar) too.
  Notes.SurfacePainting(QRegion(first));
  EXPECT_TRUE(Notes.WebcamMarkerDrawn);
  Notes.SurfacePainting(QRegion(300, 10, 600, 40));
  EXPECT_TRUE(Notes.WebcamMarkerDrawn);

  // A whole repaint (a range change, a resize) wipes it.
  Notes.SurfacePainting(QRegion(0, 0, 1300, 704));
  EXPECT_FALSE(Notes.WebcamMarkerDrawn);
  QImage surface(1300, 704, QImage::Format_RGB32);
  surface.fill(Qt::white);
  const QImage clean = surface.copy();
  {
    QPainter p(&surface);
    Notes.PaintMarker(p);
  }
  EXPECT_EQ(surface, clean);

  // The next move draws the marker without erasing first.
  View.Invalidated.clear();
  Values(0.5f, 0.25f);
  Notes.Handle(TWebcamEvent::NoteMove);
  EXPECT_TRUE(Notes.WebcamMarkerDrawn);
  ASSERT_EQ(View.Invalidated.size(), 1u);
  EXPECT_EQ(View.Invalidated[0], mainwindow::WebcamMarkerBounds(Notes.WebcamMarkerRect));
  {
    QPainter p(&surface);
    Notes.PaintMarker(p);
  }
  const TWebcamMarkerRect& box = Notes.WebcamMarkerRect;
  EXPECT_EQ(Pixel(surface, box.X1 - 3, (box.Y1 + box.Y2) / 2), 0x00FFFFu);
  EXPECT_EQ(Pixel(surface, first.center().x(), first.center().y()), 0xFFFFFFu);

  // A repaint that merges its own update with another one still wipes it
  // only where the other one reaches the marker.
  Notes.SurfacePainting(QRegion(mainwindow::WebcamMarkerBounds(box)) + QRegion(300, 10, 600, 40));
  EXPECT_TRUE(Notes.WebcamMarkerDrawn);
}

// With the chromatic scale at 440 Hz the webcam plays the tracker's own
// frequency to the bit in both range modes, for positions the pictures of
// the usual widths give.
TEST(WebcamPitch, ChromaticAt440IsTheTrackersFrequency) {
  settings::TSettings settings;
  const tuning::TTuning chromatic;
  const int ranges[][2] = {{0, 98}, {24, 60}, {1, 97}, {33, 36}};
  for (const auto& range : ranges) {
    settings.SetPosition(settings::HighestNote, 98);
    settings.SetPosition(settings::LowestNote, range[0]);
    settings.SetPosition(settings::HighestNote, range[1]);
    for (const bool standard : {false, true}) {
      settings.SetStandardToneRange(standard);
      for (const int FW : {160, 640, 1280}) {
        SCOPED_TRACE(::testing::Message() << range[0] << ".." << range[1] << (standard ? " standard " : " smooth ")
                                          << FW);
        for (float Pf = 2.0f; Pf <= FW + 1; Pf += 0.37f) {
          const webcam::TWebcamValues v = webcam::WebcamValues(settings, 0, Pf, FW, 480);
          const surface::TSurfacePitch p = mainwindow::WebcamPitch(chromatic, settings, v.XFraction);
          ASSERT_EQ(std::bit_cast<uint32_t>(tuning::PlayedFrequency(standard ? p.Target : p.Raw)),
                    std::bit_cast<uint32_t>(v.Frequency))
              << Pf;
        }
      }
    }
  }
}

// Between two notes of the scale, at a strength between the ends, the
// webcam's note starts where the hand is and glides to the nearest note
// while the hand stays.
TEST_F(NotesTest, TheWebcamsNoteGlidesToTheScale) {
  double now = 0.0;
  Glides.Clock = [&] { return now; };
  ASSERT_TRUE(Tuning.SetBuiltinScale("major"));
  Tuning.SetStrength(60);
  Values(0.5f, 48.7f / 98.0f);  // 0.7 semitone above A4
  Notes.Handle(TWebcamEvent::NoteOn);
  const waves::TVoice* v = VoiceOf(1);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Slot, waves::NearestSlot(458.155f));
  EXPECT_TRUE(Glides.Timer().isActive()) << "the glide has its way to go";
  now = 1.0;
  Glides.Tick();
  EXPECT_EQ(VoiceOf(1), v);
  EXPECT_EQ(v->Slot, waves::NearestSlot(440.0f)) << "on A4, the nearest note of C major";
  EXPECT_FALSE(Glides.Gliding());
  EXPECT_FALSE(Glides.Timer().isActive());
  Notes.Handle(TWebcamEvent::NoteOff);
  EXPECT_EQ(VoiceOf(1)->State, waves::vsRelease);
}

}  // namespace
