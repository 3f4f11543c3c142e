// The settings window: labels, the playing range kept three notes wide, the
// noise question, the input list, the status text and the fitted height, and
// the track bars following the settings store as an instrument file sets it.
#include <QLineEdit>
#include <QSpinBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionSlider>
#include <cstdio>

#include "engine/engine.h"
#include "gui_fixture.h"
#include "platform/rtaudio_device.h"
#include "instrument/instrument_file.h"

namespace {

using namespace guitest;

using guitest::GuiTest;
using guitest::Voices;

// Drives the settings window through the shared test fixture and checks three things against each
// other: the position a track bar shows, the position the settings store holds and the text on the
// label. Changes are tried from both ends, by moving a bar and by writing to the store, because
// each must reach the other. The remaining tests cover the noise question, the layout sums, the
// input list and the remembered sound output. Handlers for picks and releases are mostly called by
// name after the control has been set.
QString Caption(QLabel* label) { return label->text(); }

// The middle of a track bar's handle, where a click moves nothing.
QPoint HandleCentre(TTrackBar* bar) {
  // The option is filled by hand from the bar's public getters, because QSlider keeps its own
  // initStyleOption protected.
  QStyleOptionSlider option;
  // Brings in the bar's rectangle and state; the style places the handle inside that rectangle.
  option.initFrom(bar);
  option.orientation = bar->orientation();
  option.minimum = bar->minimum();
  option.maximum = bar->maximum();
  // The style works out the handle's place from this position within minimum and maximum, so
  // without it the point would not follow the bar.
  option.sliderPosition = bar->sliderPosition();
  option.sliderValue = bar->value();
  option.tickPosition = bar->tickPosition();
  option.subControls = QStyle::SC_SliderHandle;
  // The rectangle comes back in the bar's own coordinates, which is what QTest::mouseClick
  // expects.
  return bar->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, bar).center();
}

// These are the texts before any handler has run, and some differ from what a handler writes for
// the same position. The webcam bar stands at 650 and reads 80% here, but 83.33% once it has been
// moved away and back; A0 reads 27.5Hz here and 27.50 Hz later.
TEST_F(GuiTest, SettingsInitialCaptions) {
  EXPECT_EQ(Caption(SettingsWindow()->AttackLabel), "  Attack Time: 21ms");
  EXPECT_EQ(Caption(SettingsWindow()->ReleaseLabel), "  Release Time: 21ms");
  EXPECT_EQ(Caption(SettingsWindow()->LowestNoteLabel), "  Lowest Playing Note: A0 27.5Hz");
  EXPECT_EQ(Caption(SettingsWindow()->HighestNoteLabel), "  Highest Playing Note: B8 7902.132812 Hz");
  EXPECT_EQ(Caption(SettingsWindow()->NoiseLabel), "  Noise Reduction: 0.20%");
  EXPECT_EQ(Caption(SettingsWindow()->WebcamSensitivityLabel), " Sensitivity Webcam: 80%");
  EXPECT_EQ(Caption(SettingsWindow()->InputLabel), "  Select Input Method:");
  EXPECT_EQ(SettingsWindow()->StatusBar->SimpleText(), "All the settings for this program");
  EXPECT_FALSE(SettingsWindow()->isVisible());
}

// The bars' limits matter to the playing range too: the lowest note ends at 90 and the highest
// starts at 8, which leaves room for the three notes between them at either end.
TEST_F(GuiTest, SettingsTrackBarsRangesAndPages) {
  struct Bar {
    TTrackBar* TrackBar;
    int Min, Max, Default;
  } const bars[] = {
      {SettingsWindow()->AttackSlider, 1, 25, 1},         {SettingsWindow()->ReleaseSlider, 1, 200, 1},
      {SettingsWindow()->LowestNoteSlider, 0, 90, 0},  {SettingsWindow()->HighestNoteSlider, 8, 98, 98},
      {SettingsWindow()->NoiseSlider, 1, 50, 2},     {SettingsWindow()->WebcamSensitivitySlider, 450, 750, 650},
  };
  for (const Bar& b : bars) {
    EXPECT_EQ(b.TrackBar->minimum(), b.Min);
    EXPECT_EQ(b.TrackBar->maximum(), b.Max);
    EXPECT_EQ(b.TrackBar->value(), b.Default);
    EXPECT_EQ(b.TrackBar->pageStep(), 5);
  }
}

