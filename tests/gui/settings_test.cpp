// The settings window: labels, the playing range kept three notes wide, the
// noise question, the input list, the status text and the fitted height, and
// the track bars following the settings store as an instrument file sets it.
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionSlider>
#include <cstdio>

#include "engine/engine.h"
#include "gui_fixture.h"
#include "platform/rtaudio_device.h"
#include "instrument/instrument_file.h"

namespace {

using guitest::GuiTest;
using guitest::Voices;

QString Caption(QLabel* label) { return label->text(); }

// The middle of a track bar's handle, where a click moves nothing.
QPoint HandleCentre(TTrackBar* bar) {
  QStyleOptionSlider option;
  option.initFrom(bar);
  option.orientation = bar->orientation();
  option.minimum = bar->minimum();
  option.maximum = bar->maximum();
  option.sliderPosition = bar->sliderPosition();
  option.sliderValue = bar->value();
  option.tickPosition = bar->tickPosition();
  option.subControls = QStyle::SC_SliderHandle;
  return bar->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, bar).center();
}

TEST_F(GuiTest, SettingsInitialCaptions) {
  EXPECT_EQ(Caption(FormSettings->LabelAttackTime), "  Attack Time: 21ms");
  EXPECT_EQ(Caption(FormSettings->LabelReleaseTime), "  Release Time: 21ms");
  EXPECT_EQ(Caption(FormSettings->LabelLowestPlayingNote), "  Lowest Playing Note: A0 27.5Hz");
  EXPECT_EQ(Caption(FormSettings->LabelHighestPlayingNote), "  Highest Playing Note: B8 7902.132812 Hz");
  EXPECT_EQ(Caption(FormSettings->LabelNoiseReduction), "  Noise Reduction: 0.20%");
  EXPECT_EQ(Caption(FormSettings->labelcamsense), " Sensitivity Webcam: 80%");
  EXPECT_EQ(Caption(FormSettings->LabelSelectInput), "  Select Input Method:");
  EXPECT_EQ(FormSettings->StatusBar1->SimpleText(), "All the settings for this program");
  EXPECT_FALSE(FormSettings->isVisible());
}

TEST_F(GuiTest, SettingsTrackBarsRangesAndPages) {
  struct Bar {
    TTrackBar* TrackBar;
    int Min, Max, Default;
  } const bars[] = {
      {FormSettings->TrackBarAttackTime, 1, 25, 1},         {FormSettings->TrackBarReleaseTime, 1, 200, 1},
      {FormSettings->TrackBarLowestPlayingNote, 0, 90, 0},  {FormSettings->TrackBarHighestPlayingNote, 8, 98, 98},
      {FormSettings->TrackBarNoiseReduction, 1, 50, 2},     {FormSettings->TrackBarWebCam, 450, 750, 650},
  };
  for (const Bar& b : bars) {
    EXPECT_EQ(b.TrackBar->minimum(), b.Min);
    EXPECT_EQ(b.TrackBar->maximum(), b.Max);
    EXPECT_EQ(b.TrackBar->value(), b.Default);
    EXPECT_EQ(b.TrackBar->pageStep(), 5);
  }
}

struct LabelCase {
  settings::TSettingId Id;
  int Position;
  const char* Caption;
};

TEST_F(GuiTest, SettingsLabelTexts) {
  const LabelCase cases[] = {
      {settings::TrackBarAttackTime, 2, "  Attack Time: 42ms"},
      {settings::TrackBarAttackTime, 3, "  Attack Time: 64ms"},
      {settings::TrackBarAttackTime, 24, "  Attack Time: 512ms"},
      {settings::TrackBarAttackTime, 25, "  Attack Time: 533ms"},
      {settings::TrackBarAttackTime, 1, "  Attack Time: 21ms"},
      {settings::TrackBarReleaseTime, 200, "  Release Time: 4266ms"},
      {settings::TrackBarReleaseTime, 2, "  Release Time: 42ms"},
      {settings::TrackBarNoiseReduction, 50, "  Noise Reduction: 5.00%"},
      {settings::TrackBarNoiseReduction, 2, "  Noise Reduction: 0.20%"},
      {settings::TrackBarWebCam, 450, " Sensitivity Webcam: 50.00%"},
      {settings::TrackBarWebCam, 750, " Sensitivity Webcam: 100.00%"},
      {settings::TrackBarWebCam, 650, " Sensitivity Webcam: 83.33%"},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "setting " << c.Id << " at " << c.Position);
    // The player moves the bar: the store and the label follow.
    FormSettings->TrackBarOf(c.Id)->setValue(c.Position);
    EXPECT_EQ(settings::Position(c.Id), c.Position);
    QLabel* label = c.Id == settings::TrackBarAttackTime    ? FormSettings->LabelAttackTime
                    : c.Id == settings::TrackBarReleaseTime ? FormSettings->LabelReleaseTime
                    : c.Id == settings::TrackBarWebCam      ? FormSettings->labelcamsense
                                                            : FormSettings->LabelNoiseReduction;
    EXPECT_EQ(Caption(label), c.Caption);
  }
}

