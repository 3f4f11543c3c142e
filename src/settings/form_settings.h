#pragma once
// The settings window: six track bars (attack, release, playing range, noise
// threshold, webcam sensitivity), the input method and, once the webcam is
// chosen, the camera and its video format. The track bars write the settings
// store and follow it, so an instrument file that sets a position moves the
// bar and runs its change handler.
#include <QWidget>
#include <array>

#include "settings/settings_store.h"

class QComboBox;
class QLabel;
class TStatusBar;
class TTrackBar;

class TFormSettings : public QWidget {
 public:
  explicit TFormSettings(QWidget* parent = nullptr);
  ~TFormSettings() override;

  QLabel* LabelAttackTime;
  TTrackBar* TrackBarAttackTime;
  QLabel* LabelReleaseTime;
  TTrackBar* TrackBarReleaseTime;
  QLabel* LabelLowestPlayingNote;
  TTrackBar* TrackBarLowestPlayingNote;
  QLabel* LabelHighestPlayingNote;
  TTrackBar* TrackBarHighestPlayingNote;
  QLabel* LabelNoiseReduction;
  TTrackBar* TrackBarNoiseReduction;
  QLabel* LabelSelectInput;
  QComboBox* ComboBoxInput;
  QWidget* Panel1;  // the webcam items, shown once the webcam is chosen
  QComboBox* VideoFormats;
  QLabel* labelcamsense;
  TTrackBar* TrackBarWebCam;
  TStatusBar* StatusBar1;

  void FormCreate();
  void FormShow();
  void FormResize();
  void FormClose();
  void FormDestroy();
  void TrackBarAttackTimeChange();
  void TrackBarReleaseTimeChange();
  void TrackBarLowestPlayingNoteChange();
  void TrackBarHighestPlayingNoteChange();
  void TrackBarNoiseReductionChange();
  void TrackBarWebCamChange();
  void TrackBarNoiseReductionMouseUp(int X, int Y);
  void ComboBoxInputChange();
  void VideoFormatsChange();
  void SelectWebcamInput();

  TTrackBar* TrackBarOf(settings::TSettingId id) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void SettingChanged(settings::TSettingId id);
  void LayOut();
  void RangeLabels();
  // The position each bar's handler last saw: a handler runs only on a change.
  std::array<int, settings::SettingCount> FShown{};
  // The camera the webcam runs from, once the input list lists cameras; -1
  // for none. Picking it again changes nothing.
  int FCameraIndex = -1;
};

extern TFormSettings* FormSettings;