// One move of a bar and the label text it must give. Rows run in order on the same window, so each
// row of a setting must differ from the position before it, or the bar reports no change and the
// label keeps its old text.
struct LabelCase {
  settings::TSettingId Id;
  int Position;
  const char* Caption;
};

// The times fit 64/3 ms a step with the fraction cut off, not rounded: position 2 is 42.67 and
// reads 42ms, position 200 is 4266.67 and reads 4266ms. Noise is a tenth of a percent a step, so
// 50 reads 5.00%. The webcam texts fit (position - 150) / 6: 450 gives 50, 650 gives 83.33 and 750
// gives 100.
TEST_F(GuiTest, SettingsLabelTexts) {
  const LabelCase cases[] = {
      {settings::AttackTime, 2, "  Attack Time: 42ms"},
      {settings::AttackTime, 3, "  Attack Time: 64ms"},
      {settings::AttackTime, 24, "  Attack Time: 512ms"},
      {settings::AttackTime, 25, "  Attack Time: 533ms"},
      {settings::AttackTime, 1, "  Attack Time: 21ms"},
      {settings::ReleaseTime, 200, "  Release Time: 4266ms"},
      {settings::ReleaseTime, 2, "  Release Time: 42ms"},
      {settings::NoiseReduction, 50, "  Noise Reduction: 5.00%"},
      {settings::NoiseReduction, 2, "  Noise Reduction: 0.20%"},
      {settings::WebcamSensitivity, 450, " Sensitivity Webcam: 50.00%"},
      {settings::WebcamSensitivity, 750, " Sensitivity Webcam: 100.00%"},
      {settings::WebcamSensitivity, 650, " Sensitivity Webcam: 83.33%"},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "setting " << c.Id << " at " << c.Position);
    // The player moves the bar: the store and the label follow.
    SettingsWindow()->SliderOf(c.Id)->setValue(c.Position);
    EXPECT_EQ(Settings().Position(c.Id), c.Position);
    // The last branch takes whatever is left, which is the noise setting in these rows. A row for
    // another setting needs a branch of its own, or its text is compared with the noise label.
    QLabel* label = c.Id == settings::AttackTime    ? SettingsWindow()->AttackLabel
                    : c.Id == settings::ReleaseTime ? SettingsWindow()->ReleaseLabel
                    : c.Id == settings::WebcamSensitivity      ? SettingsWindow()->WebcamSensitivityLabel
                                                            : SettingsWindow()->NoiseLabel;
    EXPECT_EQ(Caption(label), c.Caption);
  }
}

// The state before, one move by the player, and the state after. Lo0 and Hi0 must be at least
// three notes apart, otherwise setting them up would already push one of the bars.
struct RangeCase {
  int Lo0, Hi0;            // before
  bool MoveLowest;         // which bar the player moves
  int To;                  // where to
  int Lo, Hi;              // after
  const char* LowestText;  // captions after
  const char* HighestText;
};