struct RangeCase {
  int Lo0, Hi0;            // before
  bool MoveLowest;         // which bar the player moves
  int To;                  // where to
  int Lo, Hi;              // after
  const char* LowestText;  // captions after
  const char* HighestText;
};

TEST_F(GuiTest, SettingsPlayingRangeStaysThreeNotesWide) {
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
    settings::SetPosition(settings::TrackBarHighestPlayingNote, 98);
    settings::SetPosition(settings::TrackBarLowestPlayingNote, c.Lo0);
    settings::SetPosition(settings::TrackBarHighestPlayingNote, c.Hi0);
    ASSERT_EQ(settings::Position(settings::TrackBarLowestPlayingNote), c.Lo0);
    (c.MoveLowest ? FormSettings->TrackBarLowestPlayingNote : FormSettings->TrackBarHighestPlayingNote)->setValue(c.To);
    EXPECT_EQ(settings::Position(settings::TrackBarLowestPlayingNote), c.Lo);
    EXPECT_EQ(settings::Position(settings::TrackBarHighestPlayingNote), c.Hi);
    EXPECT_EQ(FormSettings->TrackBarLowestPlayingNote->value(), c.Lo);
    EXPECT_EQ(FormSettings->TrackBarHighestPlayingNote->value(), c.Hi);
    EXPECT_EQ(Caption(FormSettings->LabelLowestPlayingNote), c.LowestText);
    EXPECT_EQ(Caption(FormSettings->LabelHighestPlayingNote), c.HighestText);
  }
}

TEST_F(GuiTest, SettingsFollowTheStoreLikeAnInstrumentFile) {
  // Unchanged positions run no handler: the initial captions stay.
  settings::SetPosition(settings::TrackBarAttackTime, 1);
  settings::SetPosition(settings::TrackBarHighestPlayingNote, 98);
  EXPECT_EQ(Caption(FormSettings->LabelAttackTime), "  Attack Time: 21ms");
  EXPECT_EQ(Caption(FormSettings->LabelHighestPlayingNote), "  Highest Playing Note: B8 7902.132812 Hz");
  // A changed one moves the bar and runs the handler; out of range is clamped.
  settings::SetPosition(settings::TrackBarAttackTime, 0);
  EXPECT_EQ(FormSettings->TrackBarAttackTime->value(), 1);
  settings::SetPosition(settings::TrackBarReleaseTime, 500);
  EXPECT_EQ(FormSettings->TrackBarReleaseTime->value(), 200);
  EXPECT_EQ(Caption(FormSettings->LabelReleaseTime), "  Release Time: 4266ms");

  // A saved instrument with other settings, loaded back.
  settings::SetPosition(settings::TrackBarAttackTime, 3);
  settings::SetPosition(settings::TrackBarLowestPlayingNote, 39);
  settings::SetPosition(settings::TrackBarWebCam, 450);
  settings::SetStandardToneRange(true);
  const std::string file = (QDir::tempPath() + "/harmoven-gui-settings.hmv").toStdString();
  ASSERT_TRUE(instrument::SaveInstrument(file, ProgramEngine()));
  for (int i = 0; i < settings::SettingCount; ++i)
    settings::SetPosition(static_cast<settings::TSettingId>(i), settings::Range(static_cast<settings::TSettingId>(i)).Default);
  FormHarmovenSynth->btnSmoothClick();
  ASSERT_TRUE(instrument::LoadInstrument(file, ProgramEngine()));
  std::remove(file.c_str());
  EXPECT_EQ(FormSettings->TrackBarAttackTime->value(), 3);
  EXPECT_EQ(Caption(FormSettings->LabelAttackTime), "  Attack Time: 64ms");
  EXPECT_EQ(FormSettings->TrackBarLowestPlayingNote->value(), 39);
  EXPECT_EQ(Caption(FormSettings->LabelLowestPlayingNote), "  Lowest Playing Note: C4 261.63 Hz");
  EXPECT_EQ(Caption(FormSettings->labelcamsense), " Sensitivity Webcam: 50.00%");
  EXPECT_TRUE(settings::StandardToneRange());
  EXPECT_EQ(FormHarmovenSynth->SurfaceFrequency(0), waves::NoteFrequency[39]);
}

