#pragma once
// The plugin's editor: a process of its own, started by the plugin's UI
// library in the host, that builds the program's own windows over what the
// plugin plays. The surface, the computer keyboard and the webcam play the
// plugin's voices as MIDI events (MPE: a channel per note, so that slides and
// loudness are the surface's own), so the sound comes from the host's track;
// the instrument window edits the plugin's instrument (TPluginInstrument);
// the settings window's attack and release are the plugin's ports, and its
// tuning is the plugin's (TPluginTuning); the instrument browser lists what
// the program's does (and what the plugin's MIDI program changes choose
// from) and sends a choice to the plugin at once. Nothing here sounds by
// itself.
#include <lv2/atom/atom.h>

#include <QString>
#include <memory>

#include "settings/input_state.h"
#include "settings/settings_store.h"
#include "tuning/tuning_settings.h"

namespace mainwindow {
class TMainWindow;
}
namespace settingswindow {
class TSettingsWindow;
}
namespace instrumentwindow {
class TInstrumentWindow;
}
namespace midi {
class TMpeOutput;
}
namespace app {
class TWebcamInput;
}
namespace browser {
class TInstrumentBrowser;
}

namespace editor {

class TPluginLink;
class TPluginInstrument;
class TPluginTuning;

class TEditor {
 public:
  // Link: the socket to the UI library, its URIDs received. Title: the
  // plugin's instance as the host names it (empty: none). Builds the windows
  // (none shown) and asks the plugin what it plays.
  TEditor(std::unique_ptr<TPluginLink> Link, const QString& Title);
  ~TEditor();
  TEditor(const TEditor&) = delete;
  TEditor& operator=(const TEditor&) = delete;

  void Show();
  // Every note let go and the tools ended, the windows hidden.
  void Hide();

  mainwindow::TMainWindow& MainWindow() { return *FMainWindow; }
  settingswindow::TSettingsWindow& SettingsWindow() { return *FSettingsWindow; }
  instrumentwindow::TInstrumentWindow& InstrumentWindow() { return *FInstrumentWindow; }
  browser::TInstrumentBrowser& BrowserWindow() { return *FBrowser; }
  TPluginInstrument& Instrument() { return *FInstrument; }
  settings::TSettings& Settings() { return FSettings; }
  tuning::TTuningSettings& Tuning() { return FTuning; }
  // Whether the plugin has told what it plays since the editor started: its
  // instrument, its tuning.
  bool HeardInstrument() const { return FHeard; }
  bool HeardTuning() const;

 private:
  void Notified(const LV2_Atom* Atom);
  void Control(uint32_t Port, float Value);
  void SettingChanged(settings::TSettingId Id);
  void SetupWebcam();

  std::unique_ptr<TPluginLink> FLink;
  settings::TSettings FSettings;
  tuning::TTuningSettings FTuning{FSettings};
  settings::TInputState FInput;
  std::unique_ptr<TPluginInstrument> FInstrument;
  std::unique_ptr<midi::TMpeOutput> FNotes;
  std::unique_ptr<TPluginTuning> FPluginTuning;
  // Windows are deleted by hand in the destructor's order.
  mainwindow::TMainWindow* FMainWindow = nullptr;
  settingswindow::TSettingsWindow* FSettingsWindow = nullptr;
  instrumentwindow::TInstrumentWindow* FInstrumentWindow = nullptr;
  browser::TInstrumentBrowser* FBrowser = nullptr;
  std::unique_ptr<app::TWebcamInput> FWebcam;
  int FSettingsListener = 0;
  int FToneRangeListener = 0;
  // Set while the plugin's own values are being shown, so they are not
  // sent back to it.
  bool FFromPlugin = false;
  bool FHeard = false;
};

}  // namespace editor