// The bar that is moved wins and the other gives way, just far enough to stay three notes off.
// From 40..60, lowest to 57 leaves 60 alone, while 58 pushes the highest to 61; highest to 43
// leaves 40 alone, while 42 pulls the lowest down to 39.
TEST_F(GuiTest, SettingsPlayingRangeStaysThreeNotesWide) {
  // The first two rows take the bars to their inner limits: lowest 90 pushes the highest to 93,
  // and highest 8 pulls the lowest to 5, both still inside the other bar's range. The row that
  // keeps the lowest note at 0 relies on earlier rows having moved that bar, since its caption is
  // the handler's 27.50 Hz and not the initial text.
  const RangeCase cases[] = {
      {0, 91, true, 90, 90, 93, "  Lowest Playing Note: D#8 4,978.03 Hz", "  Highest Playing Note: F#8 5,919.91 Hz"},
      {6, 20, false, 8, 5, 8, "  Lowest Playing Note: D1 36.71 Hz", "  Highest Playing Note: F1 43.65 Hz"},
      {10, 20, true, 0, 0, 20, "  Lowest Playing Note: A0 27.50 Hz", "  Highest Playing Note: F2 87.31 Hz"},
      {0, 20, false, 98, 0, 98, "  Lowest Playing Note: A0 27.50 Hz", "  Highest Playing Note: B8 7,902.13 Hz"},
      {40, 60, true, 57, 57, 60, "  Lowest Playing Note: F#5 739.99 Hz", "  Highest Playing Note: A5 880.00 Hz"},
      {40, 60, true, 58, 58, 61, "  Lowest Playing Note: G5 783.99 Hz", "  Highest Playing Note: A#5 932.33 Hz"},
      {40, 60, false, 43, 40, 43, "  Lowest Playing Note: C#4 277.18 Hz", "  Highest Playing Note: E4 329.63 Hz"},
      {40, 60, false, 42, 39, 42, "  Lowest Playing Note: C4 261.63 Hz", "  Highest Playing Note: D#4 311.13 Hz"},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.MoveLowest ? "lowest" : "highest") << " to " << c.To << " from "
                                    << c.Lo0 << ".." << c.Hi0);
    // The range is opened to the top first, so that the new lowest note pushes nothing. Coming
    // from a row that ended at 0..20, setting the lowest to 40 directly would move the highest as
    // well.
    Settings().SetPosition(settings::HighestNote, 98);
    Settings().SetPosition(settings::LowestNote, c.Lo0);
    Settings().SetPosition(settings::HighestNote, c.Hi0);
    // Setting the highest note must not have dragged the lowest along; if it had, the row would
    // start from the wrong range.
    ASSERT_EQ(Settings().Position(settings::LowestNote), c.Lo0);
    (c.MoveLowest ? SettingsWindow()->LowestNoteSlider : SettingsWindow()->HighestNoteSlider)->setValue(c.To);
    // Store, bars and captions are all checked for both notes, because the bar that was pushed has
    // to be updated everywhere just like the one that was moved.
    EXPECT_EQ(Settings().Position(settings::LowestNote), c.Lo);
    EXPECT_EQ(Settings().Position(settings::HighestNote), c.Hi);
    EXPECT_EQ(SettingsWindow()->LowestNoteSlider->value(), c.Lo);
    EXPECT_EQ(SettingsWindow()->HighestNoteSlider->value(), c.Hi);
    EXPECT_EQ(Caption(SettingsWindow()->LowestNoteLabel), c.LowestText);
    EXPECT_EQ(Caption(SettingsWindow()->HighestNoteLabel), c.HighestText);
  }
}