TEST_F(GuiTest, SettingsNoiseQuestion) {
  const int main = ProgramEngine().MainSlot();
  ProgramEngine().SetSpectrum(main, 1.0f);
  ProgramEngine().SetSpectrum(main + 10, 0.0015f);  // below 0.2 %
  ProgramEngine().SetSpectrum(main + 20, 0.5f);
  QString text;
  guitest::AnswerMessageBox(QMessageBox::No, &text);
  FormSettings->resize(1197, FormSettings->height());
  QTest::mouseClick(FormSettings->TrackBarNoiseReduction, Qt::LeftButton, {},
                    HandleCentre(FormSettings->TrackBarNoiseReduction));
  EXPECT_EQ(settings::Position(settings::TrackBarNoiseReduction), 2);
  EXPECT_EQ(text, "Do you wish to reduce the noise in the instument now to 0.20% of the maximum signal?");
  EXPECT_EQ(ProgramEngine().SpectrumValue(main + 10), 0.0015f) << "No changes nothing";

  guitest::AnswerMessageBox(QMessageBox::Yes, &text);
  FormSettings->TrackBarNoiseReductionMouseUp(0, 0);
  EXPECT_EQ(ProgramEngine().SpectrumValue(main + 10), 0.0f);
  EXPECT_EQ(ProgramEngine().SpectrumValue(main + 20), 0.5f);
  EXPECT_EQ(ProgramEngine().SpectrumValue(main), 1.0f);

  settings::SetPosition(settings::TrackBarNoiseReduction, 50);
  guitest::AnswerMessageBox(QMessageBox::No, &text);
  FormSettings->TrackBarNoiseReductionMouseUp(0, 0);
  EXPECT_EQ(text, "Do you wish to reduce the noise in the instument now to 5.00% of the maximum signal?");
}

TEST_F(GuiTest, SettingsShowFitAndClose) {
  // The text shows the count the renders use now, whatever the machine.
  ProgramEngine().SetThreadCount(3);
  FormHarmovenSynth->btnSettingsClick();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FormSettings));
  EXPECT_EQ(FormSettings->StatusBar1->SimpleText(),
            " Brelvik Harmoven Synth v1.2.4, 32bit using SSE3 and 3 threads. Underruns: 0, late blocks: 0.");
  EXPECT_EQ(FormSettings->ComboBoxInput->y(), 434);
  // The input list, the MIDI output's label and list, the sound output's
  // label and its three lists, the status bar.
  const int midiList = 434 + 48 + 4 + FormSettings->LabelMidiOutput->height() + 4;
  EXPECT_EQ(FormSettings->ComboBoxMidiOutput->y(), midiList);
  EXPECT_EQ(FormSettings->ComboBoxLatency->y(), midiList + 48 + 2 + 40 + 4);
  const int h = FormSettings->ComboBoxLatency->y() + 48 + 36 + 6;
  EXPECT_EQ(FormSettings->height(), h);
  // Only the width is free.
  FormSettings->resize(900, 800);
  EXPECT_EQ(FormSettings->height(), h);
  EXPECT_EQ(FormSettings->width(), 900);
  EXPECT_EQ(FormSettings->StatusBar1->geometry(), QRect(0, h - 36, 900, 36));
  FormSettings->close();
  EXPECT_FALSE(FormSettings->isVisible());
  FormHarmovenSynth->btnSettingsClick();
  EXPECT_TRUE(FormSettings->isVisible());
}