TEST_F(GuiTest, SettingsFollowTheStoreLikeAnInstrumentFile) {
  // Unchanged positions run no handler: the initial captions stay.
  Settings().SetPosition(settings::AttackTime, 1);
  // 98 is already the position of the highest note, so its caption keeps the long 7902.132812
  // form, where the handler would write 7,902.13.
  Settings().SetPosition(settings::HighestNote, 98);
  EXPECT_EQ(Caption(SettingsWindow()->AttackLabel), "  Attack Time: 21ms");
  EXPECT_EQ(Caption(SettingsWindow()->HighestNoteLabel), "  Highest Playing Note: B8 7902.132812 Hz");
  // A changed one moves the bar and runs the handler; out of range is clamped.
  Settings().SetPosition(settings::AttackTime, 0);
  EXPECT_EQ(SettingsWindow()->AttackSlider->value(), 1);
  // 500 is cut to the bar's maximum of 200, and the caption is made from the clamped value.
  Settings().SetPosition(settings::ReleaseTime, 500);
  EXPECT_EQ(SettingsWindow()->ReleaseSlider->value(), 200);
  EXPECT_EQ(Caption(SettingsWindow()->ReleaseLabel), "  Release Time: 4266ms");

  // A saved instrument with other settings, loaded back.
  Settings().SetPosition(settings::AttackTime, 3);
  // 39 is C4, well below the highest note at 98, so the three-note rule does not touch it.
  Settings().SetPosition(settings::LowestNote, 39);
  Settings().SetPosition(settings::WebcamSensitivity, 450);
  Settings().SetStandardToneRange(true);
  const std::string file = (QDir::tempPath() + "/harmoven-gui-settings.hmv").toStdString();
  ASSERT_TRUE(instrument::SaveInstrument(file, Engine(), Settings()));
  // Every setting goes back to its default before loading, so that the values checked below can
  // only have come from the file.
  for (int i = 0; i < settings::SettingCount; ++i)
    Settings().SetPosition(static_cast<settings::TSettingId>(i), settings::Range(static_cast<settings::TSettingId>(i)).Default);
  // The tone range is not one of the numbered settings, so the loop above leaves it alone and it
  // is switched back separately.
  MainWindow()->SetSmoothRange();
  ASSERT_TRUE(instrument::LoadInstrument(file, Engine(), Settings()));
  // The instrument has been read by now and none of the checks below needs the file.
  std::remove(file.c_str());
  EXPECT_EQ(SettingsWindow()->AttackSlider->value(), 3);
  EXPECT_EQ(Caption(SettingsWindow()->AttackLabel), "  Attack Time: 64ms");
  EXPECT_EQ(SettingsWindow()->LowestNoteSlider->value(), 39);
  EXPECT_EQ(Caption(SettingsWindow()->LowestNoteLabel), "  Lowest Playing Note: C4 261.63 Hz");
  EXPECT_EQ(Caption(SettingsWindow()->WebcamSensitivityLabel), " Sensitivity Webcam: 50.00%");
  EXPECT_TRUE(Settings().StandardToneRange());
  // In the standard range column 0 plays the lowest note straight from the note table, so the
  // comparison can be exact. It also shows that the loaded range reached the playing surface.
  EXPECT_EQ(MainWindow()->SurfaceFrequency(0), waves::NoteFrequency[39]);
}

// The question comes when the bar is let go, and the reduction is done only on Yes.
TEST_F(GuiTest, SettingsNoiseQuestion) {
  const int main = Engine().MainSlot();
  // The strongest slot is 1.0, so at 0.20% the limit is 0.002: 0.0015 lies below it and 0.5 well
  // above.
  Engine().SetSpectrum(main, 1.0f);
  Engine().SetSpectrum(main + 10, 0.0015f);  // below 0.2 %
  Engine().SetSpectrum(main + 20, 0.5f);
  QString text;
  // The answer has to be waiting before the click, because the box is modal and the click does not
  // return until it is closed.
  guitest::AnswerMessageBox(QMessageBox::No, &text);
  SettingsWindow()->resize(1197, SettingsWindow()->height());
  // Pressing and releasing in the middle of the handle leaves the position at 2, so this shows
  // that the release alone brings up the question.
  QTest::mouseClick(SettingsWindow()->NoiseSlider, Qt::LeftButton, {},
                    HandleCentre(SettingsWindow()->NoiseSlider));
  EXPECT_EQ(Settings().Position(settings::NoiseReduction), 2);
  EXPECT_EQ(text, "Do you wish to reduce the noise in the instument now to 0.20% of the maximum signal?");
  EXPECT_EQ(Engine().SpectrumValue(main + 10), 0.0015f) << "No changes nothing";

  guitest::AnswerMessageBox(QMessageBox::Yes, &text);
  SettingsWindow()->NoiseSliderReleased();
  // A slot below the limit becomes exactly zero, while the stronger ones keep their values
  // unscaled.
  EXPECT_EQ(Engine().SpectrumValue(main + 10), 0.0f);
  EXPECT_EQ(Engine().SpectrumValue(main + 20), 0.5f);
  EXPECT_EQ(Engine().SpectrumValue(main), 1.0f);

  // Moving the position asks nothing by itself: no answer is waiting at this point, and the
  // question follows from the release further down.
  Settings().SetPosition(settings::NoiseReduction, 50);
  guitest::AnswerMessageBox(QMessageBox::No, &text);
  SettingsWindow()->NoiseSliderReleased();
  EXPECT_EQ(text, "Do you wish to reduce the noise in the instument now to 5.00% of the maximum signal?");
}

TEST_F(GuiTest, SettingsShowFitAndClose) {
  // The text shows the count the renders use now, whatever the machine.
  Engine().SetThreadCount(3);
  MainWindow()->ToggleSettingsWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(SettingsWindow()));
  EXPECT_EQ(SettingsWindow()->StatusBar->SimpleText(),
            " Brelvik Harmoven Synth v1.2.4, 32bit using SSE3 and 3 threads. Underruns: 0, late blocks: 0.");
  EXPECT_EQ(SettingsWindow()->InputList->y(), 434);
  // The input list, the MIDI output's label and list, the sound output's
  // label and its three lists, the status bar.
  const int midiList = 434 + 48 + 4 + SettingsWindow()->MidiOutputLabel->height() + 4;
  EXPECT_EQ(SettingsWindow()->MidiOutputList->y(), midiList);
  EXPECT_EQ(SettingsWindow()->LatencyList->y(), midiList + 48 + 2 + 40 + 4);
  // The tuning's lists below the sound output's, then the rounding
  // strength's label and slider.
  const int tuning = SettingsWindow()->LatencyList->y() + 48 + 2;
  EXPECT_EQ(SettingsWindow()->ScaleList->y(), tuning);
  EXPECT_EQ(SettingsWindow()->MapList->y(), tuning);
  // A4 does not fit whole beside them at this width: the row goes on below.
  EXPECT_EQ(SettingsWindow()->A4Box->y(), tuning + 48 + 4);
  EXPECT_EQ(SettingsWindow()->StrengthLabel->y(), tuning + 48 + 4 + 48 + 2);
  EXPECT_EQ(SettingsWindow()->StrengthSlider->y(), tuning + 48 + 4 + 48 + 2 + 40);
  // OSC under the tuning: its row of controls and the line that says what
  // the program made of them.
  const int osc = SettingsWindow()->StrengthSlider->y() + 38 + 4;
  EXPECT_EQ(SettingsWindow()->OscPortBox->y(), osc);
  EXPECT_EQ(SettingsWindow()->OscTargetEdit->y(), osc);
  EXPECT_EQ(SettingsWindow()->OscStateLabel->y(), osc + 48);
  const int h = osc + 48 + 40 + 36 + 6;
  EXPECT_EQ(SettingsWindow()->height(), h) << "on a screen with the room, the height fits the controls";
  EXPECT_FALSE(SettingsWindow()->Scroll->verticalScrollBar()->isVisible());
  // Shorter than the controls, as on a small screen: they scroll under the
  // status bar, which stays at the bottom, and the last one can be reached.
  SettingsWindow()->resize(900, 500);
  EXPECT_EQ(SettingsWindow()->size(), QSize(900, 500));
  EXPECT_EQ(SettingsWindow()->StatusBar->geometry(), QRect(0, 500 - 36, 900, 36));
  EXPECT_TRUE(SettingsWindow()->Scroll->verticalScrollBar()->isVisible());
  EXPECT_EQ(SettingsWindow()->Scroll->geometry(), QRect(0, 0, 900, 500 - 36));
  SettingsWindow()->Scroll->ensureWidgetVisible(SettingsWindow()->OscStateLabel);
  const QRect seen(SettingsWindow()->OscStateLabel->mapTo(SettingsWindow(), QPoint(0, 0)),
                   SettingsWindow()->OscStateLabel->size());
  EXPECT_TRUE(QRect(0, 0, 900, 500 - 36).contains(seen)) << "the last line cannot be scrolled to";
  // Never taller than the controls.
  SettingsWindow()->resize(900, 3000);
  const int tall = SettingsWindow()->OscStateLabel->y() + SettingsWindow()->OscStateLabel->height() + 6 + 36;
  EXPECT_EQ(SettingsWindow()->height(), tall);
  EXPECT_EQ(SettingsWindow()->StatusBar->geometry(), QRect(0, tall - 36, 900, 36));
  EXPECT_FALSE(SettingsWindow()->Scroll->verticalScrollBar()->isVisible());
  SettingsWindow()->close();
  EXPECT_FALSE(SettingsWindow()->isVisible());
  MainWindow()->ToggleSettingsWindow();
  EXPECT_TRUE(SettingsWindow()->isVisible());
}