TEST_F(GuiTest, SettingsInputListWithoutTouchScreen) {
  ASSERT_EQ(FormSettings->ComboBoxInput->count(), 2);
  EXPECT_EQ(FormSettings->ComboBoxInput->currentIndex(), 0);
  EXPECT_EQ(FormSettings->ComboBoxInput->itemText(0), "Mouse (only 1 note at a time)");
  EXPECT_EQ(FormSettings->ComboBoxInput->itemText(1), "WebCam (only 1 note at a time)");

  // Any pick releases every sounding note.
  Play();
  FormHarmovenSynth->FormMouseDown(650, 368);
  ASSERT_EQ(guitest::SoundingVoices(), 1);
  FormSettings->ComboBoxInput->setCurrentIndex(0);
  FormSettings->ComboBoxInputChange();
  EXPECT_EQ(guitest::SoundingVoices(), 0);
  EXPECT_EQ(Voices()[0].State, waves::vsRelease);
  EXPECT_FALSE(TouchInputActive);

  // The webcam: the list turns into the camera list, the webcam panel shows
  // below it and the window grows to fit.
  FormSettings->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FormSettings));
  EXPECT_FALSE(FormSettings->Panel1->isVisible());
  FormHarmovenSynth->FormMouseDown(650, 368);
  FormSettings->ComboBoxInput->setCurrentIndex(1);
  FormSettings->ComboBoxInputChange();
  EXPECT_TRUE(WebcamInputActive);
  EXPECT_EQ(guitest::SoundingVoices(), 0);
  EXPECT_TRUE(FormSettings->Panel1->isVisible());
  // Below the sound output's lists.
  EXPECT_EQ(FormSettings->Panel1->y(), FormSettings->ComboBoxDevice->y() + 48 + 1);
  EXPECT_EQ(FormSettings->Panel1->height(), 138);
  EXPECT_EQ(FormSettings->height(), FormSettings->Panel1->y() + 138 + 36);
  EXPECT_EQ(Caption(FormSettings->LabelSelectInput), "  Select Input Method:");
  EXPECT_FALSE(TouchInputActive);
}

TEST_F(GuiTest, SettingsInputListSwitchesMouseAndTouch) {
  // As on a machine with a touch screen whose player switches to the mouse.
  TouchInputAvailable = true;
  TouchInputActive = true;
  FormSettings->ComboBoxInput->addItem("Touch Screen (up to 10 notes at a time)");
  FormSettings->ComboBoxInput->setCurrentIndex(0);
  FormSettings->ComboBoxInputChange();
  EXPECT_FALSE(TouchInputActive);
  FormSettings->ComboBoxInput->setCurrentIndex(2);
  FormSettings->ComboBoxInputChange();
  EXPECT_TRUE(TouchInputActive);
  // The webcam leaves the touch screen live.
  FormSettings->ComboBoxInput->setCurrentIndex(1);
  FormSettings->ComboBoxInputChange();
  EXPECT_TRUE(WebcamInputActive);
  EXPECT_TRUE(TouchInputActive);
}

}  // namespace

// The sound output: "low" until the player picks another latency, which the
// engine takes and the next start of the program finds again; a remembered
// device that is not there stays chosen (the stream falls back and says so).
TEST_F(GuiTest, SettingsSoundOutputIsRemembered) {
  QSettings().remove(QStringLiteral("sound"));
  DestroyForms();
  CreateForms();
  ASSERT_EQ(FormSettings->ComboBoxLatency->count(), 3);
  EXPECT_EQ(FormSettings->ComboBoxLatency->itemText(0), "standard");
  EXPECT_EQ(FormSettings->ComboBoxLatency->itemText(1), "low");
  EXPECT_EQ(FormSettings->ComboBoxLatency->itemText(2), "lowest");
  EXPECT_EQ(FormSettings->ComboBoxLatency->currentText(), "low");
  EXPECT_EQ(ProgramEngine().Latency(), waves::TLatency::Low);
  EXPECT_EQ(ProgramEngine().BlockFrames(), 256);
  EXPECT_EQ(FormSettings->ComboBoxApi->itemText(0), "Default sound system");
  EXPECT_GE(FormSettings->ComboBoxApi->count(), 2);  // and each sound system built in

  FormSettings->ComboBoxLatency->setCurrentIndex(2);
  FormSettings->ComboBoxLatencyChange();
  EXPECT_EQ(ProgramEngine().BlockFrames(), 128);
  QSettings().setValue(QStringLiteral("sound/device"), QStringLiteral("Gone Card"));

  DestroyForms();
  CreateForms();
  EXPECT_EQ(FormSettings->ComboBoxLatency->currentText(), "lowest");
  EXPECT_EQ(ProgramEngine().Latency(), waves::TLatency::Lowest);
  EXPECT_EQ(platform::OutputChoice().Device, "Gone Card");
  FormSettings->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FormSettings));
  EXPECT_EQ(FormSettings->ComboBoxDevice->currentData().toString(), "Gone Card");

  // Back to the default output and latency for the tests that follow.
  FormSettings->ComboBoxDevice->setCurrentIndex(0);
  FormSettings->ComboBoxDeviceChange();
  EXPECT_EQ(platform::OutputChoice().Device, "");
  QSettings().remove(QStringLiteral("sound"));
}