QStringList InputItems() {
  QStringList items;
  for (int i = 0; i < SettingsWindow()->InputList->count(); ++i) items << SettingsWindow()->InputList->itemText(i);
  return items;
}

TEST_F(GuiTest, SettingsInputListWithoutTouchScreen) {
  // The two of old first, then the keyboard and a video file.
  EXPECT_EQ(InputItems(), (QStringList{"Mouse (only 1 note at a time)", "WebCam (only 1 note at a time)",
                                       "Computer keyboard (up to 10 notes at a time)", "Video file..."}));
  EXPECT_EQ(SettingsWindow()->InputList->currentIndex(), 0);

  // Any pick releases every sounding note.
  Play();
  MainWindow()->SurfacePress(650, 368);
  ASSERT_EQ(guitest::SoundingVoices(), 1);
  SettingsWindow()->InputList->setCurrentIndex(0);
  SettingsWindow()->InputChosen();
  EXPECT_EQ(guitest::SoundingVoices(), 0);
  EXPECT_EQ(Voices()[0].State, waves::vsRelease);
  EXPECT_FALSE(Input().TouchActive);

  // The webcam: the list turns into the camera list, the webcam panel shows
  // below it and the window grows to fit.
  SettingsWindow()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(SettingsWindow()));
  EXPECT_FALSE(SettingsWindow()->WebcamPanel->isVisible());
  MainWindow()->SurfacePress(650, 368);
  SettingsWindow()->InputList->setCurrentIndex(1);
  SettingsWindow()->InputChosen();
  EXPECT_TRUE(Input().WebcamActive);
  EXPECT_EQ(guitest::SoundingVoices(), 0);
  EXPECT_TRUE(SettingsWindow()->WebcamPanel->isVisible());
  // Below the sound output's lists, and the tuning below it.
  EXPECT_EQ(SettingsWindow()->WebcamPanel->y(), SettingsWindow()->DeviceList->y() + 48 + 1);
  EXPECT_EQ(SettingsWindow()->WebcamPanel->height(), 138);
  EXPECT_EQ(SettingsWindow()->ScaleList->y(), SettingsWindow()->WebcamPanel->y() + 138 + 2);
  // As tall as its controls, or as the screen where they are taller.
  const int frame = SettingsWindow()->frameGeometry().height() - SettingsWindow()->height();
  const int room = SettingsWindow()->screen()->availableGeometry().height() - frame;
  EXPECT_EQ(SettingsWindow()->height(),
            std::min(SettingsWindow()->StrengthSlider->y() + 38 + 4 + 48 + 40 + 36 + 6, room));
  EXPECT_EQ(Caption(SettingsWindow()->InputLabel), "  Select Input Method:");
  EXPECT_FALSE(Input().TouchActive);

  // The choice can be taken back in the same list: the mouse is still
  // there, and picking it ends the webcam, its panel and its notes.
  ASSERT_EQ(SettingsWindow()->InputList->itemText(0), "Mouse (only 1 note at a time)");
  MainWindow()->SurfacePress(650, 368);
  SettingsWindow()->InputList->setCurrentIndex(0);
  SettingsWindow()->InputChosen();
  EXPECT_FALSE(Input().WebcamActive);
  EXPECT_FALSE(SettingsWindow()->WebcamPanel->isVisible());
  EXPECT_EQ(SettingsWindow()->ScaleList->y(), SettingsWindow()->DeviceList->y() + 48 + 2);
  EXPECT_EQ(SettingsWindow()->height(), SettingsWindow()->StrengthSlider->y() + 38 + 4 + 48 + 40 + 36 + 6);
  EXPECT_EQ(guitest::SoundingVoices(), 0);
  MainWindow()->SurfacePress(650, 368);
  EXPECT_EQ(guitest::SoundingVoices(), 1) << "the mouse plays again";
}

TEST_F(GuiTest, SettingsInputListSwitchesMouseAndTouch) {
  // As on a machine with a touch screen whose player switches to the mouse.
  Input().TouchAvailable = true;
  Input().TouchActive = true;
  SettingsWindow()->ListInputs();
  ASSERT_EQ(SettingsWindow()->InputList->itemText(2), "Touch Screen (up to 10 notes at a time)");
  SettingsWindow()->InputList->setCurrentIndex(0);
  SettingsWindow()->InputChosen();
  EXPECT_FALSE(Input().TouchActive);
  SettingsWindow()->InputList->setCurrentIndex(2);
  SettingsWindow()->InputChosen();
  EXPECT_TRUE(Input().TouchActive);
  // The webcam leaves the touch screen live.
  SettingsWindow()->InputList->setCurrentIndex(1);
  SettingsWindow()->InputChosen();
  EXPECT_TRUE(Input().WebcamActive);
  EXPECT_TRUE(Input().TouchActive);
}

}  // namespace

// The sound output: "low" until the player picks another latency, which the
// engine takes and the next start of the program finds again; a remembered
// device that is not there stays chosen (the stream falls back and says so).
TEST_F(GuiTest, SettingsSoundOutputIsRemembered) {
  // Removes every key of the sound group, so the restart finds no earlier choice and shows the
  // defaults.
  QSettings().remove(QStringLiteral("sound"));
  Restart();
  ASSERT_EQ(SettingsWindow()->LatencyList->count(), 3);
  EXPECT_EQ(SettingsWindow()->LatencyList->itemText(0), "standard");
  EXPECT_EQ(SettingsWindow()->LatencyList->itemText(1), "low");
  EXPECT_EQ(SettingsWindow()->LatencyList->itemText(2), "lowest");
  EXPECT_EQ(SettingsWindow()->LatencyList->currentText(), "low");
  EXPECT_EQ(Program->Stream().Latency(), audio::TLatency::Low);
  EXPECT_EQ(SettingsWindow()->ApiList->itemText(0), "Default sound system");
  EXPECT_GE(SettingsWindow()->ApiList->count(), 2);  // and each sound system built in

  SettingsWindow()->LatencyList->setCurrentIndex(2);
  // Setting the index only changes the list; this handler passes the choice on to the stream and
  // stores it for the restart below.
  SettingsWindow()->LatencyChosen();
  EXPECT_EQ(Program->Stream().Latency(), audio::TLatency::Lowest);
  // The stream plays its blocks at the next Play.
  MainWindow()->Play();
  EXPECT_EQ(Engine().BlockFrames(), 128);
  MainWindow()->Pause();
  // Written straight to the store, past the running program, so it takes effect only at the
  // restart.
  QSettings().setValue(QStringLiteral("sound/device"), QStringLiteral("Gone Card"));

  Restart();
  EXPECT_EQ(SettingsWindow()->LatencyList->currentText(), "lowest");
  EXPECT_EQ(Program->Stream().Latency(), audio::TLatency::Lowest);
  EXPECT_EQ(Program->Output().Device, "Gone Card");
  SettingsWindow()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(SettingsWindow()));
  // The entry's data is compared, not its text, since the data is what names the device.
  EXPECT_EQ(SettingsWindow()->DeviceList->currentData().toString(), "Gone Card");

  // Back to the default output and latency for the tests that follow.
  SettingsWindow()->DeviceList->setCurrentIndex(0);
  // Choosing the first entry stores an empty device name, meaning the default output.
  SettingsWindow()->DeviceChosen();
  EXPECT_EQ(Program->Output().Device, "");
  // With the group gone the next start falls back to low latency, as at the top of this test.
  QSettings().remove(QStringLiteral("sound"));
}

// A latency chosen while the surface plays is heard at once: the stream opens
// again on it and the engine renders its blocks; beside the sound label the
// window says what the latency is now, in ms, and through what it plays.
TEST_F(GuiTest, SettingsLatencyAppliesAtOnceAndIsShownInMs) {
  FOptions.Pacing = platform::TVirtualAudioDevice::TPacing::RealTime;
  FOptions.KeepPlayed = false;
  FOptions.Name = "Test System";
  Restart();
  SettingsWindow()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(SettingsWindow()));
  EXPECT_EQ(SettingsWindow()->SoundLabel->text(), "  Latency, Sound System and Device:");
  MainWindow()->Play();
  struct TCase {
    int Index;
    const char* Name;
    int Frames;
  };
  for (const TCase& c : {TCase{2, "lowest", 128}, TCase{0, "standard", 1024}, TCase{1, "low", 256}}) {
    SCOPED_TRACE(c.Name);
    const std::shared_ptr<platform::TVirtualAudioDevice> before = FDevice;
    SettingsWindow()->LatencyList->setCurrentIndex(c.Index);
    SettingsWindow()->LatencyChosen();
    EXPECT_NE(FDevice, before) << "the stream did not start again";
    EXPECT_EQ(Engine().BlockFrames(), c.Frames);
    EXPECT_EQ(SettingsWindow()->StatusBar->SimpleText(), " The new latency plays now.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Program->Stream().PulledFrames() > 0; }, 20000)) << "nothing pulled";
    SettingsWindow()->ShowLatency();
    const QString whole = SettingsWindow()->LatencyShown->toolTip();
    const QString head = QString::fromLatin1(c.Name) + " now: ";
    const QString tail = " ms from a note to the output, through Test System (the next block, the ring at standard, "
                         "and the sound system's own latency)";
    ASSERT_TRUE(whole.startsWith(head) && whole.endsWith(tail)) << whole.toStdString();
    const QString shown = whole.mid(head.size(), whole.size() - head.size() - tail.size());
    EXPECT_EQ(SettingsWindow()->LatencyShown->text(), "now " + shown + " ms, Test System");
    bool number = false;
    const double ms = shown.toDouble(&number);
    ASSERT_TRUE(number) << whole.toStdString();
    // At least the wait for one block of the setting.
    EXPECT_GE(ms, c.Frames / 48.0 - 0.05) << whole.toStdString();
  }
  MainWindow()->Pause();
  SettingsWindow()->ShowLatency();
  EXPECT_EQ(SettingsWindow()->LatencyShown->text(), "") << "nothing plays";
  QSettings().remove(QStringLiteral("sound"));
}

// A sound system that opens but never asks for sound is noticed while the
// surface plays: the status line and a message name it, and the next one plays.
TEST_F(GuiTest, SettingsASilentSoundSystemIsNamedAndTheNextPlays) {
  std::vector<QString> told;
  FMore.Messages = [&told](const QString& Text) { told.push_back(Text); };
  FOptions.Pacing = platform::TVirtualAudioDevice::TPacing::RealTime;
  FOptions.KeepPlayed = false;
  FOptions.PullFrames = 0;
  FOptions.Name = "Stuck System";
  Restart();
  MainWindow()->Play();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !told.empty(); }, 20000)) << "the silence went unnoticed";
  const QString want = "The sound system \"Stuck System\" started the stream but never asked for sound; Next System "
                       "plays instead.";
  EXPECT_EQ(told.front(), want);
  EXPECT_EQ(Status(), " " + want);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Program->Stream().PulledFrames() > 0; }, 20000)) << "the next one is silent";
  EXPECT_EQ(Program->Stream().SystemName(), "Next System");
  MainWindow()->Pause();
  FMore.Messages = nullptr;
}
